// Trees as JSON, which is always valid UTF-8: stored bytes that are not
// Modified UTF-8 (a four-byte sequence among them) are shown as U+FFFD each,
// lone surrogates as \uD800 escapes, which JSON allows.
#include "modified_utf8.h"
#include "tree_text_writing.h"
#include "zoviru.h"

namespace {

void append_escape(std::string &out, unsigned unit)
{
    static constexpr char hex_digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex_digits[(unit >> shift) & 0xF];
}

// Converts stored text by itself rather than through its shown form, whose
// marks for reversal mean nothing to a reader of JSON.
void append_string(std::string &out, std::string_view s)
{
    out += '"';
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t high, low;
        size_t length = utf8_length_at(s, i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            i++;
        } else if (c == '\n') {
            out += "\\n";
            i++;
        } else if (c < 0x20) {
            append_escape(out, c);
            i++;
        } else if (c == 0xC0 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
            append_escape(out, 0);
            i += 2;
        } else if (length > 0 && length < 4) {
            out.append(s, i, length);
            i += length;
        } else if (surrogate_at(s, i, &high)) {
            if (high < 0xDC00 && surrogate_at(s, i + 3, &low) && low >= 0xDC00) {
                append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
                i += 6;
            } else {
                append_escape(out, high);
                i += 3;
            }
        } else {
            out += "\xEF\xBF\xBD";
            i++;
        }
    }
    out += '"';
}

void append_key(std::string &out, std::string_view name) { append_string(out, name); }

constexpr zoviru::nonfinite_names nonfinite = {"\"NaN\"", "\"Infinity\"", "\"-Infinity\""};

void append_element(std::string &out, nbt_type, int64_t v) { zoviru::append_integer(out, v); }

void append_number(std::string &out, const nbt_node *node)
{
    const auto &p = node->payload;
    switch (node->type) {
    case TAG_BYTE: append_element(out, TAG_BYTE, p.tag_byte); break;
    case TAG_SHORT: append_element(out, TAG_SHORT, p.tag_short); break;
    case TAG_INT: append_element(out, TAG_INT, p.tag_int); break;
    case TAG_LONG: append_element(out, TAG_LONG, p.tag_long); break;
    case TAG_FLOAT: zoviru::append_fraction(out, p.tag_float, nonfinite); break;
    default: zoviru::append_fraction(out, p.tag_double, nonfinite); break;
    }
}

const char *array_prefix(nbt_type) { return ""; }

constexpr zoviru::text_dialect json = {append_key, append_string, append_number, append_element, array_prefix};

} // namespace

extern "C" char *nbt_dump_json(const nbt_node *tree, int indent) { return zoviru::write_tree_text(tree, indent, json); }
