/*
 * Turns the words after the PATHs into a tree of nodes by recursive descent, where disjunction
 * calls conjunction, conjunction calls unary and unary calls primary, so "!" binds tightest and
 * "-o" loosest. primary looks each word up in the action and test tables, and operand checks and
 * precomputes its argument: regexes are compiled, numbers and coordinates are read, and -value
 * globs get a literal run and flags that let matching skip data. The parser keeps only the first
 * error message and returns null up the chain. parse_expression wraps it and reports whether any
 * action was seen, so the caller knows whether -print is implied.
 */
#include "expression.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "type_names.h"

namespace find {

namespace {

struct test_word {
    const char *word;
    test_kind kind;
};

// Looked up by exact comparison, so "-value" and "-value-regex" cannot be taken for each other
// whatever their order.
constexpr test_word test_words[] = {
    {"-name", test_kind::name},       {"-path", test_kind::path},
    {"-type", test_kind::type},       {"-value", test_kind::value},
    {"-regex", test_kind::regex},     {"-value-regex", test_kind::value_regex},
    {"-lt", test_kind::lt},           {"-le", test_kind::le},
    {"-gt", test_kind::gt},           {"-ge", test_kind::ge},
    {"-eq", test_kind::eq},           {"-count-lt", test_kind::count_lt},
    {"-count-gt", test_kind::count_gt}, {"-count-eq", test_kind::count_eq},
    {"-chunk", test_kind::chunk},     {"-within", test_kind::within},
};

struct action_word {
    const char *word;
    action_kind kind;
};

constexpr action_word action_words[] = {
    {"-print", action_kind::print},       {"-print0", action_kind::print0},
    {"-print-value", action_kind::print_value}, {"-print-chunk", action_kind::print_chunk},
    {"-printf", action_kind::printf_text}, {"-count", action_kind::count},
};

// The characters a number's shown text is made of ("-1.5e-07", "inf", "-nan").
bool in_number_text(char c) { return strchr("0123456789+-.einfa", c) != nullptr && c != '\0'; }

// The longest run of plain ASCII characters that every text the glob matches
// holds, and whether a number's text could match at all. The bytes of such a
// run are the same in the stored data as in the shown text.
void glob_literal(const std::string &glob, node &n)
{
    // Example: "*abc?de" gives the runs "abc" and "de", and literal becomes "abc"; since 'b' and
    // 'c' are not number characters, numbers_can_match turns false.
    std::string run;
    auto end_run = [&] {
        if (run.size() > n.literal.size())
            n.literal = run;
        run.clear();
    };
    for (size_t i = 0; i < glob.size(); i++) {
        char c = glob[i];
        if (c == '*' || c == '?') {
            end_run();
            continue;
        }
        if (c == '[') {
            // The search starts at i + 2 so a ']' right after '[' belongs to the set; the whole
            // bracket ends the run and its contents are not checked as number text.
            size_t close = glob.find(']', i + 2);
            if (close != std::string::npos) {
                end_run();
                i = close;
                continue;
            }
        }
        // An escaped character counts as itself, so "\*" adds '*' to the run.
        if (c == '\\' && i + 1 < glob.size())
            c = glob[++i];
        if (!in_number_text(c))
            n.numbers_can_match = false;
        // Non-ASCII bytes and NUL end the run instead of joining it, since their stored bytes need
        // not equal the shown text.
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0')
            end_run();
        else
            run += c;
    }
    end_run();
}

bool whole_integer(const std::string &text, int64_t &out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    // errno is cleared so an out-of-range value such as "99999999999999999999" is refused; out is
    // written even on failure.
    errno = 0;
    long long v = strtoll(text.c_str(), &end, 10);
    out = v;
    return errno == 0 && *end == '\0';
}

bool whole_real(const std::string &text, double &out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    out = strtod(text.c_str(), &end);
    return *end == '\0';
}

// count integers separated by commas.
bool coordinates(const std::string &text, size_t count, int64_t *out)
{
    size_t start = 0;
    for (size_t i = 0; i < count; i++) {
        // The last field takes the rest of the text: "3,-4" with count 2 reads "3" and "-4", while
        // "1,2,3" fails because "2,3" is no integer.
        size_t comma = i + 1 < count ? text.find(',', start) : text.size();
        if (comma == std::string::npos || !whole_integer(text.substr(start, comma - start), out[i]))
            return false;
        start = comma + 1;
    }
    return true;
}

class parser {
public:
    parser(const std::vector<std::string> &args, std::string &error) : args_(args), error_(error) {}

