// Compressing arbitrary bytes with zlib directly, for test inputs that the
// library would never write (truncated or invalid NBT inside a valid stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rc {

// The bytes in a gzip wrapper (gzip set) or a zlib wrapper.
std::vector<uint8_t> compress(const std::vector<uint8_t> &in, bool gzip);

// The bytes in a gzip wrapper whose header carries its checksum (FHCRC),
// which the library leaves to zlib's streaming inflate.
std::vector<uint8_t> gzip_with_header_crc(const std::vector<uint8_t> &in);

// zlib's own reading of gzip or zlib data (detected from the header): the
// bytes of the first stream, or nothing when zlib fails on it.
std::optional<std::vector<uint8_t>> inflate(const uint8_t *data, size_t len);

// The NBT bytes of chunk index of a region file stored in it with gzip or
// zlib, found through the location entry alone and inflated by zlib; nothing
// when the slot is empty or its data do not inflate, so that tests read
// regions without the code under test.
std::optional<std::vector<uint8_t>> region_chunk(const std::vector<uint8_t> &region, unsigned index);

} // namespace rc
