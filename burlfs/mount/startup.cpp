#include "mount/startup.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "tree/chunk_reading.h"
#include "mount/command_line.h"
#include "mount/file_lock.h"
#include "fuse/fuse_adapter.h"
#include "state/mount_state.h"
#include "mount/loading.h"
#include "state/mount_status.h"
#include "file_replace.h"
#include "saving/replaced_file.h"
#include "saving/stale_temporaries.h"
#include "state/mount.h"

namespace {

// A save writes each file through a temporary file beside it; after a kill
// it stays there. This mount holds the one-writer lock of the file, so no
// other mount is saving it: those whose process has ended are removed.
void remove_stale_temporaries_of_saves(mount &m)
{
    mounted_file &f = m.file();
    const std::string &saved = f.region && !f.save_elsewhere ? f.path : f.save_path;
    if (!m.settings.read_only && !saved.empty())
        remove_stale_temporaries_beside(f.region, saved);
}

// Mounts and serves the file of cl with the mount m made for it.
int serve(mount &m, const command_line &cl, char **argv)
{
    mounted_file &f = m.file();
    if (prepare_record_directory(argv[0], cl.nbt_file, stderr) != 0)
        return 1;
    if (claim_mounted_file(argv[0], cl, stderr) != 0)
        return 1;
    // burlfs -u names the file the save writes.
    bool writes_elsewhere = !cl.settings.read_only && cl.settings.write_file;
    note_mount(m.report, writes_elsewhere ? *cl.settings.write_file : cl.nbt_file, cl.mount_point);
    const char *file = cl.nbt_file.c_str();
    int loaded = m.settings.world_mode    ? load_world(m, argv[0], file, cl.mount_point.c_str(), stderr)
                 : m.settings.region_mode ? load_region(m, file, stderr)
                                          : load_nbt_file(m, argv[0], file, stderr);
    if (loaded != 0)
        return loaded;
    // A region saved in place is written through the descriptor it was
    // loaded from; a save checks that its name still leads there.
    if (f.region && f.save_fd >= 0 && !f.save_elsewhere)
        note_mounted_file(f.watch, save_target(cl.nbt_file.c_str()), f.save_fd);
    remove_stale_temporaries_of_saves(m);
    int result = run_fuse(m, fuse_argument_vector(cl));
    return m.save_failed ? 1 : result;
}

int run(int argc, char **argv)
{
    command_line cl;
    if (int status = scan_command_line(argc, argv, cl, stdout, stderr); status >= 0)
        return status;
    openlog("burlfs", LOG_PID | (cl.log_to_stderr ? LOG_PERROR : 0), LOG_DAEMON);
    cl.settings.mount_uid = getuid();
    cl.settings.mount_gid = getgid();
    // The mount lives until its outcome is recorded; destroy runs only when
    // the kernel took the mount, and the mount's end releases what is left.
    auto m = std::make_unique<mount>(cl.settings);
    int status = serve(*m, cl, argv);
    return report_exit(m->report, m->settings.read_only, status);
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
