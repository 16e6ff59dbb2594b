// The limits the library is measured against: the same zlib calls with no
// NBT work around them, and bare allocation of the blocks a tree needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// Inflates gzip/zlib data in 4096-byte steps into a growing buffer, as the
// loader does, and releases it; returns the uncompressed size.
size_t inflate_alone(const uint8_t *data, size_t len);

// Deflates data with the saver's parameters in 4096-byte steps; returns the
// compressed size.
size_t deflate_alone(const uint8_t *data, size_t len, bool gzip);

// libdeflate alone: one decompression of a gzip or zlib stream of known
// uncompressed size into a buffer of that size (for gzip what the trailer
// says), released again; returns the uncompressed size.
size_t libdeflate_alone(const uint8_t *data, size_t len, size_t size, bool gzip);

// libdeflate alone at a level (the saver's is 6) into a buffer of the bound;
// returns the compressed size.
size_t libdeflate_compress_alone(const uint8_t *data, size_t len, bool gzip, int level = 6);

// zlib's deflate at level 6 (what the game writes), as bytes.
std::vector<uint8_t> zlib_deflate(const uint8_t *data, size_t len, bool gzip);

// Allocates one block of each size, then releases them all.
void malloc_free(const std::vector<size_t> &sizes);

} // namespace bench
