#include <fuse.h>
#include <fuse_lowlevel.h>

#include <climits>
#include <cstdlib>

#include "fuse/fuse_adapter.h"

namespace {

// libfuse's exit statuses for a failed start, as its own main gives them.
enum failure { bad_arguments = 1, no_mount_point = 2, no_session = 3, not_mounted = 4, no_daemon = 5,
               no_signals = 6, loop_failed = 7 };

// Runs libfuse's loop as its own main would, but with the loop's defaults
// for what the command line did not set (libfuse's main hands the threaded
// loop a thread limit it never set, and says so in the log of every mount).
int loop(fuse *f, const fuse_cmdline_opts &opts)
{
    if (opts.singlethread)
        return fuse_loop(f);
    fuse_loop_config *config = fuse_loop_cfg_create();
    if (!config)
        return -1;
    fuse_loop_cfg_set_clone_fd(config, unsigned(opts.clone_fd));
    if (opts.max_idle_threads != UINT_MAX) // UINT_MAX: not given
        fuse_loop_cfg_set_idle_threads(config, opts.max_idle_threads);
    int result = fuse_loop_mt(f, config);
    fuse_loop_cfg_destroy(config);
    return result;
}

// Mounts, serves until unmounted, and unmounts.
int serve(fuse_args &args, const fuse_cmdline_opts &opts, mount &m)
{
    fuse *f = fuse_new(&args, &burlfs_operations(), sizeof(fuse_operations), &m);
    if (!f)
        return no_session;
    int result = 0;
    if (fuse_mount(f, opts.mountpoint) != 0) {
        result = not_mounted;
    } else {
        fuse_session *se = fuse_get_session(f);
        if (fuse_daemonize(opts.foreground) != 0) {
            result = no_daemon;
        } else if (fuse_set_signal_handlers(se) != 0) {
            result = no_signals;
        } else {
            result = loop(f, opts) != 0 ? loop_failed : 0;
            fuse_remove_signal_handlers(se);
        }
        fuse_unmount(f);
    }
    fuse_destroy(f);
    return result;
}

} // namespace

int run_fuse(mount &m, std::vector<std::string> args)
{
    std::vector<char *> pointers;
    for (auto &a : args)
        pointers.push_back(a.data());
    fuse_args parsed = FUSE_ARGS_INIT(int(pointers.size()), pointers.data());
    fuse_cmdline_opts opts{};
    int result = 0;
    if (fuse_parse_cmdline(&parsed, &opts) != 0)
        result = bad_arguments;
    else if (!opts.mountpoint)
        result = no_mount_point;
    else
        result = serve(parsed, opts, m);
    free(opts.mountpoint);
    fuse_opt_free_args(&parsed);
    return result;
}
