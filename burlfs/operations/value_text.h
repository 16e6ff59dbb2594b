// The text forms of numbers: written for the sizes that attributes report
// and the contents that reading gives, parsed from entry names and from
// what is written to values.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "state/mount_state.h"
#include "shown_numbers.h"

// The text of a TAG_BYTE to TAG_DOUBLE node; false for any other type.
bool format_scalar(const nbt_node *node, number_text &out);

// The text of element index of an int32 or int64 array; false for any other
// type or an index outside the array.
bool format_element(const nbt_node *array, int32_t index, number_text &out);

// The name the ".type" file of list shows: its element type's name, or
// "invalid".
std::string_view element_type_text(const nbt_node *list);

// Parses all of text as strtol (or strtoul) with base 0 does: leading white
// space, a sign, 0x for hexadecimal and a leading 0 for octal. False when
// not all of it is a number; the unsigned form takes the empty text as 0.
bool parse_whole_number(std::string_view text, long &out);
bool parse_whole_unsigned(std::string_view text, unsigned long &out);

// The unsigned number at the start of text, as strtoul with base 0 reads
// it; returns the count of characters it took.
size_t parse_leading_unsigned(std::string_view text, unsigned long &out);

// White space of the POSIX locale.
bool posix_space(char c);

// Parses a number text as written to a value: base 0 for integers, leading
// white space and a sign accepted, at most one white-space character after
// it. Returns the count of bytes taken (a short write when more follows that
// white space), or a negated error number; value holds the number. An
// integer must lie between the least value of T and 2^width - 1, the largest
// unsigned spelling of its bits (0xffffffff gives an int32 -1): -ERANGE
// otherwise. A float or double is -ERANGE when a finite text overflows to an
// infinity or a nonzero one underflows to zero; "inf", "-inf" and "nan" are
// values of their own, and a text that rounds to a subnormal keeps it.
template <class T> int parse_written_number(const char *data, size_t size, off_t offset, T &value);
