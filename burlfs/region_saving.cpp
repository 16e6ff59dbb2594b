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

#include "chunk_codec.h"
#include "file_io.h"
#include "external_saving.h"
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
        ssize_t got = read_all_at(region_fd, s.image.data(), s.image.size(), 0);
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

// A changed chunk in the sectors found for it.
struct placed_chunk {
    unsigned index;
    region::location at;
    bytes stored;              // head, data and the padding to whole sectors
    bool leaves_file = false;  // it was external and is no longer
};

region::codec chosen_codec(const region_chunk &c)
{
    switch (settings.compression) {
    case COMPRESSION_GZIP: return region::codec::gzip;
    case COMPRESSION_ZLIB: return region::codec::zlib;
    case compression_none: return region::codec::none;
    case compression_lz4: return region::codec::lz4;
    default: return region::codec_of(c.compression);
    }
}

// Compresses chunk i and finds sectors for it; false, logged, when it
// cannot be stored (error says why). A chunk too big for a region entry
// is stored in a file of its own first, and its entry is the stub.
bool place_chunk(unsigned i, region_chunk &c, saved_state &s, placed_chunk &out, int &error)
{
    syslog(LOG_DEBUG, "Chunk %u has been modified", i);
    region::codec codec = chosen_codec(c);
    bytes data;
    if (nbt_status status = region::encode_chunk(c.tree, codec, data); status != STATUS_OK) {
        syslog(LOG_ERR, "Failed to compress chunk %u, %s", i, nbt_error_to_string(status));
        error = status == STATUS_NO_MEMORY ? ENOMEM : EIO;
        return false;
    }
    uint8_t compression = region::compression_byte(codec);
    if (region::sectors_for(region::chunk_head_size + data.size()) > region::max_chunk_sectors) {
        if (int e = store_external(i, data)) {
            error = e;
            return false;
        }
        data.clear();
        compression |= region::external_flag;
    }
    size_t count = region::sectors_for(region::chunk_head_size + data.size());
    uint32_t first = s.sectors.allocate(uint32_t(count));
    if (first == 0) {
        syslog(LOG_ERR, "Chunk %u cannot be stored, the region file has no sector number left", i);
        error = EFBIG;
        return false;
    }
    out.index = i;
    out.at = {first, uint8_t(count)};
    out.stored.assign(count * region::sector_size, 0);
    out.leaves_file = region::is_external(c.compression) && !region::is_external(compression);
    unsigned char head[region::chunk_head_size];
    region::encode_chunk_head(head, data.size(), compression);
    std::copy(head, head + sizeof head, out.stored.begin());
    std::copy(data.begin(), data.end(), out.stored.begin() + long(sizeof head));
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

bool region_changed() { return std::any_of(std::begin(region_chunks), std::end(region_chunks), chunk_changed); }

int save_region_changes()
{
    if (settings.read_only || (!save_elsewhere && save_fd < 0))
        return 0;
    bool first_copy = save_elsewhere && !(state && state->copied);
    if (!region_changed() && !first_copy)
        return 0;
    if (int e = note_state())
        return failed("reading the region file", e);
    saved_state &s = *state;
    target file{s};
    int chunk_error = first_copy ? copy_externals() : 0;
    std::vector<placed_chunk> placed;
    for (unsigned i = 0; i < region_chunk_count; i++) {
        region_chunk &c = region_chunks[i];
        placed_chunk p;
        if (chunk_changed(c) && place_chunk(i, c, s, p, chunk_error))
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
    for (const placed_chunk &p : placed) {
        commit(p, s);
        if (p.leaves_file)
            drop_external(p.index);
    }
    return -chunk_error;
}

void forget_region_saves() noexcept { state.reset(); }
