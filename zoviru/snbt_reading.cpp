// SNBT text into a tree, by recursive descent: nesting is bounded by
// NBT_MAX_DEPTH, so the recursion is too. The first error stops the read
// with its position; everything built so far is released.
#include <cerrno>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "character_names.h"
#include "load_limits.h"
#include "modified_utf8.h"
#include "snbt_numbers.h"
#include "tree_walk.h"
#include "zoviru.h"

using zoviru::snbt_number;

namespace {

// Compared with byte counts: the converted Modified UTF-8 of quoted text, or the raw bytes of bare
// keys and words, which are ASCII and so keep their length when stored.
constexpr size_t max_string = 65535;

// Lets node_ptr free a whole subtree through nbt_free, so a thrown syntax_error or bad_alloc
// unwinds and releases each partly built branch without explicit cleanup.
struct release_node {
    void operator()(nbt_node *node) const { nbt_free(node); }
};
using node_ptr = std::unique_ptr<nbt_node, release_node>;

// Thrown at the first error, at the byte where it was found.
struct syntax_error {
    // Points into the caller's text; locate turns it into a line and column.
    const char *at;
    // Always a string literal, so it can be handed to the caller's nbt_text_error after the reader
    // is gone.
    const char *reason;
    // Becomes errno: STATUS_CORRUPT for bad syntax, STATUS_LIMIT for the node, depth and
    // array-length bounds.
    nbt_status status;
};

// calloc zeroes the block, so names, payloads and links not set later start out null; failure
// throws instead of returning null, to be caught in nbt_parse_snbt.
void *allocate(size_t n)
{
    void *p = calloc(1, n);
    if (!p)
        throw std::bad_alloc();
    return p;
}

char *copy_text(std::string_view text)
{
    // The extra zeroed byte from calloc is the terminator, so no explicit '\0' is written.
    auto *copy = static_cast<char *>(allocate(text.size() + 1));
    memcpy(copy, text.data(), text.size());
    return copy;
}

bool unquoted_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.' ||
           c == '+' || c == '-';
}

bool starts_number(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    return true;
}

// Recursive descent over [p_, end_): the parsing methods advance p_ past what they consumed and
// return an owned subtree, and every node made counts against nodes_left_.
class reader {
public:
    reader(const char *text, size_t length, uint64_t max_nodes)
        : p_(text), end_(text + length), nodes_left_(max_nodes)
    {
    }

    // Only whitespace may follow the root value; anything else is reported where it starts, e.g.
    // "1 2" fails at the "2".
    node_ptr document()
    {
        node_ptr root = value(0);
        skip_space();
        if (p_ != end_)
            fail(p_, "text after the value");
        return root;
    }

private:
    const char *p_;
    const char *end_;
    uint64_t nodes_left_;

    [[noreturn]] void fail(const char *at, const char *reason, nbt_status status = STATUS_CORRUPT)
    {
        throw syntax_error{at, reason, status};
    }

    // The budget is checked before allocating, so the error points at the current read position;
    // lists and compounds get an empty sentinel list head, and a list's sentinel also carries a
    // spare node whose type list() sets to the element type.
    node_ptr new_node(nbt_type type)
    {
        if (nodes_left_ == 0)
            fail(p_, "too many nodes", STATUS_LIMIT);
        nodes_left_--;
        node_ptr node(static_cast<nbt_node *>(allocate(sizeof(nbt_node))));
        node->type = type;
        if (type == TAG_LIST || type == TAG_COMPOUND) {
            auto *sentinel = static_cast<struct nbt_list *>(allocate(sizeof(struct nbt_list)));
            list_init(&sentinel->entry);
            node->payload.tag_list = sentinel;
            if (type == TAG_LIST)
                sentinel->data = static_cast<nbt_node *>(allocate(sizeof(nbt_node)));
        }
        return node;
    }

    // The cell is allocated while child still owns its node, so if that allocation throws the
    // child is still freed; after release the parent's list owns it.
    static struct nbt_list *append(nbt_node *parent, node_ptr child)
    {
        auto *cell = static_cast<struct nbt_list *>(allocate(sizeof(struct nbt_list)));
        cell->data = child.release();
        list_append(&cell->entry, &parent->payload.tag_list->entry);
        return cell;
    }

