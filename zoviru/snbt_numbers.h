// The numbers of SNBT: signed and unsigned integers in three bases with
// type suffixes, and floats, each checked against its type's range.
#pragma once

#include <cstdint>
#include <string_view>

#include "zoviru.h"

namespace zoviru {

struct snbt_number {
    nbt_type type; // TAG_BYTE .. TAG_DOUBLE
    int64_t integer;
    float single;
    double fraction;
};

// Reads token, a whole run of the characters of unquoted text that begins
// with a digit, "+", "-" or ".", as a number; an integer without a suffix
// takes plain_type (TAG_INT, or an array's element type). Returns null on
// success, else the reason why the token is no number. Throws
// std::bad_alloc when memory runs out.
const char *read_snbt_number(std::string_view token, nbt_type plain_type, snbt_number *out);

} // namespace zoviru
