// Decompression: one libdeflate call into a buffer sized from the gzip
// trailer, an estimate or the room kept from the previous load, repeated with
// more room when it did not fit; zlib's streaming inflate for what libdeflate
// cannot take whole.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <libdeflate.h>
#include <zlib.h>

#include "buffer.h"
#include "compression.h"
#include "reused_objects.h"

namespace zoviru {

namespace {

// No deflate stream expands its input by more than this factor.
constexpr size_t max_ratio = 1032;
// First guess for a stream that does not state its size: chunk-like NBT
// compresses about 4 to 12 times. Room that is never written is never touched.
constexpr size_t estimated_ratio = 16;
constexpr size_t min_guess = 4096;
// An estimate this large may be far more than the data needs: when it cannot
// be had, zlib's streaming inflate takes only what is needed. A smaller
// allocation that fails is a memory failure.
constexpr size_t large_estimate = size_t(64) << 20;
constexpr size_t step = 4096;
constexpr int gzip_flag_header_crc = 0x02;

struct free_decompressor {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

size_t saturating_mul(size_t a, size_t b) { return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b; }

// The gzip trailer's ISIZE (the size modulo 2^32 of the last member) when it
// can be the size of this stream.
size_t first_guess(const unsigned char *data, size_t len, container c, size_t bound)
{
    size_t estimate = std::min(bound, std::max(min_guess, saturating_mul(len, estimated_ratio)));
    if (c != container::gzip || len < 18)
        return estimate;
    const unsigned char *t = data + len - 4;
    size_t isize = size_t(t[0]) | size_t(t[1]) << 8 | size_t(t[2]) << 16 | size_t(t[3]) << 24;
    return isize > 0 && isize <= bound ? isize : estimate;
}

// zlib's inflate in 4096-byte steps into a growing buffer; it recognises gzip
// and zlib itself and stops at the end of the first stream. It is given room
// for one byte more than max_out, which shows a stream that holds more.
nbt_status inflate_streaming(const unsigned char *data, size_t len, size_t max_out, struct buffer *out)
{
    z_stream s;
    memset(&s, 0, sizeof s);
    int r = inflateInit2(&s, 15 + 32);
    if (r != Z_OK)
        return r == Z_MEM_ERROR ? STATUS_NO_MEMORY : STATUS_ZLIB;
    nbt_status status = STATUS_ZLIB;
    for (;;) {
        if (out->len > max_out) {
            status = STATUS_LIMIT;
            break;
        }
        size_t room = std::min(step, max_out + 1 - out->len);
        if (buffer_reserve(out, out->len + room)) {
            status = STATUS_NO_MEMORY;
            break;
        }
        if (s.avail_in == 0 && len > 0) {
            uInt n = uInt(std::min<size_t>(len, UINT_MAX)); // avail_in is 32 bits wide
            s.next_in = const_cast<Bytef *>(data);
            s.avail_in = n;
            data += n;
            len -= n;
        }
        s.next_out = out->data + out->len;
        s.avail_out = uInt(room);
        r = inflate(&s, Z_NO_FLUSH);
        out->len += room - s.avail_out;
        if (r == Z_MEM_ERROR) {
            status = STATUS_NO_MEMORY;
            break;
        }
        if (r == Z_STREAM_END) {
            status = out->len > max_out ? STATUS_LIMIT : STATUS_OK;
            break;
        }
        if (r != Z_OK)
            break; // corrupt, a dictionary wanted, or no progress possible
        if (s.avail_out == 0 || (s.avail_in == 0 && len > 0))
            continue;
        break; // the input ended before the stream
    }
    inflateEnd(&s);
    return status;
}

} // namespace

nbt_status decompress(const unsigned char *data, size_t len, container c, size_t max_out, scratch &room)
{
    struct buffer *out = &room.b;
    out->len = 0;
    max_out = std::min(max_out, SIZE_MAX - 1);
    // libdeflate skips a gzip header's checksum that zlib verifies.
    if (c == container::gzip && len >= 4 && (data[3] & gzip_flag_header_crc))
        return inflate_streaming(data, len, max_out, out);
    std::unique_ptr<libdeflate_decompressor, free_decompressor> d(libdeflate_alloc_decompressor());
    if (!d)
        return STATUS_NO_MEMORY;
    size_t bound = std::min(max_out, saturating_mul(std::max<size_t>(len, 1), max_ratio));
    // Room the buffer already has costs nothing to offer.
    size_t cap = std::max(first_guess(data, len, c, bound), std::min(out->cap, bound));
    for (;;) {
        if (!room.make_room(cap)) {
            if (cap > large_estimate)
                break;
            return STATUS_NO_MEMORY;
        }
        size_t used = 0, got = 0;
        libdeflate_result r =
            c == container::gzip ? libdeflate_gzip_decompress_ex(d.get(), data, len, out->data, cap, &used, &got)
                                 : libdeflate_zlib_decompress_ex(d.get(), data, len, out->data, cap, &used, &got);
        if (r == LIBDEFLATE_SUCCESS) {
            out->len = got;
            return STATUS_OK;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE)
            return STATUS_ZLIB;
        if (cap >= max_out)
            return STATUS_LIMIT;
        if (cap >= bound)
            break;
        cap = std::min(bound, std::max(saturating_mul(cap, 4), saturating_mul(len, estimated_ratio)));
    }
    room.release();
    return inflate_streaming(data, len, max_out, out);
}

} // namespace zoviru
