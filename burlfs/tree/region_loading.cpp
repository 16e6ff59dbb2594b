// Reading a region file's tables at its load (region_loading.h).
#include "tree/region_loading.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "file_io.h"
#include "region_table.h"
#include "sector_map.h"
#include "state/mount.h"
#include "tree/chunk_reading.h"

namespace {

// Checks the table entries and the head of chunk i; true when it may be
// used. A rejected chunk is reported on err.
bool accept_chunk(mount &m, mounted_file &f, unsigned i, FILE *err, bool &damaged)
{
    region::chunk_info c = region::locate_chunk(f.header.data(), uint64_t(f.size), i);
    unsigned char head[region::chunk_head_size];
    ssize_t got = 0;
    if (c.state == region::chunk_state::ok && (got = read_all_at(f.fd, head, sizeof head, off_t(c.offset))) < 0) {
        fprintf(err, "Chunk %u cannot be read, %s\n", i, strerror(errno));
        damaged = true;
        return false;
    }
    region::judge_head(c, uint64_t(f.size), head, size_t(got));
    // A chunk that runs past its sectors can be read, but a save would copy
    // it over its neighbour: a read-only mount alone serves it.
    std::string message = region::rejection_message(i, c);
    fputs(message.c_str(), err);
    damaged = !message.empty();
    if (!region::loadable(c) || (c.state == region::chunk_state::overrun && !m.settings.read_only))
        return false;
    region_chunk &chunk = f.chunks[i];
    chunk.offset = c.offset;
    chunk.capacity = c.capacity;
    chunk.timestamp = c.timestamp;
    chunk.present = 1;
    chunk.compression = c.compression;
    chunk.length = uint64_t(c.length);
    chunk.tree = nullptr;
    chunk.load_error = 0;
    chunk.modified = 0;
    // Such a chunk is no damage: left out of the root, its bytes are kept.
    std::string why = undecodable_reason(m, i, chunk);
    chunk.hidden = !why.empty();
    if (chunk.hidden)
        fprintf(err, "Chunk %u cannot be decoded, %s\n", i, why.c_str());
    return true;
}

// Reports the chunks that lie in the header or share sectors: saving one
// would overwrite the other. A read-only mount still serves them.
bool layout_is_sound(const mounted_file &f, FILE *err)
{
    std::vector<std::pair<unsigned, region::location>> chunks;
    for (unsigned i = 0; i < region_chunk_count; i++) {
        const region_chunk &c = f.chunks[i];
        if (c.present)
            chunks.push_back({i, {uint32_t(c.offset / int64_t(region::sector_size)),
                                  uint8_t(c.capacity / region::sector_size)}});
    }
    auto clashes = region::find_clashes(chunks, uint32_t(region::sectors_for(size_t(f.size))));
    for (const region::sector_clash &c : clashes)
        fputs(region::clash_message(c).c_str(), err);
    return clashes.empty();
}

} // namespace

int load_region_table(mount &m, mounted_file &f, FILE *err)
{
    off_t size = lseek(f.fd, 0, SEEK_END);
    if (size < 0) {
        fprintf(err, "lseek: %s\n", strerror(errno));
        return 1;
    }
    // The file is read, never mapped: another program that shrinks it
    // makes a chunk unreadable, not the process die.
    f.chunks.assign(region_chunk_count, region_chunk{});
    f.header.assign(2 * region::sector_size, 0);
    if (size < off_t(region::header_size) || read_all_at(f.fd, f.header.data(), f.header.size(), 0) <
                                                 ssize_t(f.header.size())) {
        fprintf(err, "File is too small to be a valid region file\n");
        return 1;
    }
    f.size = size;
    // Chunks are loaded and released by whichever request thread comes, one
    // at a time (every request holds one lock): with one malloc arena for
    // all of them, the memory of a released tree serves the next load on any
    // thread, where an arena per thread would keep it from the others.
    mallopt(M_ARENA_MAX, 1);
    for (unsigned i = 0; i < region_chunk_count; i++) {
        bool damaged = false;
        if (accept_chunk(m, f, i, err, damaged) || !damaged || m.settings.read_only)
            continue;
        fprintf(err, "Cannot continue in read-write mode\n");
        return 1;
    }
    if (!layout_is_sound(f, err) && !m.settings.read_only) {
        fprintf(err, "Cannot continue in read-write mode\n");
        return 1;
    }
    set_root(f, region_root_record{});
    return 0;
}
