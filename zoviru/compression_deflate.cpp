// Compression at level 6 in one libdeflate call into a buffer of the size the
// output can at most have, with a compressor kept from the previous call
// (making one costs as much as compressing a small chunk).
#include <cstdlib>

#include <libdeflate.h>

#include "compression.h"
#include "reused_objects.h"

namespace zoviru {

namespace {

constexpr int level = 6;

kept_one<libdeflate_compressor *, libdeflate_free_compressor> kept_compressor;

// A compressor taken for one call: the kept one or a new one, kept after.
struct compressor {
    libdeflate_compressor *c = nullptr;
    compressor()
    {
        if (!kept_compressor.take(&c))
            c = libdeflate_alloc_compressor(level);
    }
    ~compressor()
    {
        if (c)
            kept_compressor.give(c);
    }
    compressor(const compressor &) = delete;
    compressor &operator=(const compressor &) = delete;
};

} // namespace

nbt_status compress(const unsigned char *data, size_t len, nbt_compression compression, struct buffer *out)
{
    *out = {};
    compressor kept;
    libdeflate_compressor *c = kept.c;
    if (!c)
        return STATUS_NO_MEMORY;
    bool gzip = compression == COMPRESSION_GZIP;
    size_t cap = gzip ? libdeflate_gzip_compress_bound(c, len) : libdeflate_zlib_compress_bound(c, len);
    auto *room = static_cast<unsigned char *>(malloc(cap));
    if (!room)
        return STATUS_NO_MEMORY;
    size_t n = gzip ? libdeflate_gzip_compress(c, data, len, room, cap)
                    : libdeflate_zlib_compress(c, data, len, room, cap);
    if (n == 0) { // cannot happen with room for the bound
        free(room);
        return STATUS_ZLIB;
    }
    // The room beyond the output is never touched, so it is left as it is.
    *out = {room, n, cap};
    return STATUS_OK;
}

} // namespace zoviru
