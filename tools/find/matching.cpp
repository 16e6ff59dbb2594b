/*
 * Applies a parsed expression to one file or chunk at a time through tag_matcher: start binds the
 * place and the result buffer and must come first, prejudge can then rule the whole place out with
 * a three-valued verdict before any scan, and visit is called for each tag the scan meets. During
 * visit, evaluate walks the tree with short-circuiting, running actions only where they are
 * reached. A tag's path, name and shown value are built lazily and cached per tag, and the path
 * components of ancestors are reused from one tag to the next. All output goes into the
 * unit_result's out text.
 */
#include "matching.h"

#include <fnmatch.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "entry_names.h"
#include "modified_utf8.h"
#include "shown_numbers.h"
#include "text_forms.h"
#include "type_names.h"

namespace find {

namespace {

// maybe stays maybe; only a definite answer is flipped.
verdict negated(verdict v) { return v == verdict::maybe ? v : v == verdict::yes ? verdict::no : verdict::yes; }

// Takes the types from TAG_BYTE to TAG_DOUBLE as a range of the enum, and TAG_BYTE to TAG_LONG as
// its integer part.
bool is_number(nbt_type t) { return t >= TAG_BYTE && t <= TAG_DOUBLE; }

bool is_integer(nbt_type t) { return t >= TAG_BYTE && t <= TAG_LONG; }

// A stored string or name as the tree holds it: up to its first NUL byte.
std::string_view stored_text(const char *bytes, size_t size)
{
    // Example: bytes "ab\0c" of size 4 give "ab".
    const void *nul = memchr(bytes, 0, size);
    return {bytes, nul ? size_t(static_cast<const char *>(nul) - bytes) : size};
}

bool contains(std::string_view text, const std::string &literal)
{
    if (literal.size() > text.size())
        return false;
    // An empty literal is held by every text, so a -value glob with no literal run never rejects
    // on its account.
    return literal.empty() || memmem(text.data(), text.size(), literal.data(), literal.size()) != nullptr;
}

template <class T> bool ordered(test_kind k, T a, T b)
{
    switch (k) {
    case test_kind::lt: return a < b;
    case test_kind::le: return a <= b;
    case test_kind::gt: return a > b;
    case test_kind::ge: return a >= b;
    // Any other kind compares for equality; the count tests are mapped onto lt, gt and eq before
    // they get here.
    default: return a == b;
    }
}

verdict prejudge_test(const node &n, const place &where, const unsigned char *data, size_t size)
{
    switch (n.test) {
    case test_kind::chunk:
    case test_kind::within:
        // Outside a chunk the place has no coordinates, so -chunk and -within are always no there.
        return where.in_chunk && where.x >= n.box[0] && where.x <= n.box[2] && where.z >= n.box[1] &&
                       where.z <= n.box[3]
                   ? verdict::yes
                   : verdict::no;
    case test_kind::value:
        // Only a string can match, and its bytes hold the literal as stored.
        if (data && !n.numbers_can_match &&
            !contains({reinterpret_cast<const char *>(data), size}, n.literal))
            return verdict::no;
        return verdict::maybe;
    default: return verdict::maybe;
    }
}

// Three-valued logic: a conjunction is no if either side is no and yes only if both are yes; a
// disjunction is yes if either side is yes and no only if both are no. Actions are maybe, so they
// never let a place be skipped.
verdict prejudge_node(const node &n, const place &where, const unsigned char *data, size_t size)
{
    switch (n.what) {
    case node::kind::test: return prejudge_test(n, where, data, size);
    case node::kind::action: return verdict::maybe;
    case node::kind::negation: return negated(prejudge_node(*n.left, where, data, size));
    case node::kind::conjunction: {
        verdict l = prejudge_node(*n.left, where, data, size);
        if (l == verdict::no)
            return l;
        verdict r = prejudge_node(*n.right, where, data, size);
        return r == verdict::no ? r : l == verdict::yes && r == verdict::yes ? verdict::yes : verdict::maybe;
    }
    case node::kind::disjunction: {
        verdict l = prejudge_node(*n.left, where, data, size);
        if (l == verdict::yes)
            return l;
        verdict r = prejudge_node(*n.right, where, data, size);
        return r == verdict::yes ? r : l == verdict::no && r == verdict::no ? verdict::no : verdict::maybe;
    }
    }
    return verdict::maybe;
}

} // namespace

void append_printable(std::string &out, std::string_view text)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20, 0x7f and backslash are escaped; bytes from 0x80 up are copied as they
        // are.
        if (byte >= 0x20 && byte != 0x7f && byte != '\\') {
            out += c;
            continue;
        }
        char escaped[text_forms::max_escaped];
        // escape_byte returns the length it wrote into escaped.
        out.append(escaped, text_forms::escape_byte(byte, escaped));
    }
}

