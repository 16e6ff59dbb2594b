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

} // namespace bombs