    // Only these four ASCII bytes count as whitespace.
    void skip_space()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            p_++;
    }

    // Skips whitespace first, so any punctuation may be preceded by spaces; the whitespace stays
    // skipped even when the character does not match.
    bool take(char c)
    {
        skip_space();
        if (p_ != end_ && *p_ == c) {
            p_++;
            return true;
        }
        return false;
    }

    void expect(char c, const char *reason)
    {
        if (!take(c))
            fail(p_, reason);
    }

    // Does not skip whitespace and may return an empty view, which callers turn into their own
    // error.
    std::string_view unquoted()
    {
        const char *start = p_;
        while (p_ != end_ && unquoted_char(*p_))
            p_++;
        return {start, size_t(p_ - start)};
    }

    unsigned hex_escape(int digits)
    {
        unsigned v = 0;
        for (int i = 0; i < digits; i++, p_++) {
            char c = p_ != end_ ? *p_ : '\0';
            int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
            if (d < 0)
                fail(p_, "invalid hexadecimal digit in an escape");
            v = v * 16 + unsigned(d);
        }
        return v;
    }

    // The text of a quoted string at p_, as stored (Modified UTF-8).
    std::string quoted()
    {
        // An unterminated string is reported at its opening quote, while escape errors are
        // reported at their backslash.
        const char *start = p_;
        char quote = *p_++;
        std::string shown;
        for (;;) {
            if (p_ == end_)
                fail(start, "string without its closing quote");
            char c = *p_++;
            // Only the quote that opened the string ends it; the other kind is kept as an ordinary
            // character.
            if (c == quote)
                break;
            if (c != '\\') {
                shown += c;
                continue;
            }
            const char *escape = p_ - 1;
            char e = p_ != end_ ? *p_++ : '\0';
            switch (e) {
            case 'b': shown += '\b'; break;
            case 's': shown += ' '; break;
            case 't': shown += '\t'; break;
            case 'n': shown += '\n'; break;
            case 'f': shown += '\f'; break;
            case 'r': shown += '\r'; break;
            case '\\': case '\'': case '"': shown += e; break;
            case 'x': append_utf8(shown, hex_escape(2)); break;
            case 'u': append_utf8(shown, hex_escape(4)); break;
            case 'U': {
                unsigned code = hex_escape(8);
                if (code > 0x10FFFF)
                    fail(escape, "escape beyond U+10FFFF");
                append_utf8(shown, code);
                break;
            }
            case 'N': {
                if (p_ == end_ || *p_ != '{')
                    fail(escape, "\\N without {name}");
                const char *name = ++p_;
                // Stopping at the quote keeps an unclosed name such as \N{SPACE" from swallowing
                // the string's end.
                while (p_ != end_ && *p_ != '}' && *p_ != quote)
                    p_++;
                if (p_ == end_ || *p_ != '}')
                    fail(escape, "\\N{ without its closing }");
                long code = text_forms::character_named({name, size_t(p_ - name)});
                // A negative result marks a name character_named does not know.
                if (code < 0)
                    fail(escape, "unknown character name");
                p_++;
                append_utf8(shown, char32_t(code));
                break;
            }
            default: fail(escape, "invalid escape");
            }
        }
        // shown is collected as UTF-8; the length limit applies to the converted bytes, the form
        // that is stored.
        std::string stored = to_stored(shown);
        if (stored.size() > max_string)
            fail(start, "string longer than 65535 bytes");
        return stored;
    }

    // A bare key may be any run of unquoted characters, so 123 or a.b are valid keys; an empty run
    // fails at the character that stopped it.
    std::string key()
    {
        skip_space();
        if (p_ != end_ && (*p_ == '"' || *p_ == '\''))
            return quoted();
        std::string_view bare = unquoted();
        if (bare.empty())
            fail(p_, "expected a key");
        if (bare.size() > max_string)
            fail(bare.data(), "string longer than 65535 bytes");
        return std::string(bare);
    }

    // An immediate "}" gives an empty compound; each value is read one level deeper than the
    // compound.
    node_ptr compound(unsigned depth)
    {
        node_ptr node = new_node(TAG_COMPOUND);
        // The cells by name, so that a repeated key replaces the value in
        // place.
        std::unordered_map<std::string, struct nbt_list *> by_name;
        while (!take('}')) {
            std::string name = key();
            expect(':', "expected \":\" after a key");
            node_ptr child = value(depth + 1);
            child->name = copy_text(name);
            // For {a:1,a:2} the second value frees the first and takes its cell, so the compound
            // holds one a, equal to 2, at the first a's position.
            auto found = by_name.find(name);
            if (found != by_name.end()) {
                nbt_free(found->second->data);
                found->second->data = child.release();
            } else {
                struct nbt_list *cell = append(node.get(), std::move(child));
                by_name.emplace(std::move(name), cell);
            }
            if (take(','))
                continue; // a trailing comma is allowed
            expect('}', "expected \",\" or \"}\"");
            break;
        }
        return node;
    }

    // Elements are gathered in a vector first, because the count is known only at "]".
    template <class Element> node_ptr array(nbt_type type, nbt_type element_type)
    {
        node_ptr node = new_node(type);
        std::vector<Element> elements;
        while (!take(']')) {
            skip_space();
            const char *at = p_;
            snbt_number n = scalar_number(element_type);
            // A byte value, including true and false, fits any array; otherwise its type must be
            // at most element_type in tag order and not floating. So [I; 1b, 2s, 3] is accepted,
            // while [B; 1s] and [I; 2L] fail at the offending element.
            bool fits = n.type == TAG_BYTE || (n.type <= element_type && n.type != TAG_FLOAT && n.type != TAG_DOUBLE);
            if (!fits)
                fail(at, "element of a type this array does not hold");
            // Narrowing keeps the bits: -1b in a byte array becomes 255 in its unsigned char.
            elements.push_back(Element(n.integer));
            if (take(','))
                continue; // a trailing comma is allowed
            expect(']', "expected \",\" or \"]\"");
            break;
        }
        // The count is stored as int32_t, hence the STATUS_LIMIT bound.
        if (elements.size() > size_t(INT32_MAX))
            fail(p_, "array too long", STATUS_LIMIT);
        // An empty array keeps a null pointer with length 0; otherwise the vector's contents are
        // copied into a calloc block the node keeps.
        Element *data = elements.empty() ? nullptr : static_cast<Element *>(allocate(elements.size() * sizeof(Element)));
        if (data)
            memcpy(data, elements.data(), elements.size() * sizeof(Element));
        set_array(node.get(), data, int32_t(elements.size()));
        return node;
    }

    // Overloads chosen by Element, each filling the payload member that matches the array type.
    static void set_array(nbt_node *node, unsigned char *data, int32_t n) { node->payload.tag_byte_array = {data, n}; }
    static void set_array(nbt_node *node, int32_t *data, int32_t n) { node->payload.tag_int_array = {data, n}; }
    static void set_array(nbt_node *node, int64_t *data, int32_t n) { node->payload.tag_long_array = {data, n}; }

    // A number, true or false inside an array.
    snbt_number scalar_number(nbt_type element_type)
    {
        // Unlike value(), only true, false and number text are accepted, so NaNd or a bare word
        // fails here as "expected a number" or with read_snbt_number's reason.
        const char *at = p_;
        std::string_view token = unquoted();
        snbt_number n{};
        if (equal_ignoring_case(token, "true") || equal_ignoring_case(token, "false")) {
            n.type = TAG_BYTE;
            // The token matched true or false, so its first letter tells which, in any case.
            n.integer = (token[0] | 0x20) == 't';
            return n;
        }
        if (token.empty() || !starts_number(token[0]))
            fail(at, "expected a number");
        // An unsuffixed integer takes element_type, so in [B; 1, 2] both are read as bytes.
        if (const char *reason = zoviru::read_snbt_number(token, element_type, &n))
            fail(at, reason);
        return n;
    }

    bool is_wrapper_shape(const nbt_node *node)
    {
        if (node->type != TAG_COMPOUND)
            return false;
        const struct list_head *head = &node->payload.tag_compound->entry;
        // True for a compound with exactly one entry whose name is empty: head->next is that
        // entry, and its next is the head again.
        return head->next != head && head->next->next == head && zoviru::entry_node(head->next)->name[0] == '\0';
    }

    // All elements are read before the list node is made, because its element type depends on
    // whether they share one type.
    node_ptr list(unsigned depth)
    {
        std::vector<node_ptr> elements;
        bool mixed = false;
        while (!take(']')) {
            elements.push_back(value(depth + 1));
            // Comparing each element with the first is enough: any differing type marks the list
            // mixed.
            mixed = mixed || elements.back()->type != elements.front()->type;
            if (take(','))
                continue; // a trailing comma is allowed
            expect(']', "expected \",\" or \"]\"");
            break;
        }
        node_ptr node = new_node(TAG_LIST);
        // The sentinel's spare node records the element type: TAG_END for [], TAG_COMPOUND for a
        // mixed list.
        node->payload.tag_list->data->type = elements.empty() ? TAG_END : mixed ? TAG_COMPOUND : elements[0]->type;
        for (node_ptr &element : elements) {
            // A mixed list holds compounds: other values are wrapped under
            // the key "", as are compounds that look like such a wrapping.
            if (mixed && (element->type != TAG_COMPOUND || is_wrapper_shape(element.get()))) {
                // For example [1, "a", {b:2}] becomes [{"":1}, {"":"a"}, {b:2}], while {"":3} in a
                // mixed list becomes {"":{"":3}}; each wrapper counts against the node budget.
                node_ptr wrapper = new_node(TAG_COMPOUND);
                element->name = copy_text("");
                append(wrapper.get(), std::move(element));
                element = std::move(wrapper);
            }
            append(node.get(), std::move(element));
        }
        return node;
    }

    // Integers arrive range-checked by read_snbt_number, so the narrowing casts keep the value;
    // unsigned values come in two's complement, e.g. 255ub as -1.
    node_ptr number_node(const snbt_number &n)
    {
        node_ptr node = new_node(n.type);
        auto &p = node->payload;
        switch (n.type) {
        case TAG_BYTE: p.tag_byte = int8_t(n.integer); break;
        case TAG_SHORT: p.tag_short = int16_t(n.integer); break;
        case TAG_INT: p.tag_int = int32_t(n.integer); break;
        case TAG_LONG: p.tag_long = n.integer; break;
        case TAG_FLOAT: p.tag_float = n.single; break;
        // The default case stands for TAG_DOUBLE, the only number type left.
        default: p.tag_double = n.fraction; break;
        }
        return node;
    }

    node_ptr string_node(std::string_view text)
    {
        node_ptr node = new_node(TAG_STRING);
        node->payload.tag_string = copy_text(text);
        return node;
    }

    // bool(x) and uuid("..."), read but never written.
    node_ptr operation(std::string_view name, unsigned depth)
    {
        // The caller has checked that p_ sits on "(" right after the word, with no space between.
        p_++; // the "("
        node_ptr result;
        if (name == "bool") {
            skip_space();
            const char *arg_at = p_;
            // The argument is a full value, so bool(true), bool(2.5f) or bool(bool(0)) all work;
            // NaN compares unequal to zero, so bool(NaNd) gives 1b.
            node_ptr arg = value(depth + 1);
            snbt_number n{};
            n.type = TAG_BYTE;
            switch (arg->type) {
            case TAG_BYTE: n.integer = arg->payload.tag_byte != 0; break;
            case TAG_SHORT: n.integer = arg->payload.tag_short != 0; break;
            case TAG_INT: n.integer = arg->payload.tag_int != 0; break;
            case TAG_LONG: n.integer = arg->payload.tag_long != 0; break;
            case TAG_FLOAT: n.integer = arg->payload.tag_float != 0; break;
            case TAG_DOUBLE: n.integer = arg->payload.tag_double != 0; break;
            // Strings, lists, compounds and arrays are rejected at the argument's start.
            default: fail(arg_at, "bool() takes a number or a boolean");
            }
            result = number_node(n);
        } else {
            skip_space();
            const char *arg_at = p_;
            if (p_ == end_ || (*p_ != '"' && *p_ != '\''))
                fail(arg_at, "uuid() takes a quoted UUID");
            // The quoted argument goes through the usual escapes before the UUID is checked.
            std::string text = quoted();
            uint32_t words[4];
            if (!read_uuid(text, words))
                fail(arg_at, "invalid UUID");
            result = new_node(TAG_INT_ARRAY);
            auto *data = static_cast<int32_t *>(allocate(4 * sizeof(int32_t)));
            for (int i = 0; i < 4; i++)
                data[i] = int32_t(words[i]);
            result->payload.tag_int_array = {data, 4};
        }
        // Spaces are allowed before ")".
        if (!take(')'))
            fail(p_, name == "bool" ? "expected \")\" after bool(" : "expected \")\" after uuid(");
        return result;
    }

    // Five groups of 1-8, 1-4, 1-4, 1-4 and 1-12 hexadecimal digits.
    static bool read_uuid(std::string_view text, uint32_t words[4])
    {
        // Each width is the most a group may hold; a shorter group is still shifted by its full
        // width, as if padded with leading zeros.
        static constexpr size_t widths[] = {8, 4, 4, 4, 12};
        __extension__ unsigned __int128 value = 0;
        size_t i = 0;
        for (size_t group = 0; group < 5; group++) {
            // A "-" is required before each group after the first; "--" leaves a group empty and
            // fails below.
            if (group > 0 && (i >= text.size() || text[i++] != '-'))
                return false;
            uint64_t part = 0;
            size_t digits = 0;
            for (; i < text.size() && text[i] != '-'; i++, digits++) {
                char c = char(text[i] | 0x20);
                int d = text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (d < 0 || digits >= widths[group])
                    return false;
                part = part * 16 + unsigned(d);
            }
            if (digits == 0)
                return false;
            // The five widths add up to 128 bits, so the 48-bit last group fits in part and the
            // whole UUID fills value.
            value = (value << (widths[group] * 4)) | part;
        }
        if (i != text.size())
            return false;
        // For "1-2-3-4-5" the words come out as 0x00000001, 0x00020003, 0x00040000 and 0x00000005,
        // most significant first.
        for (int w = 0; w < 4; w++)
            words[w] = uint32_t(value >> (96 - 32 * w));
        return true;
    }

    // After "{" or "[": a compound, an array or a list.
    node_ptr bracketed(char c, const char *at, unsigned depth)
    {
        // Checked before "{" or "[" is consumed, so a too-deep error points at the bracket; arrays
        // do not nest, so only compounds and lists pass depth + 1 on.
        if (depth > NBT_MAX_DEPTH)
            fail(at, "nested deeper than 512 levels", STATUS_LIMIT);
        p_++;
        if (c == '{')
            return compound(depth);
        // The type letter must be uppercase, follow "[" directly and have ";" right after it; "[
        // B;" or "[b;" is read as a list instead, which fails when it meets the ";".
        if (end_ - p_ >= 2 && (p_[0] == 'B' || p_[0] == 'I' || p_[0] == 'L') && p_[1] == ';') {
            char kind = p_[0];
            p_ += 2;
            if (kind == 'B')
                return array<unsigned char>(TAG_BYTE_ARRAY, TAG_BYTE);
            if (kind == 'I')
                return array<int32_t>(TAG_INT_ARRAY, TAG_INT);
            return array<int64_t>(TAG_LONG_ARRAY, TAG_LONG);
        }
        return list(depth);
    }

    // The words that stand for numbers: NaN, the infinities, true and false.
    static bool number_word(std::string_view token, snbt_number &n)
    {
        // NaN and Infinity need their exact case and a d or f suffix, so a bare Infinity is none
        // of these and becomes a string; both fraction and single are set, so either field matches
        // the type.
        if (token == "NaNd" || token == "NaNf") {
            n.type = token.back() == 'd' ? TAG_DOUBLE : TAG_FLOAT;
            n.fraction = std::numeric_limits<double>::quiet_NaN();
            n.single = std::numeric_limits<float>::quiet_NaN();
            return true;
        }
        for (bool negative : {false, true})
            for (char suffix : {'d', 'f'})
                if (token == std::string(negative ? "-" : "") + "Infinity" + suffix) {
                    n.type = suffix == 'd' ? TAG_DOUBLE : TAG_FLOAT;
                    n.fraction = negative ? -HUGE_VAL : HUGE_VAL;
                    n.single = negative ? -HUGE_VALF : HUGE_VALF;
                    return true;
                }
        // Unlike NaN, true and false match in any case, e.g. TRUE gives 1b.
        if (equal_ignoring_case(token, "true") || equal_ignoring_case(token, "false")) {
            n.type = TAG_BYTE;
            n.integer = (token[0] | 0x20) == 't';
            return true;
        }
        return false;
    }

    node_ptr value(unsigned depth)
    {
        // The order of tests matters: number words come before starts_number so "-Infinityd" is
        // not handed to read_snbt_number, and any bare word left over becomes a string, e.g. abc.
        skip_space();
        const char *at = p_;
        if (p_ == end_)
            fail(p_, "expected a value");
        char c = *p_;
        if (c == '{' || c == '[')
            return bracketed(c, at, depth);
        if (c == '"' || c == '\'')
            return string_node(quoted());
        std::string_view token = unquoted();
        if (token.empty())
            fail(at, "expected a value");
        // The call form needs "(" right after the word; "bool (1)" reads bool as a string and then
        // fails at the "(".
        if ((token == "bool" || token == "uuid") && p_ != end_ && *p_ == '(') {
            // bool() nests values too, and the reader's recursion with them.
            if (depth > NBT_MAX_DEPTH)
                fail(at, "nested deeper than 512 levels", STATUS_LIMIT);
            return operation(token, depth);
        }
        snbt_number n{};
        if (number_word(token, n))
            return number_node(n);
        if (starts_number(token[0])) {
            // Unsuffixed integers outside arrays are read as TAG_INT.
            if (const char *reason = zoviru::read_snbt_number(token, TAG_INT, &n))
                fail(at, reason);
            return number_node(n);
        }
        if (token.size() > max_string)
            fail(at, "string longer than 65535 bytes");
        return string_node(token);
    }
};