void tag_matcher::start(const place &where, unit_result &result)
{
    place_ = &where;
    result_ = &result;
    chunk_printed_ = false;
    // valid_ is reset so no component cached from an earlier place is reused.
    valid_ = 1;
}

verdict tag_matcher::prejudge(const unsigned char *data, size_t size) const
{
    if (!expression_.root)
        return verdict::maybe;
    return prejudge_node(*expression_.root, *place_, data, size);
}

nbt_scan_action tag_matcher::visit(const nbt_scan_tag *tag)
{
    size_t depth = tag->depth;
    if (types_.size() <= depth) {
        types_.resize(depth + 1);
        components_.resize(depth + 1);
    }
    types_[depth] = tag->type;
    // A tag at depth d replaces whatever was last met at d, so components from d down are stale;
    // after a path at depth 3 set valid_ to 4, a sibling at depth 3 lowers it to 3 and only
    // component 3 is rebuilt.
    valid_ = std::min(valid_, std::max<size_t>(depth, 1));
    // The root is the directory of its file or chunk, not a tag in it.
    if (depth == 0)
        return NBT_SCAN_CONTINUE;
    tag_ = tag;
    // The per-tag caches are cleared before evaluation, since path, name and value all describe
    // the tag now in tag_.
    have_path_ = have_name_ = have_value_ = false;
    bool holds = expression_.root ? evaluate(*expression_.root) : true;
    if (holds) {
        result_->matched = true;
        // With no action in the expression, each tag the expression holds for gets its path
        // printed, as -print would.
        if (!expression_.has_action) {
            append_printable(result_->out, path());
            result_->out += '\n';
        }
    }
    return NBT_SCAN_CONTINUE;
}

bool tag_matcher::evaluate(const node &n)
{
    switch (n.what) {
    case node::kind::test: return test(n);
    // An action counts as true, so in "-type string -print" it runs only when the test before it
    // held.
    case node::kind::action: act(n); return true;
    case node::kind::negation: return !evaluate(*n.left);
    case node::kind::conjunction: return evaluate(*n.left) && evaluate(*n.right);
    case node::kind::disjunction: return evaluate(*n.left) || evaluate(*n.right);
    }
    return false;
}

bool tag_matcher::test(const node &n)
{
    switch (n.test) {
    case test_kind::name: return fnmatch(n.text.c_str(), name().c_str(), 0) == 0;
    case test_kind::path: return fnmatch(n.text.c_str(), path().c_str(), 0) == 0;
    case test_kind::regex: return regexec(&n.regex->re, path().c_str(), 0, nullptr, 0) == 0;
    case test_kind::type: return tag_->type == n.type;
    case test_kind::value:
        if (tag_->type == TAG_STRING) {
            auto stored = stored_text(reinterpret_cast<const char *>(tag_->value), tag_->size);
            // Plain ASCII text is shown only by the same stored bytes.
            if (n.plain_ascii)
                return stored == n.text;
            // A string lacking the literal run cannot match, which skips building its shown form.
            if (!contains(stored, n.literal))
                return false;
        } else if (!n.numbers_can_match) {
            return false;
        }
        if (!value())
            return false;
        return n.plain ? value_ == n.text : fnmatch(n.text.c_str(), value_.c_str(), 0) == 0;
    case test_kind::value_regex: return value() && regexec(&n.regex->re, value_.c_str(), 0, nullptr, 0) == 0;
    case test_kind::count_lt:
    case test_kind::count_gt:
    case test_kind::count_eq: {
        bool counted = tag_->type == TAG_LIST || tag_->type == TAG_BYTE_ARRAY || tag_->type == TAG_INT_ARRAY ||
                       tag_->type == TAG_LONG_ARRAY;
        // Counts apply only to lists and arrays; every other type fails all three count tests.
        test_kind k = n.test == test_kind::count_lt ? test_kind::lt : n.test == test_kind::count_gt ? test_kind::gt : test_kind::eq;
        return counted && ordered<int64_t>(k, int64_t(tag_->count), n.integer);
    }
    case test_kind::chunk:
    // The same range check as prejudge, with no data since the place alone decides.
    case test_kind::within: return prejudge_test(n, *place_, nullptr, 0) == verdict::yes;
    default: return compare(n);
    }
}

bool tag_matcher::compare(const node &n) const
{
    if (!is_number(tag_->type))
        return false;
    // An integer tag against an integer operand compares as int64_t; every other pair compares as
    // doubles, so an int 3 with -gt 2.5 is 3.0 > 2.5.
    if (is_integer(tag_->type) && n.integral)
        return ordered(n.test, nbt_scan_integer(tag_), n.integer);
    double operand = n.integral ? double(n.integer) : n.real;
    return ordered(n.test, nbt_scan_real(tag_), operand);
}

