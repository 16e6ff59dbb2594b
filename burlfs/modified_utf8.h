// NBT keeps text in Modified UTF-8: U+0000 as the two bytes C0 80, and each
// character beyond U+FFFF as a surrogate pair of two three-byte sequences.
// The mount shows text as UTF-8 and stores what is written as Modified
// UTF-8. Only what differs is converted, and the conversion of stored text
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

#include <string>
#include <string_view>

std::string to_shown(std::string_view stored);
std::string to_stored(std::string_view shown);

// Whether text reads as it is stored (nothing in it is converted), so that
// callers can skip the conversion.
bool shown_as_stored(std::string_view stored);
bool stored_as_shown(std::string_view shown);
