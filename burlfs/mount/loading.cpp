// Loading the mounted file at start-up, an NBT file or a region file.
#include "mount/loading.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tree/chunk_reading.h"
#include "tree/region_loading.h"
#include "file_io.h"
#include "file_kind.h"
#include "file_replace.h"
#include "state/mount_state.h"
#include "saving/replaced_file.h"
#include "region_table.h"
#include "sector_map.h"
#include "state/mount.h"
#include "world_folder.h"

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
    if (load_region_table(m, f, err) != 0)
        return 1;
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

namespace {

// The path with links followed; empty (errno set) when there is none.
std::string resolved_path(const char *path)
{
    char *resolved = realpath(path, nullptr);
    std::string p = resolved ? resolved : "";
    free(resolved);
    return p;
}

} // namespace

int load_world(mount &m, const char *program, const char *path, const char *mount_point, FILE *err)
{
    m.world.dir = resolved_path(path);
    if (m.world.dir.empty()) {
        system_error(err, path);
        return 1;
    }
    // Listing the world would look into the mount itself, and wait for the
    // listing under way.
    std::error_code ignored;
    std::string point = std::filesystem::weakly_canonical(mount_point, ignored).string();
    if (point == m.world.dir || point.rfind(m.world.dir == "/" ? "/" : m.world.dir + "/", 0) == 0) {
        fprintf(err, "%s: Failed to mount %s, the mount point %s lies inside the world\n", program, path,
                mount_point);
        return 1;
    }
    std::vector<std::string> errors;
    world::folder_listing top = world::list_folder(m.world.dir, errors);
    if (!errors.empty()) {
        fprintf(err, "%s: Failed to mount %s, %s\n", program, path, errors.front().c_str());
        return 1;
    }
    m.world.listings.emplace("", std::move(top));
    // As in a region mount, one malloc arena serves every request thread.
    mallopt(M_ARENA_MAX, 1);
    set_root(m.file(), world_folder_record{""});
    return 0;
}
