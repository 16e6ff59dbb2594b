#include "startup.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "command_line.h"
#include "file_lock.h"
#include "fuse_table.h"
#include "mount_state.h"
#include "loading.h"
#include "mount_status.h"
#include "file_replace.h"
#include "replaced_file.h"

namespace {

int run(int argc, char **argv)
{
    command_line cl;
    if (int status = scan_command_line(argc, argv, cl, stdout, stderr); status >= 0)
        return status;
    openlog("burlfs", LOG_PID | (cl.log_to_stderr ? LOG_PERROR : 0), LOG_DAEMON);
    cl.settings.mount_uid = getuid();
    cl.settings.mount_gid = getgid();
    set_up_mount(cl.settings);
    if (claim_mounted_file(argv[0], cl, stderr) != 0)
        return 1;
    note_mount(cl.nbt_file, cl.mount_point);
    int loaded = settings.region_mode ? load_region(cl.nbt_file.c_str(), stderr)
                                      : load_nbt_file(argv[0], cl.nbt_file.c_str(), stderr);
    if (loaded != 0) {
        release_mount();
        return loaded;
    }
    // A region saved in place is written through the descriptor it was
    // loaded from; a save checks that its name still leads there.
    if (settings.region_mode && save_fd >= 0 && !save_elsewhere)
        note_mounted_file(save_target(cl.nbt_file.c_str()), save_fd);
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
