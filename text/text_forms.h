// The text forms that every part shows the same way: numbers with a
// fraction in the shortest text that reads back exactly, and names, strings
// and other untrusted text with their control bytes escaped. The library's
// text dump, burlfs's values, the region reader's messages and the tools all
// take them from here, so that one value never reads two ways.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text_forms {

// Writes the shortest text that strtof (strtod) reads back to exactly v into
// [first, last), without a terminator, whatever the locale: "0.1", "1e-09",
// "1", with infinities and NaNs as "inf", "-inf", "nan" and "-nan". Returns
// the end of the text, or null when it does not fit (32 bytes always do).
char *exact(char *first, char *last, float v);
char *exact(char *first, char *last, double v);

// The escaped form of one byte of text: a double quote, a backslash and a
// newline as \" \\ \n, the other bytes below 0x20 and 0x7f as \xHH (lower-case
// hex digits), every other byte, UTF-8 included, as it is. Writes at most
// max_escaped bytes to out and returns their count.
constexpr size_t max_escaped = 4;
size_t escape_byte(unsigned char byte, char *out);

// The text with every byte escaped so.
std::string escaped(std::string_view text);

} // namespace text_forms
