// Loading the mounted file at start-up, an NBT file or a region file.
#include "loading.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_kind.h"
#include "file_replace.h"
#include "mount_state.h"
#include "replaced_file.h"
#include "region_table.h"

namespace {

void system_error(FILE *err, const char *prefix) { fprintf(err, "%s: %s\n", prefix, strerror(errno)); }

// Why input, an NBT file that did not load with status, is refused: the
// library's word, unless its first bytes show it is no NBT at all, with a
// hint where they are a region file's header.
std::string load_failure(FILE *input, nbt_status status)
{
    unsigned char head[region::header_size];
    struct stat st;
    bool looked = status != STATUS_NO_MEMORY && status != STATUS_LIMIT && fseek(input, 0, SEEK_SET) == 0;
    size_t got = looked ? fread(head, 1, sizeof head, input) : 0;
    if (!looked || ferror(input) || file_kind::starts_like_nbt(head, got))
        return nbt_error_to_string(status);
    std::string why = file_kind::not_nbt;
    if (fstat(fileno(input), &st) == 0 && file_kind::looks_like_region(head, got, uint64_t(st.st_size)))
        why += "; it looks like a region file: mount it with -o region";
    return why;
}

// Checks the table entries of chunk i; true when it may be used. A rejected
// chunk is reported on err.
bool accept_chunk(unsigned i, FILE *err, bool &damaged)
{
    region::chunk_info c = region::inspect_chunk(region_map, size_t(region_size), i);
    if (!region::loadable(c)) {
        std::string message = region::rejection_message(i, c);
        fputs(message.c_str(), err);
        damaged = !message.empty();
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

// Closes the region file unless it became the file saves write to (on an
// error return release_mount() closes that one).
struct load_fd {
    int fd;
    ~load_fd()
    {
        if (fd >= 0 && fd != save_fd)
            close(fd);
    }
};

} // namespace

int load_region(const char *path, FILE *err)
{
    bool in_place = !settings.read_only && !settings.write_file;
    int fd = open(path, in_place ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        system_error(err, path);
        return 1;
    }
    load_fd closer{fd};
    if (!settings.read_only) {
        if (settings.write_file) {
            // Only checked here: the file receives the region at the first save.
            if (!can_write_file(settings.write_file->c_str())) {
                system_error(err, settings.write_file->c_str());
                return 1;
            }
            save_path = save_target(settings.write_file->c_str());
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
    syslog(LOG_DEBUG, "Region %s loaded successfully", path);
    return 0;
}

int load_nbt_file(const char *program, const char *path, FILE *err)
{
    FILE *input = fopen(path, "rb");
    if (!input) {
        system_error(err, path);
        return 1;
    }
    // Only checked here: the file receives the tree at the first save.
    const char *target = settings.write_file ? settings.write_file->c_str() : path;
    if (!settings.read_only && !can_write_file(target)) {
        system_error(err, target);
        fclose(input);
        return 1;
    }
    int first = getc(input);
    ungetc(first, input);
    nbt_node *tree = nbt_parse_file_limited(input, &settings.limits);
    if (!tree) {
        std::string why = load_failure(input, nbt_status(errno));
        fclose(input);
        fprintf(err, "%s: Failed to mount %s, %s\n", program, path, why.c_str());
        return 1;
    }
    if (!is_directory_type(tree->type)) {
        fprintf(err, "%s: Failed to mount %s, its root is a %s, which cannot be a directory\n", program, path,
                nbt_type_to_string(tree->type));
        nbt_free(tree);
        fclose(input);
        return 1;
    }
    if (!settings.read_only) {
        save_path = save_target(target);
        if (!settings.write_file)
            note_mounted_file(save_path, fileno(input));
    }
    fclose(input);
    // A zlib stream starts with method 8 in its low bits; an uncompressed
    // file is saved with gzip, there being no uncompressed writer.
    loaded_compression = first != 0x1f && (first & 0x0f) == 8 ? COMPRESSION_ZLIB : COMPRESSION_GZIP;
    set_root(TREE_NODE, tree);
    syslog(LOG_DEBUG, "NBT %s loaded successfully", path);
    return 0;
}