void tag_matcher::act(const node &n)
{
    std::string &out = result_->out;
    switch (n.action) {
    case action_kind::print:
        append_printable(out, path());
        out += '\n';
        break;
    case action_kind::print0:
        // -print0 writes the path without escaping, ended by NUL, so only NUL separates paths.
        out += path();
        out += '\0';
        break;
    case action_kind::print_value:
        append_printable(out, path());
        out += '\t';
        if (value())
            append_printable(out, value_);
        out += '\n';
        break;
    case action_kind::print_chunk:
        // Printed at most once per place, since start clears the flag.
        if (!chunk_printed_) {
            append_printable(out, place_->directory);
            out += '\n';
            chunk_printed_ = true;
        }
        break;
    case action_kind::printf_text: printf_text(n.text); break;
    case action_kind::count: result_->counted++; break;
    }
}

void tag_matcher::component(size_t depth)
{
    const nbt_path_element &e = tag_->path[depth];
    if (!e.name) {
        components_[depth] = std::to_string(e.index);
        return;
    }
    // A list element has no name and is shown by its index; a compound entry's spelling also
    // depends on its type.
    components_[depth] = compound_entry(stored_text(e.name, e.name_length), types_[depth], false);
}

const std::string &tag_matcher::path()
{
    if (have_path_)
        return path_;
    size_t depth = tag_->depth;
    // Only components from valid_ to the tag's depth are rebuilt; shallower ones are the
    // ancestors' and still hold.
    for (size_t i = valid_; i <= depth; i++)
        component(i);
    valid_ = depth + 1;
    path_ = place_->prefix;
    for (size_t i = 1; i <= depth; i++) {
        // An empty prefix gives no leading slash; otherwise components follow the prefix joined by
        // '/'.
        if (!path_.empty())
            path_ += '/';
        path_ += components_[i];
    }
    have_path_ = true;
    return path_;
}

const std::string &tag_matcher::name()
{
    if (have_name_)
        return name_;
    const nbt_path_element &e = tag_->path[tag_->depth];
    name_ = e.name ? entry_spelling(stored_text(e.name, e.name_length), entry_name_max) : std::to_string(e.index);
    have_name_ = true;
    return name_;
}

bool tag_matcher::value()
{
    if (have_value_)
        return value_shown_;
    have_value_ = true;
    value_shown_ = true;
    number_text t;
    switch (tag_->type) {
    case TAG_STRING: {
        auto stored = stored_text(reinterpret_cast<const char *>(tag_->value), tag_->size);
        // Strings whose stored bytes already read as shown text are copied; others go through
        // to_shown.
        value_ = shown_as_stored(stored) ? std::string(stored) : to_shown(stored);
        return true;
    }
    // A float is narrowed back to float so its shown text is that of a float, not of the widened
    // double.
    case TAG_FLOAT: value_shown_ = shown_real(float(nbt_scan_real(tag_)), t); break;
    case TAG_DOUBLE: value_shown_ = shown_real(nbt_scan_real(tag_), t); break;
    default:
        // Compounds, lists and arrays have no shown value, so value() is false and -value,
        // -value-regex and %v skip them.
        value_shown_ = is_integer(tag_->type) && shown_integer(nbt_scan_integer(tag_), t);
        break;
    }
    if (value_shown_)
        value_.assign(t.number());
    return value_shown_;
}

void tag_matcher::printf_text(const std::string &format)
{
    std::string &out = result_->out;
    for (size_t i = 0; i < format.size(); i++) {
        char c = format[i];
        // A '%' or '\\' as the last character has nothing to apply to and is copied as it is.
        if ((c != '%' && c != '\\') || i + 1 == format.size()) {
            out += c;
            continue;
        }
        char d = format[++i];
        if (c == '\\') {
            static constexpr char codes[] = "nt0\\";
            static constexpr char bytes[] = {'\n', '\t', '\0', '\\'};
            // d is checked against NUL because strchr would find the terminator; an unknown escape
            // such as "\q" is kept with its backslash.
            const char *known = d ? strchr(codes, d) : nullptr;
            if (known)
                out += bytes[known - codes];
            else
                out.append(1, '\\').append(1, d);
            continue;
        }
        // Example: "%p\t%v\n" writes the escaped path, a tab, the escaped value if shown, and a
        // newline; an unknown directive such as "%x" is copied as written.
        switch (d) {
        case 'p': append_printable(out, path()); break;
        case 'n': append_printable(out, name()); break;
        case 't': out += type_name(tag_->type); break;
        case 'v': if (value()) append_printable(out, value_); break;
        case 'f': append_printable(out, place_->file); break;
        case 'c': out += place_->chunk_text; break;
        case '%': out += '%'; break;
        default: out += '%'; out += d; break;
        }
    }
}

} // namespace find
