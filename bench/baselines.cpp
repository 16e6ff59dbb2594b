/*
 * Baseline costs for the library: zlib and libdeflate compression and decompression with no NBT
 * work around them, and bare allocation and release of a list of block sizes. zlib_loop drives one
 * inflate or deflate call in 4096-byte steps into the file-local growing buffer; inflate_alone and
 * deflate_alone wrap it with stream setup and teardown. The libdeflate functions make a single
 * call into one buffer sized up front. zlib_deflate is the only function that keeps its output;
 * the others discard it and return a size.
 */
#include "baselines.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <libdeflate.h>
#include <zlib.h>

namespace bench {

namespace {

// Append-only byte buffer holding len used bytes out of cap allocated, released with free when it
// goes out of scope.
struct growing {
    unsigned char *data = nullptr;
    size_t len = 0, cap = 0;
    void reserve(size_t total)
    {
        if (total <= cap)
            return;
        // Capacity starts at 1024 and doubles until it covers total, e.g. cap 0 and total 4096
        // goes 1024, 2048, 4096, so repeated growth stays amortized.
        size_t c = cap < 1024 ? 1024 : cap;
        while (c < total)
            c *= 2;
        data = static_cast<unsigned char *>(realloc(data, c));
        // Out of memory is reported as std::bad_alloc.
        if (!data)
            throw std::bad_alloc();
        cap = c;
    }
    ~growing() { free(data); }
};

} // namespace

// The loader's and saver's loop around one zlib call, on a growing buffer.
template <class Call> size_t zlib_loop(z_stream &s, const uint8_t *data, size_t len, Call call)
{
    s.next_in = const_cast<Bytef *>(data);
    s.avail_in = uInt(len);
    growing out;
    int r;
    // The loop continues only while zlib returns Z_OK and filled the whole step, since a full
    // window means more output may be pending.
    do {
        // Each step makes sure 4096 free bytes follow len before zlib is given them.
        out.reserve(out.len + 4096);
        s.next_out = out.data + out.len;
        s.avail_out = 4096;
        r = call(&s);
        // Counts only the bytes zlib actually wrote in this step.
        out.len += 4096 - s.avail_out;
    } while (r == Z_OK && s.avail_out == 0);
    // Z_OK with room left in the last step is accepted as well as Z_STREAM_END.
    if (r != Z_STREAM_END && r != Z_OK)
        throw std::runtime_error("zlib failed");
    return out.len;
}

size_t inflate_alone(const uint8_t *data, size_t len)
{
    z_stream s;
    memset(&s, 0, sizeof s);
    // Window bits 47 is 15 plus 32, which makes zlib detect either a gzip or a zlib header.
    inflateInit2(&s, 47);
    size_t n = zlib_loop(s, data, len, [](z_stream *z) { return inflate(z, Z_NO_FLUSH); });
    inflateEnd(&s);
    return n;
}

size_t deflate_alone(const uint8_t *data, size_t len, bool gzip)
{
    z_stream s;
    memset(&s, 0, sizeof s);
    // 31 is 15 plus 16 for a gzip wrapper and 15 alone gives a zlib wrapper; memory level 8 and
    // the default level and strategy are zlib's defaults.
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    // Z_FINISH from the first call, since all input is present; deflate returns Z_OK until
    // everything is flushed, then Z_STREAM_END.
    size_t n = zlib_loop(s, data, len, [](z_stream *z) { return deflate(z, Z_FINISH); });
    deflateEnd(&s);
    return n;
}

size_t libdeflate_alone(const uint8_t *data, size_t len, size_t size, bool gzip)
{
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    // Output is sized to the caller's expected uncompressed size; a stream that inflates to more
    // fails instead of growing the buffer.
    auto *out = static_cast<unsigned char *>(malloc(size));
    size_t got = 0;
    libdeflate_result r = gzip ? libdeflate_gzip_decompress(d, data, len, out, size, &got)
                               : libdeflate_zlib_decompress(d, data, len, out, size, &got);
    free(out);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS)
        throw std::runtime_error("libdeflate failed");
    return got;
}

size_t libdeflate_compress_alone(const uint8_t *data, size_t len, bool gzip, int level)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    // The bound is the largest output this compressor can produce for len bytes, so the compress
    // call cannot run short of space.
    size_t cap = gzip ? libdeflate_gzip_compress_bound(c, len) : libdeflate_zlib_compress_bound(c, len);
    auto *out = static_cast<unsigned char *>(malloc(cap));
    size_t n = gzip ? libdeflate_gzip_compress(c, data, len, out, cap) : libdeflate_zlib_compress(c, data, len, out, cap);
    free(out);
    libdeflate_free_compressor(c);
    // libdeflate reports failure by returning 0 bytes.
    if (n == 0)
        throw std::runtime_error("libdeflate failed");
    return n;
}

std::vector<uint8_t> zlib_deflate(const uint8_t *data, size_t len, bool gzip)
{
    z_stream s;
    memset(&s, 0, sizeof s);
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    // Sized to deflateBound so that a single Z_FINISH call completes the stream; any other result
    // is treated as failure.
    std::vector<uint8_t> out(deflateBound(&s, uLong(len)));
    s.next_in = const_cast<Bytef *>(data);
    s.avail_in = uInt(len);
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("zlib failed");
    // total_out trims the vector to the compressed length.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Every block is allocated before any is freed, so the heap holds them all at once as it would a
// whole tree.
void malloc_free(const std::vector<size_t> &sizes)
{
    std::vector<void *> blocks(sizes.size());
    for (size_t i = 0; i < sizes.size(); i++) {
        blocks[i] = malloc(sizes[i]);
        if (!blocks[i])
            throw std::bad_alloc();
        *static_cast<volatile char *>(blocks[i]) = 1; // the parser writes every block
    }
    for (void *b : blocks)
        free(b);
}

} // namespace bench
