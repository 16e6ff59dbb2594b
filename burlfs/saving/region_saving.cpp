// Saving a region's changed and removed chunks.
//
// INVARIANTS, true between any two steps of a save, whatever fails:
//
//   1. The file holds every chunk with its old bytes or its new ones, never
//      a mixture: no step writes into sectors that the header on disk, or
//      any header whose write was attempted (saved_state::attempted), may
//      point to.
//   2. A sector that any of those headers may point to stays held in the
//      sector map, so that no later save gives it to another chunk.
//   3. saved_state::header is the header the file is known to hold; a
//      chunk's entry differing from it and from every attempted header was
//      written by another program (check_table), and nothing more is
//      written into that file.
//   4. A chunk's change mark is cleared only after the header that points
//      to its new bytes is flushed (commit); until then the next save
//      writes it again.
//   5. An external chunk's own file is in place before any header points to
//      it, and removed only after the flushed header no longer does.
//
// STATES of one save (save_region_changes), and what a failure in each
// leaves on disk:
//
//   NOTED      note_state has the sector map and header of the first save
//              (with a write file, the region read whole as the image).
//              Failure: nothing written.
//   CHECKED    the table on disk is the one of invariant 3 (in place only).
//              Failure: region_changed_elsewhere, nothing written; the
//              caller diverts the saves (divert_region_saves).
//   PLACED     the changed chunks are encoded and given free sectors;
//              chunks that fail keep their old bytes and their mark, and
//              the others go on. Files of external chunks are replaced.
//   DATA       the chunks' bytes are written into their new sectors and
//              flushed. Failure: the sectors are released, the file cut back
//              to its old size; the header still points to the old bytes.
//   RECHECKED  the table is looked at again just before it is written.
//   HEADER     the new header is written and flushed. Failure: the header is
//              kept as attempted, every sector it names stays held, marks
//              stay, and the next save writes all again.
//   COMMITTED  marks cleared, old sectors released, files of external
//              chunks that left them removed.
//
// With a write file the same steps go into the image in memory, and HEADER
// replaces the write file whole with it (file_replace.h): the file holds the
// image of the last save or of this one, and a failure leaves the former.
#include "saving/region_saving.h"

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
#include "tree/chunk_reading.h"
#include "file_io.h"
#include "saving/external_saving.h"
#include "file_replace.h"
#include "state/mount_state.h"
#include "region_table.h"
#include "sector_map.h"
#include "tree/tree_edit.h"
#include "state/mount.h"

using bytes = std::vector<unsigned char>;

