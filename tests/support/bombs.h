// Small compressed files that inflate to far more than they hold: a stream of
// zeros, and NBT lists of very many nodes. They are compressed piece by piece,
// so that building one never holds its content in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bombs {

// A gzip (gzip set) or zlib stream of the bytes of prefix followed by times
// copies of unit.
std::vector<uint8_t> compress_repeated(const std::vector<uint8_t> &prefix, const std::vector<uint8_t> &unit,
                                       size_t times, bool gzip);

// gzip of size zero bytes (not NBT).
std::vector<uint8_t> zeros(size_t size);

// gzip of an unnamed root list of count TAG_BYTE elements; count is a
// multiple of 4096.
std::vector<uint8_t> byte_list(uint32_t count);

// gzip of an unnamed root list of outer lists of inner TAG_BYTE elements
// each: outer * (inner + 1) + 1 nodes.
std::vector<uint8_t> nested_lists(uint32_t outer, uint32_t inner);

// gzip of an unnamed root compound of an int32 "v" of value and a list
// "list" of count empty compounds: count + 3 nodes, each compound a byte of
// NBT. 8388605 of them (the default node limit) fit in some 8 KiB.
std::vector<uint8_t> value_and_compounds(int32_t value, uint32_t count);

} // namespace bombs
