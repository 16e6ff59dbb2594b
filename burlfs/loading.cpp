// Loading the mounted file at start-up, an NBT file or a region file.
#include "loading.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mount_state.h"
#include "region_table.h"

namespace {

void system_error(FILE *err, const char *prefix) { fprintf(err, "%s: %s\n", prefix, strerror(errno)); }

// Whether two paths name one existing file.
bool same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Checks the table entries of chunk i; true when it may be used. A rejected
// chunk is reported on err.
bool accept_chunk(unsigned i, FILE *err, bool &damaged)
{
    region::chunk_info c = region::inspect_chunk(region_map, size_t(region_size), i);
    switch (c.state) {
    case region::chunk_state::empty:
        return false;
    case region::chunk_state::bad_offset:
        fprintf(err, "Chunk %u has invalid offset %ld that's out of file length\n", i, long(c.offset));
        damaged = true;
        return false;
    case region::chunk_state::bad_size:
        fprintf(err, "Chunk %u has invalid size %d\n", i, c.length);
        damaged = true;
        return false;
    case region::chunk_state::ok:
        break;
    }
    // A length of 0 leaves no room even for the compression byte.
    if (c.length == 0) {
        fprintf(err, "Chunk %u has invalid size %d\n", i, c.length);
        damaged = true;
        return false;
    }
    if (c.compression != 1 && c.compression != 2) {
        fprintf(err, "Chunk %u has unsupported compression type %hhu\n", i, c.compression);
        damaged = true;
        return false;
    }
    region_chunk &chunk = region_chunks[i];
    chunk.offset = c.offset;
    chunk.capacity = c.capacity;
    chunk.timestamp = c.timestamp;
    chunk.data = c.data;
    chunk.length = uint64_t(c.length);
    chunk.tree = nullptr;
    chunk.load_error = 0;
    chunk.modified = 0;
    return true;
}

} // namespace

int load_region(const char *path, FILE *err)
{
    bool in_place = !settings.read_only && !settings.write_file;
    int fd = open(path, in_place ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        system_error(err, path);
        return 1;
    }
    if (!settings.read_only) {
        if (settings.write_file) {
            save_fd = open(settings.write_file->c_str(), O_WRONLY | O_CREAT, 0666);
            if (save_fd < 0) {
                system_error(err, settings.write_file->c_str());
                close(fd);
                return 1;
            }
            save_elsewhere = 1;
        } else {
            save_fd = fd;
            save_elsewhere = 0;
        }
    }
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0) {
        system_error(err, "lseek");
        return 1;
    }
    if (size < off_t(region::header_size)) {
        fprintf(err, "File is too small to be a valid region file\n");
        return 1;
    }
    region_size = size;
    lseek(fd, 0, SEEK_SET);
    void *map = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        system_error(err, "mmap");
        return 1;
    }
    region_map = static_cast<const unsigned char *>(map);
    for (unsigned i = 0; i < region_chunk_count; i++) {
        bool damaged = false;
        if (accept_chunk(i, err, damaged) || !damaged || settings.read_only)
            continue;
        fprintf(err, "Cannot continue in read-write mode\n");
        return 1;
    }
    set_root(REGION_ROOT_NODE, nullptr);
    if (fd != save_fd)
        close(fd);
    syslog(LOG_DEBUG, "Region %s loaded successfully", path);
    return 0;
}

int load_nbt_file(const char *program, const char *path, FILE *err)
{
    const char *write_file = settings.write_file ? settings.write_file->c_str() : nullptr;
    // A write file that is the mounted file itself would be emptied before
    // it is read: save into the input stream instead.
    bool in_place = !settings.read_only && (!write_file || same_file(path, write_file));
    FILE *input = fopen(path, in_place ? "r+b" : "rb");
    if (!input) {
        system_error(err, path);
        return 1;
    }
    if (!settings.read_only) {
        if (in_place) {
            save_file = input;
        } else if (!(save_file = fopen(write_file, "wb"))) {
            system_error(err, write_file);
            fclose(input);
            return 1;
        }
    }
    nbt_node *tree = nbt_parse_file_limited(input, &settings.limits);
    if (!tree) {
        fprintf(err, "%s: Failed to mount %s, %s\n", program, path, nbt_error_to_string(nbt_status(errno)));
        if (save_file != input && save_file)
            fclose(save_file);
        fclose(input);
        save_file = nullptr;
        return 1;
    }
    set_root(TREE_NODE, tree);
    if (input != save_file)
        fclose(input);
    syslog(LOG_DEBUG, "NBT %s loaded successfully", path);
    return 0;
}
