// Compression at level 6 in one libdeflate call into a buffer of the size the
// output can at most have.
#include <cstdlib>
#include <memory>

#include <libdeflate.h>

#include "compression.h"

namespace zoviru {

namespace {

constexpr int level = 6;

struct free_compressor {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

} // namespace

nbt_status compress(const unsigned char *data, size_t len, nbt_compression compression, struct buffer *out)
{
    *out = {};
    std::unique_ptr<libdeflate_compressor, free_compressor> c(libdeflate_alloc_compressor(level));
    if (!c)
        return STATUS_NO_MEMORY;
    bool gzip = compression == COMPRESSION_GZIP;
    size_t cap = gzip ? libdeflate_gzip_compress_bound(c.get(), len) : libdeflate_zlib_compress_bound(c.get(), len);
    auto *room = static_cast<unsigned char *>(malloc(cap));
    if (!room)
        return STATUS_NO_MEMORY;
    size_t n = gzip ? libdeflate_gzip_compress(c.get(), data, len, room, cap)
                    : libdeflate_zlib_compress(c.get(), data, len, room, cap);
    if (n == 0) { // cannot happen with room for the bound
        free(room);
        return STATUS_ZLIB;
    }
    // The room beyond the output is never touched, so it is left as it is.
    *out = {room, n, cap};
    return STATUS_OK;
}

} // namespace zoviru
