// NBT keeps text in Modified UTF-8: U+0000 as the two bytes C0 80, and each
// character beyond U+FFFF as a surrogate pair of two three-byte sequences.
// The mount and the text forms of trees show text as UTF-8 and store what is
// written as Modified UTF-8. Only what differs is converted, and the conversion of stored text
// is exactly reversible, so that writing back what was read stores the
// bytes that were there:
//
//   stored                         shown
//   C0 80                    <->   00
//   surrogate pair (6 bytes) <->   the character in 4 bytes
//   4-byte UTF-8 sequence     ->   FF and those 4 bytes
//   FF                        ->   FF FF
//
// A stored 4-byte sequence is not Modified UTF-8 (the game cannot read it)
// and FF occurs in no text: the mark FF tells writing to keep such bytes as
// they are. Written FF FF stores FF, FF before a 4-byte sequence stores the
// sequence unchanged, any other FF stores FF. Every other byte passes
// unchanged both ways (lone surrogates, bytes that are not UTF-8 at all).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string to_shown(std::string_view stored);
std::string to_stored(std::string_view shown);

// Whether text reads as it is stored (nothing in it is converted), so that
// callers can skip the conversion.
bool shown_as_stored(std::string_view stored);
bool stored_as_shown(std::string_view shown);

// The length (1 to 4) of the well-formed UTF-8 sequence at s[i], or 0 when
// none starts there (a surrogate's three bytes are not well-formed UTF-8).
size_t utf8_length_at(std::string_view s, size_t i);

// Whether the three bytes at s[i] encode a surrogate (U+D800 to U+DFFF), the
// way Modified UTF-8 keeps one; its value goes to *unit.
bool surrogate_at(std::string_view s, size_t i, char32_t *unit);

// Appends code (at most U+10FFFF) in UTF-8, a surrogate in three bytes.
void append_utf8(std::string &out, char32_t code);
