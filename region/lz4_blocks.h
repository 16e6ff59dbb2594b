// The LZ4 block stream that the game writes for region chunks of
// compression type 4: blocks of at most 64 KiB, each behind a 21-byte head
//   "LZ4Block", token, compressed length, decompressed length, checksum
// (the three numbers 32-bit little-endian), then its bytes; the stream ends
// with a block whose lengths are 0. The token's high nibble is the method
// (0x10 stored, 0x20 LZ4), its low nibble the block size as a power of two
// above 1 KiB (6 for 64 KiB). The checksum is XXH32 of the decompressed
// bytes, seed 0x9747B28C, masked to 28 bits. This is not the LZ4 frame
// format; the block codec is liblz4's, the hash libxxhash's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace region {

enum class lz4_error {
    none,
    corrupt,   // not a block stream: bad head, truncated, bad LZ4 data, no end block
    checksum,  // a block decoded, but not to the bytes it was written from
    limit,     // the stream holds more than the limit
    no_memory,
};

// Decodes the whole stream at in (size bytes) into out, which is cleared
// first; never produces more than limit bytes. Bytes after the end block
// are ignored, as by the game's reader. On failure out holds no meaning.
// Safe for any input.
lz4_error lz4_blocks_decode(const unsigned char *in, size_t size, std::vector<unsigned char> &out,
                            uint64_t limit) noexcept;

// Encodes as the game does: 64 KiB blocks, each stored as it is when LZ4
// does not make it smaller, then the end block. Throws std::bad_alloc.
std::vector<unsigned char> lz4_blocks_encode(const unsigned char *in, size_t size);

// A short text naming the failure, for messages.
const char *lz4_error_text(lz4_error e);

} // namespace region
