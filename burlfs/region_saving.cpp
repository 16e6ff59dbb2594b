#include "region_saving.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "chunk_reading.h"
#include "file_replace.h"
#include "mount_state.h"
#include "region_table.h"
#include "sector_map.h"

namespace {

using bytes = std::vector<unsigned char>;

// What the saves of this mount have noted: the sectors in use, the header as
// the file now holds it, and with a write file the whole file as saved.
struct saved_state {
    region::sector_map sectors;
    bytes header;
    bytes image;
    bool copied = false; // the write file holds the image
};

std::optional<saved_state> state;

// The state of the first save: the region as loaded. With a write file the
// image is the region file read whole; 0, or the errno when it cannot be
// (another program shrank it), so that no chunk is silently left out.
int note_state()
{
    if (state)
        return 0;
    saved_state s{region::sector_map(uint32_t(region::sectors_for(size_t(region_size)))),
                  bytes(region_header, region_header + region::header_size), {}, false};
    for (const region_chunk &c : region_chunks)
        if (c.present)
            s.sectors.hold(uint32_t(c.offset / int64_t(region::sector_size)), uint32_t(c.capacity / region::sector_size));
    if (save_elsewhere) {
        s.image.resize(size_t(region_size));
        ssize_t got = read_at(region_fd, s.image.data(), s.image.size(), 0);
        if (got < 0)
            return errno;
        if (size_t(got) < s.image.size())
            return EIO;
        std::copy(s.header.begin(), s.header.end(), s.image.begin());
    }
    state.emplace(std::move(s));
    return 0;
}

// The file being saved: the region file itself, or the copy in memory that
// replaces the write file.
struct target {
    saved_state &s;

    int write_at(size_t offset, const bytes &data)
    {
        if (save_elsewhere) {
            if (s.image.size() < offset + data.size())
                s.image.resize(offset + data.size());
            std::copy(data.begin(), data.end(), s.image.begin() + long(offset));
            return 0;
        }
        return write_all_at(save_fd, data.data(), data.size(), off_t(offset));
    }

    int flush()
    {
        if (save_elsewhere)
            return replace_file(save_path, s.image.data(), s.image.size());
        return fsync(save_fd) == 0 ? 0 : errno;
    }

    void cut_to(size_t size)
    {
        if (save_elsewhere)
            s.image.resize(size);
        else if (ftruncate(save_fd, off_t(size)) != 0)
            syslog(LOG_WARNING, "Cannot cut the region file back to %zu bytes, %s", size, strerror(errno));
    }

