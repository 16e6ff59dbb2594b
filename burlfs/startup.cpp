#include "startup.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "command_line.h"
#include "file_replace.h"
#include "fuse_table.h"
#include "mount_state.h"
#include "region_loading.h"
#include "saving.h"

namespace {

void system_error(FILE *err, const char *prefix) { fprintf(err, "%s: %s\n", prefix, strerror(errno)); }

} // namespace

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
    nbt_node *tree = nbt_parse_file(input);
    fclose(input);
    if (!tree) {
        fprintf(err, "%s: Failed to mount %s, %s\n", program, path, nbt_error_to_string(nbt_status(errno)));
        return 1;
    }
    if (!settings.read_only)
        save_path = save_target(target);
    loaded_compression = first == 0x1f ? COMPRESSION_GZIP : COMPRESSION_ZLIB;
    root_node = fs_node{};
    root_node.self = &root_node;
    root_node.kind = TREE_NODE;
    root_node.node = tree;
    syslog(LOG_DEBUG, "NBT %s loaded successfully", path);
    return 0;
}

namespace {

int run(int argc, char **argv)
{
    command_line cl;
    if (int status = scan_command_line(argc, argv, cl, stdout, stderr); status >= 0)
        return status;
    settings = cl.settings;
    openlog("burlfs", LOG_PID | (cl.log_to_stderr ? LOG_PERROR : 0), LOG_DAEMON);
    settings.mount_uid = getuid();
    settings.mount_gid = getgid();
    int loaded = settings.region_mode ? load_region(cl.nbt_file.c_str(), stderr)
                                      : load_nbt_file(argv[0], cl.nbt_file.c_str(), stderr);
    if (loaded != 0) {
        release_mount();
        return loaded;
    }
    std::vector<std::string> args = fuse_argument_vector(cl);
    std::vector<char *> pointers;
    for (auto &a : args)
        pointers.push_back(a.data());
    const fuse_operations &ops = burlfs_operations();
    int result = fuse_main_real(int(pointers.size()), pointers.data(), &ops, sizeof ops, nullptr);
    // destroy runs only when the kernel took the mount; release what is left.
    release_mount();
    return save_failed ? 1 : result;
}

} // namespace

int burlfs_main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "malloc: %s\n", strerror(ENOMEM));
        return 1;
    }
}
