// Hand-written: no library converts between the two forms while passing
// every other byte through unchanged, which exact reversal needs.
#include "modified_utf8.h"

#include <algorithm>
#include <cstdint>

namespace {

using byte = unsigned char;

bool continuation(byte b) { return (b & 0xC0) == 0x80; }

// Returns 0 past the end, so lookahead checks simply fail there: 0 is neither a continuation byte
// nor any lead byte the checks compare against.
byte at(std::string_view s, size_t i) { return i < s.size() ? byte(s[i]) : 0; }

// A well-formed 4-byte UTF-8 sequence (U+10000 to U+10FFFF) at i.
bool four_byte_at(std::string_view s, size_t i)
{
    byte b0 = at(s, i), b1 = at(s, i + 1);
    // The second-byte ranges exclude overlong forms (F0 80..8F) and values above U+10FFFF (F4 90
    // and up).
    bool second_ok = (b0 == 0xF0 && b1 >= 0x90 && b1 <= 0xBF) || (b0 >= 0xF1 && b0 <= 0xF3 && continuation(b1)) ||
                     (b0 == 0xF4 && b1 >= 0x80 && b1 <= 0x8F);
    return second_ok && continuation(at(s, i + 2)) && continuation(at(s, i + 3));
}

// A high surrogate (ED A0..AF xx) followed by a low one (ED B0..BF xx) at i.
bool surrogate_pair_at(std::string_view s, size_t i)
{
    // ED A0..AF encodes U+D800..DBFF, the high half; ED B0..BF encodes U+DC00..DFFF, the low half.
    byte b1 = at(s, i + 1), b4 = at(s, i + 4);
    return at(s, i) == 0xED && b1 >= 0xA0 && b1 <= 0xAF && continuation(at(s, i + 2)) && at(s, i + 3) == 0xED &&
           b4 >= 0xB0 && b4 <= 0xBF && continuation(at(s, i + 5));
}

void append_pair(std::string &out, std::string_view s, size_t i)
{
    uint32_t c = ((uint32_t(at(s, i)) & 0x07) << 18) | ((uint32_t(at(s, i + 1)) & 0x3F) << 12) |
                 ((uint32_t(at(s, i + 2)) & 0x3F) << 6) | (uint32_t(at(s, i + 3)) & 0x3F);
    // Removing 0x10000 leaves 20 bits, split into 10-bit halves: U+1F600 gives D83D and DE00,
    // written as ED A0 BD ED B8 80.
    c -= 0x10000;
    for (uint32_t unit : {0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF)}) {
        out += char(0xE0 | (unit >> 12));
        out += char(0x80 | ((unit >> 6) & 0x3F));
        out += char(0x80 | (unit & 0x3F));
    }
}

void append_character(std::string &out, std::string_view s, size_t i)
{
    // Each half is 10 bits, the low nibble of its second byte and 6 bits of its third; this
    // reverses append_pair, so ED A0 BD ED B8 80 gives back U+1F600 as F0 9F 98 80.
    uint32_t high = ((uint32_t(at(s, i + 1)) & 0x0F) << 6) | (uint32_t(at(s, i + 2)) & 0x3F);
    uint32_t low = ((uint32_t(at(s, i + 4)) & 0x0F) << 6) | (uint32_t(at(s, i + 5)) & 0x3F);
    uint32_t c = 0x10000 + (high << 10) + low;
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
}

} // namespace

bool shown_as_stored(std::string_view stored)
{
    // A fast path: text with none of the bytes that can start a converted sequence (C0, ED,
    // F0..F4, FF) is copied whole.
    return std::none_of(stored.begin(), stored.end(), [](char c) {
        byte b = byte(c);
        return b == 0xC0 || b == 0xED || (b >= 0xF0 && b <= 0xF4) || b == 0xFF;
    });
}

bool stored_as_shown(std::string_view shown)
{
    return std::none_of(shown.begin(), shown.end(), [](char c) {
        byte b = byte(c);
        // NUL, F0..F4 and FF are the only bytes that to_stored can change.
        return b == 0 || (b >= 0xF0 && b <= 0xF4) || b == 0xFF;
    });
}

std::string to_shown(std::string_view s)
{
    if (shown_as_stored(s))
        return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size();) {
        byte b = byte(s[i]);
        if (b == 0xC0 && at(s, i + 1) == 0x80) {
            out += '\0';
            i += 2;
        } else if (surrogate_pair_at(s, i)) {
            append_character(out, s, i);
            i += 6;
        } else if (four_byte_at(s, i)) {
            // A raw 4-byte sequence gets the FF mark, so that to_stored keeps it as it is instead
            // of turning it into a surrogate pair.
            out += char(0xFF);
            out.append(s.substr(i, 4));
            i += 4;
        } else {
            // A stored FF is doubled, so that to_stored can tell it from a mark.
            if (b == 0xFF)
                out += char(0xFF);
            out += char(b);
            i++;
        }
    }
    return out;
}

std::string to_stored(std::string_view s)
{
    if (stored_as_shown(s))
        return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size();) {
        byte b = byte(s[i]);
        if (b == 0xFF && four_byte_at(s, i + 1)) {
            out.append(s.substr(i + 1, 4));
            i += 5;
        } else if (b == 0xFF) {
            out += char(0xFF);
            // FF FF stores one FF; a lone FF, or one at the end, stores FF.
            i += at(s, i + 1) == 0xFF && i + 1 < s.size() ? 2 : 1;
        } else if (b == 0) {
            out += "\xC0\x80";
            i++;
        } else if (four_byte_at(s, i)) {
            append_pair(out, s, i);
            i += 4;
        } else {
            out += char(b);
            i++;
        }
    }
    return out;
}

size_t utf8_length_at(std::string_view s, size_t i)
{
    // Reading before the bounds test is harmless, because at returns 0 past the end.
    byte b0 = at(s, i), b1 = at(s, i + 1);
    if (i >= s.size())
        return 0;
    if (b0 < 0x80)
        return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return continuation(b1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // After E0 only A0..BF is allowed, which excludes overlong forms; after ED only 80..9F,
        // which excludes surrogates, so a surrogate gives 0.
        bool second_ok = b0 == 0xE0 ? b1 >= 0xA0 && b1 <= 0xBF : b0 == 0xED ? b1 >= 0x80 && b1 <= 0x9F : continuation(b1);
        return second_ok && continuation(at(s, i + 2)) ? 3 : 0;
    }
    // C0, C1, F5..FF and stray continuation bytes all come out as 0 here.
    return four_byte_at(s, i) ? 4 : 0;
}

bool surrogate_at(std::string_view s, size_t i, char32_t *unit)
{
    byte b1 = at(s, i + 1), b2 = at(s, i + 2);
    if (at(s, i) != 0xED || b1 < 0xA0 || b1 > 0xBF || !continuation(b2) || i + 2 >= s.size())
        return false;
    *unit = 0xD000 | ((char32_t(b1) & 0x3F) << 6) | (char32_t(b2) & 0x3F);
    return true;
}

void append_utf8(std::string &out, char32_t code)
{
    // U+00E9 gives C3 A9; a surrogate code falls into the three-byte branch and comes out as ED xx
    // xx.
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}