    std::unique_ptr<node> whole()
    {
        // Words left after a whole disjunction, most often a stray ')', are an error rather than
        // ignored.
        auto root = disjunction();
        if (root && at_ < args_.size()) {
            fail(args_[at_] == ")" ? "unexpected ')'" : "unexpected '" + args_[at_] + "'");
            return nullptr;
        }
        return root;
    }

    bool has_action = false;

private:
    const std::vector<std::string> &args_;
    std::string &error_;
    size_t at_ = 0;

    // Only the first message is kept, so the innermost failure is the one reported; returns null
    // so callers can pass it straight up.
    std::nullptr_t fail(const std::string &message)
    {
        if (error_.empty())
            error_ = message;
        return nullptr;
    }

    bool next_is(std::initializer_list<const char *> words) const
    {
        if (at_ >= args_.size())
            return false;
        for (const char *w : words)
            if (args_[at_] == w)
                return true;
        return false;
    }

    static std::unique_ptr<node> join(node::kind k, std::unique_ptr<node> l, std::unique_ptr<node> r)
    {
        auto n = std::make_unique<node>();
        n->what = k;
        n->left = std::move(l);
        n->right = std::move(r);
        return n;
    }

    std::unique_ptr<node> disjunction()
    {
        auto left = conjunction();
        while (left && next_is({"-o", "-or"})) {
            at_++;
            auto right = conjunction();
            if (!right)
                return nullptr;
            left = join(node::kind::disjunction, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<node> conjunction()
    {
        auto left = unary();
        // Two primaries side by side are joined as with "-a", so "-type string -print" is a
        // conjunction; "-o" or ")" ends the run for the caller to handle.
        while (left && at_ < args_.size() && !next_is({"-o", "-or", ")"})) {
            if (next_is({"-a", "-and"}))
                at_++;
            auto right = unary();
            if (!right)
                return nullptr;
            left = join(node::kind::conjunction, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<node> unary()
    {
        // At the start this means no words at all; later it names the word that needed something
        // after it, such as "!" or "-a".
        if (at_ >= args_.size())
            return fail(at_ == 0 ? "empty expression" : "expected an expression after '" + args_[at_ - 1] + "'");
        if (next_is({"!", "-not"})) {
            at_++;
            auto inner = unary();
            return inner ? join(node::kind::negation, std::move(inner), nullptr) : nullptr;
        }
        // The inner disjunction stops at ')', which must then be present and is consumed here.
        if (next_is({"("})) {
            at_++;
            auto inner = disjunction();
            if (!inner)
                return nullptr;
            if (!next_is({")"}))
                return fail("missing ')'");
            at_++;
            return inner;
        }
        return primary();
    }

    bool refuse(const std::string &message)
    {
        fail(message);
        return false;
    }

    std::unique_ptr<node> primary();
    bool operand(node &n, const std::string &word, const std::string &value);
};

std::unique_ptr<node> parser::primary()
{
    const std::string &word = args_[at_++];
    auto n = std::make_unique<node>();
    // Actions are looked for first; each one found marks the expression as having an action.
    for (const auto &a : action_words) {
        if (word != a.word)
            continue;
        n->what = node::kind::action;
        n->action = a.kind;
        has_action = true;
        if (a.kind == action_kind::printf_text) {
            if (at_ >= args_.size())
                return fail("missing argument to '-printf'");
            n->text = args_[at_++];
        }
        return n;
    }
    for (const auto &t : test_words) {
        if (word != t.word)
            continue;
        n->what = node::kind::test;
        n->test = t.kind;
        if (at_ >= args_.size())
            return fail("missing argument to '" + word + "'");
        if (!operand(*n, word, args_[at_++]))
            return nullptr;
        return n;
    }
    // A word that is neither an action nor a test is an error, including an operator met where a
    // primary was due.
    return fail("unknown predicate '" + word + "'");
}

bool parser::operand(node &n, const std::string &word, const std::string &value)
{
    n.text = value;
    switch (n.test) {
    case test_kind::value:
        glob_literal(value, n);
        // plain means the glob can only match its own text, so it is compared with == instead of
        // fnmatch; plain_ascii also requires each char to compare above zero.
        n.plain = value.find_first_of("*?[\\") == std::string::npos;
        n.plain_ascii = n.plain && std::all_of(value.begin(), value.end(), [](char c) { return c > 0; });
        return true;
    case test_kind::type:
        n.type = type_from_name(value);
        return n.type != TAG_INVALID || refuse("unknown type '" + value + "' for -type");
    case test_kind::regex:
    case test_kind::value_regex: {
        // Wrapping in "^(...)$" makes the pattern match the whole text, so "a|b" matches only "a"
        // or "b" and not any text holding one; REG_NOSUB because only the yes or no is used.
        std::string whole = "^(" + value + ")$";
        regex_t re;
        if (regcomp(&re, whole.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
            return refuse("invalid regular expression '" + value + "'");
        n.regex = std::make_unique<compiled_regex>(re);
        return true;
    }
    case test_kind::lt: case test_kind::le: case test_kind::gt: case test_kind::ge: case test_kind::eq:
        // An integer operand is compared exactly; "5" is integral while "5.5" falls back to a
        // double.
        n.integral = whole_integer(value, n.integer);
        return n.integral || whole_real(value, n.real) || refuse("'" + value + "' is no number for " + word);
    case test_kind::count_lt: case test_kind::count_gt: case test_kind::count_eq:
        return (whole_integer(value, n.integer) && n.integer >= 0) ||
               refuse("'" + value + "' is no count for " + word);
    case test_kind::chunk:
        if (!coordinates(value, 2, n.box))
            return refuse("'" + value + "' is not X,Z for -chunk");
        // A single chunk is stored as a box of one chunk so that -chunk and -within share one
        // range check in matching.
        n.box[2] = n.box[0];
        n.box[3] = n.box[1];
        return true;
    case test_kind::within:
        if (!coordinates(value, 4, n.box))
            return refuse("'" + value + "' is not X1,Z1,X2,Z2 for -within");
        // Corners are put in order, so "5,5,1,1" and "1,1,5,5" describe the same box.
        if (n.box[0] > n.box[2])
            std::swap(n.box[0], n.box[2]);
        if (n.box[1] > n.box[3])
            std::swap(n.box[1], n.box[3]);
        return true;
    default:
        return true;
    }
}

} // namespace

bool starts_expression(const std::string &arg)
{
    // "(" and "!" start the expression, as does any word of two or more characters beginning with
    // '-'; a lone "-" stays a PATH.
    return arg == "(" || arg == "!" || (arg.size() > 1 && arg[0] == '-');
}

bool parse_expression(const std::vector<std::string> &args, expression &out, std::string &error)
{
    error.clear();
    // No words give an expression with a null root, which matches every tag, and no action, so
    // each match is printed.
    if (args.empty()) {
        out = {};
        return true;
    }
    parser p(args, error);
    out.root = p.whole();
    out.has_action = p.has_action;
    return out.root != nullptr;
}

} // namespace find
