/*
 * Reads and writes the block stream. decode walks heads one after another, refusing any head that
 * head_is_sound rejects, copies or inflates each block onto the end of the output and verifies its
 * masked XXH32, until a block of length zero. The public decoder clears its output and turns
 * std::bad_alloc from growing it into lz4_error::no_memory. The encoder cuts its input into 64 KiB
 * blocks and writes the end block last, letting bad_alloc escape.
 */
#include "lz4_blocks.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <lz4.h>
#include <xxhash.h>

namespace region {

namespace {

constexpr unsigned char magic[8] = {'L', 'Z', '4', 'B', 'l', 'o', 'c', 'k'};
// 8 magic bytes, the token byte and three 32-bit numbers: 21 bytes.
constexpr size_t head_size = sizeof magic + 1 + 3 * 4;
constexpr unsigned method_stored = 0x10;
constexpr unsigned method_lz4 = 0x20;
// The low nibble n of the token says that blocks hold at most 2^(10 + n)
// bytes; the game writes 64 KiB blocks.
constexpr unsigned level_base = 10;
constexpr unsigned game_level = 6;
// 1 << 16 = 65536 bytes per block.
constexpr size_t game_block_size = size_t(1) << (level_base + game_level);
constexpr uint32_t checksum_seed = 0x9747B28C;
constexpr uint32_t checksum_mask = 0x0FFFFFFF;

uint32_t decode_le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void encode_le32(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t checksum(const unsigned char *data, size_t size)
{
    return XXH32(data, size, checksum_seed) & checksum_mask;
}

struct block_head {
    unsigned method;
    unsigned level;
    uint32_t compressed;
    uint32_t decompressed;
    uint32_t check;
};

block_head read_head(const unsigned char *p)
{
    unsigned token = p[sizeof magic];
    const unsigned char *n = p + sizeof magic + 1;
    // The high nibble is kept in place (0x10 or 0x20) so that it compares directly with the method
    // constants; e.g. token 0x26 gives method 0x20 and level 6.
    return {token & 0xf0, token & 0x0f, decode_le32(n), decode_le32(n + 4), decode_le32(n + 8)};
}

// What the game's reader itself refuses in a head.
bool head_is_sound(const block_head &h)
{
    if (h.method != method_stored && h.method != method_lz4)
        return false;
    // A level of at most 15 bounds this at 2^25, so the shift never overflows, and an oversized
    // claim is refused before any allocation.
    if (h.decompressed > (uint32_t(1) << (level_base + h.level)))
        return false;
    // A block with data needs both lengths nonzero; only the end block has both zero.
    if ((h.compressed == 0) != (h.decompressed == 0))
        return false;
    if (h.method == method_stored && h.compressed != h.decompressed)
        return false;
    return h.decompressed != 0 || h.check == 0; // the end block has no checksum
}

void append_head(std::vector<unsigned char> &out, unsigned method, uint32_t compressed,
                 uint32_t decompressed, uint32_t check)
{
    unsigned char head[head_size];
    memcpy(head, magic, sizeof magic);
    head[sizeof magic] = uint8_t(method | game_level);
    encode_le32(head + sizeof magic + 1, compressed);
    encode_le32(head + sizeof magic + 5, decompressed);
    encode_le32(head + sizeof magic + 9, check);
    out.insert(out.end(), head, head + head_size);
}

lz4_error decode(const unsigned char *in, size_t size, std::vector<unsigned char> &out, uint64_t limit)
{
    size_t pos = 0;
    for (;;) {
        // size - pos cannot wrap, because pos only advances past bytes already checked to lie
        // within size; running out of bytes before the end block is corruption.
        if (size - pos < head_size || memcmp(in + pos, magic, sizeof magic) != 0)
            return lz4_error::corrupt;
        block_head h = read_head(in + pos);
        pos += head_size;
        // Checking the compressed length against the bytes left keeps every later memcpy and LZ4
        // read inside in.
        if (!head_is_sound(h) || h.compressed > size - pos)
            return lz4_error::corrupt;
        if (h.decompressed == 0)
            return lz4_error::none;
        // out.size() never exceeds limit, because a block is admitted only if it fits, so limit -
        // out.size() does not wrap.
        if (h.decompressed > limit - out.size())
            return lz4_error::limit;
        size_t at = out.size();
        // Growing out is where std::bad_alloc may arise, and dst is taken only after the resize
        // because the resize may move the buffer.
        out.resize(at + h.decompressed);
        unsigned char *dst = out.data() + at;
        if (h.method == method_stored) {
            memcpy(dst, in + pos, h.decompressed);
        } else {
            // Both lengths are at most 2^25, so they fit an int; the block
            // must decode to exactly its stated length from exactly its bytes.
            int got = LZ4_decompress_safe(reinterpret_cast<const char *>(in + pos),
                                          reinterpret_cast<char *>(dst), int(h.compressed),
                                          int(h.decompressed));
            if (got != int(h.decompressed))
                return lz4_error::corrupt;
        }
        // The checksum covers the decompressed bytes, so stored and LZ4 blocks are checked alike.
        if (checksum(dst, h.decompressed) != h.check)
            return lz4_error::checksum;
        pos += h.compressed;
    }
}

} // namespace

lz4_error lz4_blocks_decode(const unsigned char *in, size_t size, std::vector<unsigned char> &out,
                            uint64_t limit) noexcept
{
    // Cleared first, so a caller's earlier contents never mix with the result.
    out.clear();
    try {
        return decode(in, size, out, limit);
    } catch (const std::bad_alloc &) {
        return lz4_error::no_memory;
    }
}

std::vector<unsigned char> lz4_blocks_encode(const unsigned char *in, size_t size)
{
    std::vector<unsigned char> out;
    // Scratch space sized for LZ4's worst case on a full block, reused for every block.
    std::vector<unsigned char> block(LZ4_COMPRESSBOUND(game_block_size));
    for (size_t pos = 0; pos < size;) {
        size_t n = std::min(game_block_size, size - pos);
        const unsigned char *src = in + pos;
        int packed = LZ4_compress_default(reinterpret_cast<const char *>(src),
                                          reinterpret_cast<char *>(block.data()), int(n), int(block.size()));
        uint32_t check = checksum(src, n);
        // LZ4 returns 0 on failure; a block that fails, or that does not shrink, is stored raw
        // with equal lengths, which head_is_sound accepts.
        if (packed > 0 && size_t(packed) < n) {
            append_head(out, method_lz4, uint32_t(packed), uint32_t(n), check);
            out.insert(out.end(), block.data(), block.data() + packed);
        } else {
            append_head(out, method_stored, uint32_t(n), uint32_t(n), check);
            out.insert(out.end(), src, src + n);
        }
        pos += n;
    }
    // Both lengths and the checksum are zero, as head_is_sound requires of the end block; empty
    // input yields just this 21-byte block.
    append_head(out, method_stored, 0, 0, 0);
    return out;
}

const char *lz4_error_text(lz4_error e)
{
    switch (e) {
    case lz4_error::none:
        return "no error";
    case lz4_error::corrupt:
        return "corrupt LZ4 block stream";
    case lz4_error::checksum:
        return "LZ4 block checksum mismatch";
    case lz4_error::limit:
        return "LZ4 block stream larger than the limit";
    case lz4_error::no_memory:
        return "out of memory";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown LZ4 error";
}

} // namespace region
