// Region files for library callers: the header read once, each chunk's
// stored bytes read when asked for by the region core's reader (from
// memory, the file, or its external chunk file) and decoded with the region core's codecs and the loaders'
// inflate. A region is never changed after it is opened, so calls on one may
// run at once; every read goes through the region core's judgement of the
// chunk's entry and head, and no more than one chunk is held in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "chunk_codec.h"
#include "compression.h"
#include "reused_objects.h"
#include "load_limits.h"
#include "lz4_blocks.h"
#include "region_reader.h"
#include "region_table.h"
#include "zoviru.h"

struct nbt_region {
    int fd = -1; // the file, for a region opened by path
    region::reader source;
    unsigned char header[region::header_size];
    nbt_limits limits;

    nbt_region(int fd, region::reader r, const nbt_limits *l)
        : fd(fd), source(std::move(r)), limits(zoviru::effective_limits(l))
    {
    }
    ~nbt_region()
    {
        // A failed opening reports its own errno, not that of closing.
        int saved = errno;
        if (fd >= 0)
            close(fd);
        errno = saved;
    }
};

namespace {

// The storage one decoding needs; the inflated bytes go to the kept buffer.
struct work {
    work() = default;
    explicit work(struct buffer own) : inflated(own) {}
    region::stored_chunk stored;
    std::vector<unsigned char> lz4;
    zoviru::scratch inflated;
};

// The bytes a chunk is stored as (its compressed data), in w.stored; the
// compression byte in *compression. Throws std::bad_alloc.
nbt_status stored_bytes(const nbt_region &r, uint32_t index, work &w, uint8_t *compression)
{
    if (index >= region::chunk_count)
        return STATUS_CORRUPT;
    region::chunk_info c = r.source.inspect(r.header, index);
    if (!region::loadable(c))
        return STATUS_CORRUPT;
    *compression = c.compression;
    w.stored = r.source.stored(index, c, region::inflated_limit(&r.limits));
    return w.stored.status;
}

// The uncompressed NBT bytes of chunk index, pointing into the region's
// memory or w. Throws std::bad_alloc.
nbt_status chunk_form(const nbt_region &r, uint32_t index, work &w, const unsigned char **form, size_t *form_len)
{
    uint8_t compression;
    nbt_status status = stored_bytes(r, index, w, &compression);
    if (status != STATUS_OK)
        return status;
    const unsigned char *data = w.stored.data();
    size_t size = w.stored.size;
    uint64_t limit = region::inflated_limit(&r.limits);
    switch (region::codec_of(compression)) {
    case region::codec::gzip:
    case region::codec::zlib:
        return zoviru::uncompressed_form(data, size, size_t(std::min<uint64_t>(limit, SIZE_MAX)), w.inflated,
                                         form, form_len);
    case region::codec::none:
        if (size > limit)
            return STATUS_LIMIT;
        *form = data;
        *form_len = size;
        return STATUS_OK;
    case region::codec::lz4:
        status = region::lz4_status(region::lz4_blocks_decode(data, size, w.lz4, limit));
        *form = w.lz4.data();
        *form_len = w.lz4.size();
        return status;
    default: return STATUS_CORRUPT;
    }
}

// Hands out r once its header is read; null with the status in errno
// otherwise (the read's own errno when it failed).
nbt_region *opened(std::unique_ptr<nbt_region> r)
{
    nbt_status status = r->source.read_header(r->header);
    if (status == STATUS_OK)
        return r.release();
    if (status != STATUS_IO)
        errno = status;
    return nullptr;
}

} // namespace

extern "C" nbt_region *nbt_region_open(const char *path, const struct nbt_limits *limits)
{
    try {
        auto r = std::make_unique<nbt_region>(-1, region::reader(nullptr, 0, nullptr), limits);
        // Nothing waits on a FIFO or a device: only a regular file is read.
        r->fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (r->fd < 0)
            return nullptr;
        struct stat st;
        if (fstat(r->fd, &st) != 0)
            return nullptr;
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return nullptr;
        }
        r->source = region::reader(r->fd, uint64_t(st.st_size), path);
        return opened(std::move(r));
    } catch (const std::bad_alloc &) {
        errno = STATUS_NO_MEMORY;
        return nullptr;
    }
}