    size_t size() const
    {
        if (save_elsewhere)
            return s.image.size();
        struct stat st;
        return fstat(save_fd, &st) == 0 ? size_t(st.st_size) : 0;
    }
};

struct buffer_data {
    void operator()(unsigned char *p) const noexcept { free(p); }
};

// A changed chunk in the sectors found for it.
struct placed_chunk {
    unsigned index;
    region::location at;
    bytes stored; // head, data and the padding to whole sectors
};

uint8_t method_byte(nbt_compression method)
{
    return method == COMPRESSION_GZIP ? region::compression_gzip : region::compression_zlib;
}

// Compresses chunk i and finds sectors for it; false, logged, when it
// cannot be stored (errno_out says why).
bool place_chunk(unsigned i, region_chunk &c, saved_state &s, placed_chunk &out, int &error)
{
    syslog(LOG_DEBUG, "Chunk %u has been modified", i);
    nbt_compression method = settings.compression >= 0                  ? nbt_compression(settings.compression)
                             : c.compression == region::compression_gzip ? COMPRESSION_GZIP
                                                                     : COMPRESSION_ZLIB;
    struct buffer b = nbt_dump_compressed(c.tree, method);
    std::unique_ptr<unsigned char, buffer_data> data(b.data);
    if (!data) {
        nbt_status status = nbt_status(errno);
        syslog(LOG_ERR, "Failed to compress chunk %u, %s", i, nbt_error_to_string(status));
        error = status == STATUS_NO_MEMORY ? ENOMEM : EIO;
        return false;
    }
    size_t needed = region::chunk_head_size + b.len;
    size_t count = region::sectors_for(needed);
    if (count > region::max_chunk_sectors) {
        syslog(LOG_ERR, "Chunk %u is too big to store, need %zu bytes but at most %zu bytes fit in a region file", i,
               needed, region::max_chunk_sectors * region::sector_size);
        error = EFBIG;
        return false;
    }
    uint32_t first = s.sectors.allocate(uint32_t(count));
    if (first == 0) {
        syslog(LOG_ERR, "Chunk %u cannot be stored, the region file has no sector number left", i);
        error = EFBIG;
        return false;
    }
    out.index = i;
    out.at = {first, uint8_t(count)};
    out.stored.assign(count * region::sector_size, 0);
    unsigned char head[region::chunk_head_size];
    region::encode_chunk_head(head, b.len, method_byte(method));
    std::copy(head, head + sizeof head, out.stored.begin());
    std::copy(data.get(), data.get() + b.len, out.stored.begin() + long(sizeof head));
    return true;
}

// The chunk now lives in its new sectors; its old ones are free.
void commit(const placed_chunk &p, saved_state &s)
{
    region_chunk &c = region_chunks[p.index];
    s.sectors.release(uint32_t(c.offset / int64_t(region::sector_size)), uint32_t(c.capacity / region::sector_size));
    c.length = region::decode32(p.stored.data());
    c.compression = p.stored[region::length_field_size];
    c.offset = int64_t(p.at.sector) * int64_t(region::sector_size);
    c.capacity = uint64_t(p.at.count) * region::sector_size;
    c.modified = 0;
}

int failed(const char *step, int error)
{
    syslog(LOG_ERR, "Failed to save region file, %s: %s", step, strerror(error));
    return -error;
}

} // namespace

int save_region_changes()
{
    if (settings.read_only || (!save_elsewhere && save_fd < 0))
        return 0;
    bool changed = std::any_of(std::begin(region_chunks), std::end(region_chunks),
                               [](const region_chunk &c) { return c.present && c.modified && c.tree; });
    bool first_copy = save_elsewhere && !(state && state->copied);
    if (!changed && !first_copy)
        return 0;
    if (int e = note_state())
        return failed("reading the region file", e);
    saved_state &s = *state;
    target file{s};
    int chunk_error = 0;
    std::vector<placed_chunk> placed;
    for (unsigned i = 0; i < region_chunk_count; i++) {
        region_chunk &c = region_chunks[i];
        placed_chunk p;
        if (c.present && c.modified && c.tree && place_chunk(i, c, s, p, chunk_error))
            placed.push_back(std::move(p));
    }
    // First the chunks into free sectors, flushed; the header still points
    // to the old bytes.
    size_t old_size = file.size();
    int e = 0;
    for (const placed_chunk &p : placed)
        if (e == 0)
            e = file.write_at(size_t(p.at.sector) * region::sector_size, p.stored);
    if (e == 0 && !save_elsewhere)
        e = file.flush();
    if (e != 0) {
        for (const placed_chunk &p : placed)
            s.sectors.release(p.at.sector, p.at.count);
        file.cut_to(old_size);
        return failed("writing chunk data", e);
    }
    // Then the entries that point to them, flushed.
    bytes header = s.header;
    for (const placed_chunk &p : placed) {
        region::encode_location(header.data() + region::location_offset(p.index), p.at);
        int64_t when = region_chunks[p.index].timestamp;
        if (when >= 0 && when <= int64_t(UINT32_MAX))
            region::encode32(header.data() + region::timestamp_offset(p.index), uint32_t(when));
    }
    e = file.write_at(0, header);
    if (e == 0)
        e = file.flush();
    if (e != 0) {
        // The new sectors may be live now: they stay held, whatever the
        // header on disk says.
        if (save_elsewhere)
            std::copy(s.header.begin(), s.header.end(), s.image.begin());
        return failed("writing the header", e);
    }
    s.header = std::move(header);
    s.copied = true;
    for (const placed_chunk &p : placed)
        commit(p, s);
    return -chunk_error;
}

void forget_region_saves() noexcept { state.reset(); }
