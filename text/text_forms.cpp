/*
 * Formats reals with std::to_chars, whose shortest round-trip form does not depend on the locale,
 * and escapes text one byte at a time: escaped passes each byte through escape_byte into a small
 * buffer and appends what it wrote.
 */
#include "text_forms.h"

#include <charconv>

namespace text_forms {

namespace {

template <class F> char *shortest(char *first, char *last, F v)
{
    auto [end, error] = std::to_chars(first, last, v);
    // A range too short makes to_chars report value_too_large, which becomes null here.
    return error == std::errc() ? end : nullptr;
}

} // namespace

char *exact(char *first, char *last, float v) { return shortest(first, last, v); }

char *exact(char *first, char *last, double v) { return shortest(first, last, v); }

size_t escape_byte(unsigned char byte, char *out)
{
    static constexpr char hex_digits[] = "0123456789abcdef";
    if (byte == '"' || byte == '\\') {
        out[0] = '\\';
        out[1] = char(byte);
        return 2;
    }
    if (byte == '\n') {
        out[0] = '\\';
        out[1] = 'n';
        return 2;
    }
    // Example: byte 0x1b becomes \x1b, with the high nibble written first and the low nibble
    // second.
    if (byte < 0x20 || byte == 0x7f) {
        out[0] = '\\';
        out[1] = 'x';
        out[2] = hex_digits[byte >> 4];
        out[3] = hex_digits[byte & 0xf];
        return 4;
    }
    out[0] = char(byte);
    return 1;
}

std::string escaped(std::string_view text)
{
    std::string out;
    // Reserving the unescaped size is enough to start with, since escaping only makes the text
    // longer.
    out.reserve(text.size());
    char piece[max_escaped];
    for (char c : text)
        out.append(piece, escape_byte(static_cast<unsigned char>(c), piece));
    return out;
}

} // namespace text_forms
