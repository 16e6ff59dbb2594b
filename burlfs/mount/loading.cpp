// Loading the mounted file at start-up, an NBT file or a region file.
#include "mount/loading.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "tree/chunk_reading.h"
#include "file_io.h"
#include "file_kind.h"
#include "file_replace.h"
#include "state/mount_state.h"
#include "saving/replaced_file.h"
#include "region_table.h"
#include "sector_map.h"
#include "state/mount.h"

namespace {

void system_error(FILE *err, const char *prefix) { fprintf(err, "%s: %s\n", prefix, strerror(errno)); }

// Why input, an NBT file that did not load with status, is refused: the
// library's word, unless its first bytes show it is no NBT at all, with a
// hint where they are a region file's header (file_kind.h).
std::string load_failure(FILE *input, nbt_status status)
{
    unsigned char head[region::header_size];
    struct stat st;
    bool looked = status != STATUS_NO_MEMORY && status != STATUS_LIMIT && fseek(input, 0, SEEK_SET) == 0;
    size_t got = looked ? fread(head, 1, sizeof head, input) : 0;
    if (!looked || ferror(input))
        return nbt_error_to_string(status);
    uint64_t size = fstat(fileno(input), &st) == 0 ? uint64_t(st.st_size) : 0;
    std::string why = file_kind::not_nbt_reason(head, got, size, status, "mount it with -o region");
    return why.empty() ? nbt_error_to_string(status) : why;
}

// Checks the table entries and the head of chunk i; true when it may be
// used. A rejected chunk is reported on err.
bool accept_chunk(mount &m, unsigned i, FILE *err, bool &damaged)
{
    mounted_file &f = m.file();
    region::chunk_info c = region::locate_chunk(f.header, uint64_t(f.size), i);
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
bool layout_is_sound(mount &m, FILE *err)
{
    mounted_file &f = m.file();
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

// Whether the tree loaded in form can be served: its root must be a
// directory, and a read-write mount takes no file with bytes after its tree,
// which its save would drop. A refusal is told on err.
bool tree_is_servable(const mount &m, const char *program, const char *path, const nbt_node *tree,
                      const nbt_form &form, FILE *err)
{
    if (!is_directory_type(tree->type)) {
        fprintf(err, "%s: Failed to mount %s, its root is a %s, which cannot be a directory\n", program, path,
                nbt_type_to_string(tree->type));
        return false;
    }
    if (form.trailing == 0)
        return true;
    if (m.settings.read_only) {
        fputs(file_kind::trailing_warning(program, path, form.trailing).c_str(), err);
        return true;
    }
    fprintf(err,
            "%s: Failed to mount %s, it has %" PRIu64 " bytes after its NBT tree, which a save would lose; "
            "mount it read-only (-r) to read it\n",
            program, path, form.trailing);
    return false;
}

} // namespace

int load_region(mount &m, const char *path, FILE *err)
{
    mounted_file &f = m.file();
    f.region = true;
    bool in_place = !m.settings.read_only && !m.settings.write_file;
    f.fd = open(path, in_place ? O_RDWR : O_RDONLY);
    if (f.fd < 0) {
        system_error(err, path);
        return 1;
    }
    f.path = save_target(path);
    if (!m.settings.read_only) {
        if (m.settings.write_file) {
            // Only checked here: the file receives the region at the first save.
            if (!can_write_file(m.settings.write_file->c_str())) {
                system_error(err, m.settings.write_file->c_str());
                return 1;
            }
            f.save_path = save_target(m.settings.write_file->c_str());
            f.save_elsewhere = 1;
        } else {
            f.save_fd = f.fd;
            f.save_elsewhere = 0;
        }
    }
    off_t size = lseek(f.fd, 0, SEEK_END);
    if (size < 0) {
        system_error(err, "lseek");
        return 1;
    }
    // The file is read, never mapped: another program that shrinks it
    // makes a chunk unreadable, not the process die.
    if (size < off_t(region::header_size) || read_all_at(f.fd, f.header, sizeof f.header, 0) <
                                                 ssize_t(sizeof f.header)) {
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
        if (accept_chunk(m, i, err, damaged) || !damaged || m.settings.read_only)
            continue;
        fprintf(err, "Cannot continue in read-write mode\n");
        return 1;
    }
    if (!layout_is_sound(m, err) && !m.settings.read_only) {
        fprintf(err, "Cannot continue in read-write mode\n");
        return 1;
    }
    set_root(f, region_root_record{});
    syslog(LOG_DEBUG, "Region %s loaded successfully", path);
    return 0;
}

int load_nbt_file(mount &m, const char *program, const char *path, FILE *err)
{
    mounted_file &f = m.file();
    FILE *input = fopen(path, "rb");
    if (!input) {
        system_error(err, path);
        return 1;
    }
    // Only checked here: the file receives the tree at the first save.
    const char *target = m.settings.write_file ? m.settings.write_file->c_str() : path;
    if (!m.settings.read_only && !can_write_file(target)) {
        system_error(err, target);
        fclose(input);
        return 1;
    }
    nbt_form form = {};
    nbt_node *tree = nbt_parse_file_form(input, m.settings.byte_order, &m.settings.limits, &form);
    if (!tree) {
        std::string why = load_failure(input, nbt_status(errno));
        fclose(input);
        fprintf(err, "%s: Failed to mount %s, %s\n", program, path, why.c_str());
        return 1;
    }
    if (!tree_is_servable(m, program, path, tree, form, err)) {
        nbt_free(tree);
        fclose(input);
        return 1;
    }
    if (!m.settings.read_only) {
        f.save_path = save_target(target);
        if (!m.settings.write_file)
            note_mounted_file(f.watch, f.save_path, fileno(input));
    }
    fclose(input);
    // Saved in the form it came in, as the library read it.
    f.loaded_form = form;
    set_root(f, tree_record{tree});
    syslog(LOG_DEBUG, "NBT %s loaded successfully", path);
    return 0;
}