namespace {

// The chunks that another program changed in the file (entries that differ
// from the table this mount knows) and this mount did not: a copy of the
// region takes them as the file now holds them, since that program may have
// reused the sectors their old bytes were in. The mount serves them so from
// now on.
void take_their_chunks(mount &m, saved_state &s, const bytes &file)
{
    mounted_file &f = m.file();
    for (unsigned i = 0; i < region_chunk_count; i++) {
        region_chunk &c = f.chunks[i];
        size_t place = region::location_offset(i), time = region::timestamp_offset(i);
        if (chunk_changed(c) || c.removed ||
            (std::equal(file.begin() + long(place), file.begin() + long(place + 4), s.header.begin() + long(place)) &&
             std::equal(file.begin() + long(time), file.begin() + long(time + 4), s.header.begin() + long(time))))
            continue;
        if (c.present)
            s.sectors.release(uint32_t(c.offset / int64_t(region::sector_size)),
                              uint32_t(c.capacity / region::sector_size));
        drop_chunk_tree(m, c);
        c = region_chunk{};
        std::copy_n(file.begin() + long(place), 4, s.header.begin() + long(place));
        std::copy_n(file.begin() + long(time), 4, s.header.begin() + long(time));
        region::chunk_info info = region::inspect_chunk(file.data(), file.size(), i);
        if (info.state == region::chunk_state::empty)
            continue;
        // Whatever it is, its entry and bytes are kept; only a sound chunk
        // is shown.
        c.present = 1;
        c.offset = info.offset;
        c.capacity = info.capacity;
        c.timestamp = info.timestamp;
        c.compression = info.compression;
        c.length = uint64_t(std::max(info.length, 1));
        c.hidden = info.state != region::chunk_state::ok || !undecodable_reason(m, i, c).empty();
        if (info.state != region::chunk_state::bad_offset)
            s.sectors.hold(info.sector_number, info.sector_count);
    }
}

// The region file as it is now, for a copy, with the table this mount
// knows (but for take_their_chunks); 0, or the errno when it cannot be read
// (EIO when another program shrank it, so that no chunk is silently left
// out).
int read_image(mount &m, saved_state &s)
{
    mounted_file &f = m.file();
    bytes whole;
    if (int e = read_whole_file(f.fd, UINT64_MAX, whole))
        return e;
    if (whole.size() < size_t(f.size) || whole.size() < region::header_size)
        return EIO;
    take_their_chunks(m, s, whole);
    whole.resize(std::max(whole.size(), size_t(s.sectors.end()) * region::sector_size));
    std::copy(s.header.begin(), s.header.end(), whole.begin());
    s.image = std::move(whole);
    return 0;
}

// The state of the first save: the region as loaded. With a write file the
// image is the region file read whole (read_image).
int note_state(mount &m)
{
    mounted_file &f = m.file();
    if (f.saves)
        return 0;
    saved_state s{region::sector_map(uint32_t(region::sectors_for(size_t(f.size)))),
                  bytes(f.header.begin(), f.header.begin() + long(region::header_size)), {}, {}, false, false};
    for (const region_chunk &c : f.chunks)
        if (c.present)
            s.sectors.hold(uint32_t(c.offset / int64_t(region::sector_size)), uint32_t(c.capacity / region::sector_size));
    if (int e = f.save_elsewhere ? read_image(m, s) : 0)
        return e;
    f.saves = std::make_unique<saved_state>(std::move(s));
    return 0;
}

// Sectors past the end this mount knows of belong to whoever wrote them.
void hold_foreign_tail(mount &m, saved_state &s)
{
    mounted_file &f = m.file();
    struct stat st;
    if (fstat(f.save_fd, &st) != 0)
        return;
    uint32_t end = uint32_t(std::min<uint64_t>(region::sectors_for(size_t(st.st_size)), region::max_sector_number + 1));
    if (end > s.sectors.end())
        s.sectors.hold(s.sectors.end(), end - s.sectors.end());
}

// The file being saved: the region file itself, or the copy in memory that
// replaces the write file.
struct target {
    mounted_file &f;
    saved_state &s;

    int write_at(size_t offset, const bytes &data)
    {
        if (f.save_elsewhere) {
            if (s.image.size() < offset + data.size())
                s.image.resize(offset + data.size());
            std::copy(data.begin(), data.end(), s.image.begin() + long(offset));
            return 0;
        }
        return write_all_at(f.save_fd, data.data(), data.size(), off_t(offset));
    }

    int flush()
    {
        if (f.save_elsewhere)
            return replace_file(f.save_path, s.image.data(), s.image.size());
        return fsync(f.save_fd) == 0 ? 0 : errno;
    }

    void cut_to(size_t size)
    {
        if (f.save_elsewhere)
            s.image.resize(size);
        else if (ftruncate(f.save_fd, off_t(size)) != 0)
            syslog(LOG_WARNING, "Cannot cut the region file back to %zu bytes, %s", size, strerror(errno));
    }