// Line and column (characters, not bytes) of at, both from 1.
void locate(const char *text, const char *at, struct nbt_text_error *error)
{
    // Continuation bytes (10xxxxxx) do not advance the column: in "é:" the ":" is at column 2,
    // since the first byte of é counts and the second does not.
    size_t line = 1, column = 1;
    for (const char *p = text; p < at; p++) {
        if (*p == '\n') {
            line++;
            column = 1;
        } else if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
            column++;
        }
    }
    error->line = line;
    error->column = column;
}

} // namespace

extern "C" nbt_node *nbt_parse_snbt(const char *text, size_t length, const char *name,
                                   const struct nbt_limits *limits, struct nbt_text_error *error)
{
    // A null error is pointed at a local so the code below can write unconditionally.
    struct nbt_text_error ignored;
    if (!error)
        error = &ignored;
    *error = {0, 0, nullptr};
    // After the reset above, a success leaves line and column 0 and a null reason; only null text
    // with a nonzero length is rejected before reading.
    if (!text && length > 0) {
        error->reason = "no text";
        // errno carries the nbt_status on every return, STATUS_OK on success.
        errno = STATUS_CORRUPT;
        return nullptr;
    }
    const char *base = text ? text : "";
    try {
        reader r(base, length, zoviru::effective_limits(limits).max_nodes);
        node_ptr root = r.document();
        // copy_text can still throw here, and root then frees the tree; a null name gives the root
        // "".
        root->name = copy_text(name ? name : "");
        errno = STATUS_OK;
        return root.release();
    } catch (const syntax_error &e) {
        // Walks the text from its start to the error position to count lines and characters.
        locate(base, e.at, error);
        error->reason = e.reason;
        errno = e.status;
    } catch (const std::bad_alloc &) {
        // The reason is a literal, as are all syntax reasons, so error stays valid after return.
        error->reason = "out of memory";
        errno = STATUS_NO_MEMORY;
    }
    return nullptr;
}
