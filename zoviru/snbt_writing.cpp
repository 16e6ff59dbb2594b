// Trees as SNBT. Every string is stored as Modified UTF-8 and shown as
// UTF-8 (modified_utf8.h), whose conversion is exactly reversible; what
// remains that is not UTF-8 is escaped where an escape reads back to the
// same bytes (lone surrogates as \uD800) and left as it is otherwise.
#include "modified_utf8.h"
#include "tree_text_writing.h"
#include "zoviru.h"

namespace {

// Digits, ASCII letters, '_', '.', '+' and '-'; any other byte, including every byte of a
// multibyte UTF-8 sequence, forces a key into quotes.
bool unquoted_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.' ||
           c == '+' || c == '-';
}

// Writes a backslash, the letter, then value as exactly digits uppercase hex digits, most
// significant first: 0x1F with 2 digits gives "\x1F".
void append_hex(std::string &out, char letter, unsigned value, int digits)
{
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    out += '\\';
    out += letter;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hex_digits[(value >> shift) & 0xF];
}

void append_quoted(std::string &out, std::string_view stored)
{
    std::string shown = to_shown(stored);
    size_t doubles = 0, singles = 0;
    for (char c : shown) {
        doubles += c == '"';
        singles += c == '\'';
    }
    // Chooses the quote needing fewer escapes: single quotes only when double quotes outnumber
    // single ones; a tie, including none of either, uses double quotes.
    char quote = doubles > singles ? '\'' : '"';
    out += quote;
    for (size_t i = 0; i < shown.size(); i++) {
        unsigned char c = static_cast<unsigned char>(shown[i]);
        char32_t unit;
        // Only the chosen quote is escaped; the other quote character is written as it is.
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            append_hex(out, 'x', c, 2);
        } else if (surrogate_at(shown, i, &unit)) {
            append_hex(out, 'u', unit, 4);
            i += 2;
        } else {
            out += char(c);
        }
    }
    out += quote;
}

void append_key(std::string &out, std::string_view name)
{
    // An empty name is never bare, so it is written as a quoted empty string rather than nothing.
    bool bare = !name.empty();
    for (char c : name)
        bare = bare && unquoted_char(c);
    if (bare)
        out += name;
    else
        append_quoted(out, name);
}

constexpr zoviru::nonfinite_names nonfinite = {"NaN", "Infinity", "-Infinity"};

template <class F> void append_snbt_fraction(std::string &out, F v, char suffix)
{
    zoviru::append_fraction(out, v, nonfinite);
    out += suffix;
}

void append_integer(std::string &out, int64_t v, const char *suffix)
{
    zoviru::append_integer(out, v);
    out += suffix;
}

// Suffixes mark the type: b, s and L for byte, short and long, none for int, f and d for float and
// double.
void append_number(std::string &out, const nbt_node *node)
{
    const auto &p = node->payload;
    switch (node->type) {
    case TAG_BYTE: append_integer(out, p.tag_byte, "b"); break;
    case TAG_SHORT: append_integer(out, p.tag_short, "s"); break;
    case TAG_INT: append_integer(out, p.tag_int, ""); break;
    case TAG_LONG: append_integer(out, p.tag_long, "L"); break;
    case TAG_FLOAT: append_snbt_fraction(out, p.tag_float, 'f'); break;
    default: append_snbt_fraction(out, p.tag_double, 'd'); break;
    }
}

void append_element(std::string &out, nbt_type array, int64_t v)
{
    // Byte elements take b and long elements L; int elements stay bare, e.g. [B;1b,-1b] or
    // [I;1,2].
    append_integer(out, v, array == TAG_BYTE_ARRAY ? "b" : array == TAG_LONG_ARRAY ? "L" : "");
}

const char *array_prefix(nbt_type array)
{
    return array == TAG_BYTE_ARRAY ? "B;" : array == TAG_INT_ARRAY ? "I;" : "L;";
}

// Field order follows text_dialect: key, string, number, element, array prefix.
constexpr zoviru::text_dialect snbt = {append_key, append_quoted, append_number, append_element, array_prefix};

} // namespace

// Malloc'ed text to release with free, or NULL with the status in errno.
extern "C" char *nbt_dump_snbt(const nbt_node *tree, int indent) { return zoviru::write_tree_text(tree, indent, snbt); }