    size_t size() const
    {
        if (f.save_elsewhere)
            return s.image.size();
        struct stat st;
        return fstat(f.save_fd, &st) == 0 ? size_t(st.st_size) : 0;
    }
};

// A changed chunk in the sectors found for it.
struct placed_chunk {
    unsigned index;
    region::location at;
    bytes stored;              // head, data and the padding to whole sectors
    bool leaves_file = false;  // it was external and is no longer
};

// The codec of a changed chunk: the one compression= names, else its own.
region::codec chosen_codec(mount &m, const region_chunk &c)
{
    return m.settings.compression.value_or(region::codec_of(c.compression));
}

bool encode(unsigned i, const region_chunk &c, region::codec codec, bytes &data, int &error)
{
    if (nbt_status status = region::encode_chunk(c.tree, codec, data); status != STATUS_OK) {
        syslog(LOG_ERR, "Failed to compress chunk %u, %s", i, nbt_error_to_string(status));
        error = status == STATUS_NO_MEMORY ? ENOMEM : EIO;
        return false;
    }
    return true;
}

bool fits_region(const bytes &data)
{
    return region::sectors_for(region::chunk_head_size + data.size()) <= region::max_chunk_sectors;
}

// Compresses chunk i and finds sectors for it; false, logged, when it
// cannot be stored (error says why). A chunk too big for a region entry
// is stored in a file of its own first, and its entry is the stub.
bool place_chunk(mount &m, unsigned i, region_chunk &c, saved_state &s, placed_chunk &out, int &error)
{
    syslog(LOG_DEBUG, "Chunk %u has been modified", i);
    region::codec codec = chosen_codec(m, c);
    bytes data;
    if (!encode(i, c, codec, data, error))
        return false;
    // The type of an external chunk is its stub's byte in the region, its
    // data are in its own file: no save can switch both at once. So a chunk
    // that stays external keeps its type, and its file is replaced whole.
    region::codec own = region::codec_of(c.compression);
    if (!fits_region(data) && region::is_external(c.compression) && codec != own) {
        if (!s.type_kept_logged)
            syslog(LOG_WARNING,
                   "Chunk %u stays in a file of its own and keeps its compression %s: the type of such a chunk "
                   "cannot change safely (the same for any other such chunk of this mount)",
                   i, region::codec_name(own));
        s.type_kept_logged = true;
        codec = own;
        if (!encode(i, c, codec, data, error))
            return false;
    }
    uint8_t compression = region::compression_byte(codec);
    if (!fits_region(data)) {
        if (int e = store_external(m, i, data)) {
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
void commit(mount &m, const placed_chunk &p, saved_state &s)
{
    mounted_file &f = m.file();
    region_chunk &c = f.chunks[p.index];
    s.sectors.release(uint32_t(c.offset / int64_t(region::sector_size)), uint32_t(c.capacity / region::sector_size));
    c.length = region::decode32(p.stored.data());
    c.compression = p.stored[region::length_field_size];
    c.offset = int64_t(p.at.sector) * int64_t(region::sector_size);
    c.capacity = uint64_t(p.at.count) * region::sector_size;
    c.modified = 0;
}

// A removed chunk's slot is empty now: its sectors are free, and only then
// its own file goes.
void commit_removal(mount &m, unsigned i, saved_state &s)
{
    mounted_file &f = m.file();
    region_chunk &c = f.chunks[i];
    s.sectors.release(uint32_t(c.offset / int64_t(region::sector_size)), uint32_t(c.capacity / region::sector_size));
    if (region::is_external(c.compression))
        drop_external(m, i);
    c = region_chunk{};
}

int failed(const char *step, int error)
{
    syslog(LOG_ERR, "Failed to save region file, %s: %s", step, strerror(error));
    return -error;
}

// 0 while the chunk table of the file saved in place is what this mount
// wrote there last; region_changed_elsewhere when another program changed
// it; the negated errno, logged, when it cannot be read.
int check_table(mount &m, const saved_state &s)
{
    mounted_file &f = m.file();
    bytes now(region::header_size);
    ssize_t got = read_all_at(f.save_fd, now.data(), now.size(), 0);
    if (got < 0 || size_t(got) < now.size())
        return failed("reading the header", got < 0 ? errno : EIO);
    // Entry by entry: a failed write may have left any of them new.
    for (size_t at = 0; at < region::header_size; at += 4) {
        auto entry_of = [&](const bytes &header) {
            return std::equal(now.begin() + long(at), now.begin() + long(at + 4), header.begin() + long(at));
        };
        if (!entry_of(s.header) && std::none_of(s.attempted.begin(), s.attempted.end(), entry_of))
            return region_changed_elsewhere;
    }
    return 0;
}

bool chunk_removed(const region_chunk &c) { return c.present && c.removed; }

} // namespace

bool region_changed(mount &m)
{
    mounted_file &f = m.file();
    return std::any_of(std::begin(f.chunks), std::end(f.chunks),
                       [](const region_chunk &c) { return chunk_changed(c) || chunk_removed(c); });
}

int divert_region_saves(mount &m, const std::string &path)
{
    mounted_file &f = m.file();
    if (int e = note_state(m))
        return failed("reading the region file", e);
    saved_state &s = *f.saves;
    if (!f.save_elsewhere) {
        // The file as it is now, with the changes of this mount.
        if (int e = read_image(m, s))
            return failed("reading the region file", e);
        f.save_elsewhere = 1;
    }
    // The external chunks it saved lie beside a file that is no longer its
    // own: they are saved anew from their trees.
    for (region_chunk &c : f.chunks)
        if (c.present && c.tree && region::is_external(c.compression))
            c.modified = 1;
    f.save_path = path;
    s.copied = false;
    return 0;
}

namespace {

// Encodes every changed chunk and gives each sectors that are free.
std::vector<placed_chunk> place_changed(mount &m, saved_state &s, int &chunk_error)
{
    mounted_file &f = m.file();
    std::vector<placed_chunk> placed;
    for (unsigned i = 0; i < region_chunk_count; i++) {
        region_chunk &c = f.chunks[i];
        placed_chunk p;
        if (chunk_changed(c) && place_chunk(m, i, c, s, p, chunk_error))
            placed.push_back(std::move(p));
    }
    return placed;
}

// First the chunks into free sectors, flushed; the header still points to
// the old bytes. A failure frees the sectors again and cuts what grew.
int write_chunks(mount &m, target &file, saved_state &s, const std::vector<placed_chunk> &placed)
{
    size_t old_size = file.size();
    int e = 0;
    for (const placed_chunk &p : placed)
        if (e == 0)
            e = file.write_at(size_t(p.at.sector) * region::sector_size, p.stored);
    if (e == 0 && !m.file().save_elsewhere)
        e = file.flush();
    if (e == 0)
        return 0;
    for (const placed_chunk &p : placed)
        s.sectors.release(p.at.sector, p.at.count);
    file.cut_to(old_size);
    return failed("writing chunk data", e);
}

// The header with the entries that point to the placed chunks, and those
// of the removed chunks, which are noted in removed, emptied.
bytes new_header(mount &m, const saved_state &s, const std::vector<placed_chunk> &placed,
                 std::vector<unsigned> &removed)
{
    mounted_file &f = m.file();
    bytes header = s.header;
    for (const placed_chunk &p : placed) {
        region::encode_location(header.data() + region::location_offset(p.index), p.at);
        int64_t when = f.chunks[p.index].timestamp;
        if (when >= 0 && when <= int64_t(UINT32_MAX))
            region::encode32(header.data() + region::timestamp_offset(p.index), uint32_t(when));
    }
    for (unsigned i = 0; i < region_chunk_count; i++)
        if (chunk_removed(f.chunks[i])) {
            region::encode_location(header.data() + region::location_offset(i), {0, 0});
            region::encode32(header.data() + region::timestamp_offset(i), 0);
            removed.push_back(i);
        }
    return header;
}

// Writes the header, flushed. After a failure the new sectors may be live:
// they stay held, whatever the header on disk says.
int write_header(mount &m, target &file, saved_state &s, bytes header)
{
    int e = file.write_at(0, header);
    if (e == 0)
        e = file.flush();
    if (e != 0) {
        if (m.file().save_elsewhere)
            std::copy(s.header.begin(), s.header.end(), s.image.begin());
        s.attempted.push_back(std::move(header));
        return failed("writing the header", e);
    }
    s.header = std::move(header);
    s.attempted.clear();
    s.copied = true;
    return 0;
}

// The chunks now live where the header says.
void commit_all(mount &m, saved_state &s, const std::vector<placed_chunk> &placed,
                const std::vector<unsigned> &removed)
{
    for (const placed_chunk &p : placed) {
        commit(m, p, s);
        if (p.leaves_file)
            drop_external(m, p.index);
    }
    for (unsigned i : removed)
        commit_removal(m, i, s);
}

} // namespace

int save_region_changes(mount &m)
{
    mounted_file &f = m.file();
    if (m.settings.read_only || (!f.save_elsewhere && f.save_fd < 0))
        return 0;
    bool first_copy = f.save_elsewhere && !(f.saves && f.saves->copied);
    if (!region_changed(m) && !first_copy)
        return 0;
    if (int e = note_state(m))
        return failed("reading the region file", e);
    saved_state &s = *f.saves;
    if (!f.save_elsewhere) {
        if (int e = check_table(m, s))
            return e;
        hold_foreign_tail(m, s);
    }
    target file{f, s};
    int chunk_error = first_copy ? copy_externals(m) : 0;
    std::vector<placed_chunk> placed = place_changed(m, s, chunk_error);
    if (int e = write_chunks(m, file, s, placed))
        return e;
    // Another program may have written the table meanwhile: it is looked
    // at again just before it is written. The sectors written are no
    // chunk's then, and stay held.
    if (!f.save_elsewhere)
        if (int changed = check_table(m, s))
            return changed;
    std::vector<unsigned> removed;
    if (int e = write_header(m, file, s, new_header(m, s, placed, removed)))
        return e;
    commit_all(m, s, placed, removed);
    return -chunk_error;
}