extern "C" nbt_region *nbt_region_open_memory(const void *mem, size_t len, const char *name,
                                              const struct nbt_limits *limits)
{
    try {
        return opened(std::make_unique<nbt_region>(
            -1, region::reader(static_cast<const unsigned char *>(mem), len, name), limits));
    } catch (const std::bad_alloc &) {
        errno = STATUS_NO_MEMORY;
        return nullptr;
    }
}

extern "C" void nbt_region_close(nbt_region *region) { delete region; }

extern "C" bool nbt_region_chunk(const nbt_region *region, uint32_t index, struct nbt_chunk_info *out)
{
    if (index >= region::chunk_count)
        return false;
    int saved = errno;
    region::chunk_info c = region->source.inspect(region->header, index);
    errno = saved;
    if (c.state == region::chunk_state::empty)
        return false;
    struct nbt_chunk_info chunk{};
    chunk.index = index;
    if (const auto &at = region->source.position()) {
        chunk.has_position = true;
        chunk.x = at->x * 32 + int64_t(index % 32);
        chunk.z = at->z * 32 + int64_t(index / 32);
    }
    chunk.timestamp = c.timestamp;
    bool ok = region::loadable(c);
    chunk.compression = ok ? c.compression : 0;
    chunk.decodable = ok && region::decodable(c.compression);
    chunk.size = ok ? uint32_t(c.length - 1) : 0;
    chunk.status = ok ? STATUS_OK : STATUS_CORRUPT;
    *out = chunk;
    return true;
}

extern "C" struct buffer nbt_region_read(const nbt_region *region, uint32_t index)
{
    struct buffer b = {};
    try {
        work w;
        const unsigned char *form;
        size_t len;
        nbt_status status = chunk_form(*region, index, w, &form, &len);
        if (status != STATUS_OK) {
            errno = status;
            return b;
        }
        b.data = static_cast<unsigned char *>(malloc(len ? len : 1));
        if (!b.data) {
            errno = STATUS_NO_MEMORY;
            return b;
        }
        if (len)
            memcpy(b.data, form, len);
        b.len = b.cap = len;
    } catch (const std::bad_alloc &) {
        errno = STATUS_NO_MEMORY;
    }
    return b;
}

extern "C" nbt_node *nbt_region_parse(const nbt_region *region, uint32_t index)
{
    try {
        work w;
        const unsigned char *form;
        size_t len;
        nbt_status status = chunk_form(*region, index, w, &form, &len);
        if (status == STATUS_OK)
            return nbt_parse_limited(form, len, &region->limits);
        errno = status;
    } catch (const std::bad_alloc &) {
        errno = STATUS_NO_MEMORY;
    }
    return nullptr;
}

extern "C" nbt_status nbt_region_scan(const nbt_region *region, uint32_t index, nbt_scan_callback_t callback,
                                      void *aux)
{
    int saved = errno;
    nbt_status status;
    try {
        work w;
        const unsigned char *form;
        size_t len;
        status = chunk_form(*region, index, w, &form, &len);
        if (status == STATUS_OK)
            status = nbt_scan(form, len, &region->limits, callback, aux);
    } catch (const std::bad_alloc &) {
        status = STATUS_NO_MEMORY;
    }
    errno = saved;
    return status;
}

extern "C" nbt_status nbt_region_read_into(const nbt_region *region, uint32_t index, struct buffer *out)
{
    int saved = errno;
    nbt_status status;
    try {
        work w(*out);
        *out = {}; // the storage is w's until handed back
        const unsigned char *form = nullptr;
        size_t len = 0;
        status = chunk_form(*region, index, w, &form, &len);
        status = w.inflated.keep_as(out, status, form, len);
    } catch (const std::bad_alloc &) {
        status = STATUS_NO_MEMORY;
    }
    errno = saved;
    return status;
}
