#include "fuse/fuse_adapter.h"

#include <fuse.h>
#include <fuse_lowlevel.h>
#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "state/mount.h"
#include "operations/operations.h"

namespace {

// The mount whose save at unmount is under way, for the log (below); the
// one object outside the mount, since the log has no other way to it.
mount *saving_mount = nullptr;

// The mount libfuse was handed as its private data.
mount &served() { return *static_cast<mount *>(fuse_get_context()->private_data); }

// Runs f on the served mount under its lock; no exception leaves it.
template <class F> int guarded(F f) noexcept
{
    return answer([&] {
        mount &m = served();
        std::lock_guard<std::mutex> lock(m.lock);
        return f(m);
    });
}

// Lists through libfuse's filler; the offset is always 0, so libfuse takes
// the whole listing at once.
int readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, fuse_file_info *fi, fuse_readdir_flags) noexcept
{
    auto add = [&](const char *name) { filler(buf, name, nullptr, 0, fuse_fill_dir_flags(0)); };
    return guarded([&](mount &m) { return nbt_readdir(m, path, entry_sink(add), fi->fh); });
}

// On a read-only mount nothing changes: the kernel keeps contents and
// listings across opens.
int open(const char *path, fuse_file_info *fi) noexcept
{
    return guarded([&](mount &m) {
        int result = nbt_open(m, path, fi->flags, fi->fh);
        fi->keep_cache = result == 0 && m.settings.read_only;
        fi->cache_readdir = fi->keep_cache;
        return result;
    });
}

int create(const char *path, mode_t mode, fuse_file_info *fi) noexcept
{
    return guarded([&](mount &m) { return nbt_create(m, path, mode, fi->fh); });
}

// RENAME_NOREPLACE is answered here (mv asks for it first); swapping two
// names has no meaning for positional list items and is refused.
int rename(const char *from, const char *to, unsigned flags) noexcept
{
    if (flags & ~unsigned(RENAME_NOREPLACE))
        return -EINVAL;
    return guarded([&](mount &m) {
        struct stat st;
        if ((flags & RENAME_NOREPLACE) && nbt_getattr(m, to, &st) == 0)
            return -EEXIST;
        return nbt_rename(m, from, to);
    });
}

int release(const char *, fuse_file_info *fi) noexcept
{
    return guarded([&](mount &m) { return nbt_release(m, fi->fh); });
}

// What init returns becomes the private data of every later call.
void *init(fuse_conn_info *, fuse_config *cfg) noexcept
{
    // A file removed or replaced while open is removed at once (its handles
    // answer ESTALE) instead of being renamed to a hidden name and removed at
    // its close, which would put that name into the saved tree, fail for
    // list items, and remove the node itself when the "replaced" entry was
    // the node's other name (n and int32:n). Operations on such a handle
    // reach the handle's record, which answers -ESTALE, instead of failing
    // in libfuse with -ENOENT; those operations use the path for log
    // messages only.
    cfg->hard_remove = 1;
    cfg->nullpath_ok = 1;
    mount &m = served();
    nbt_announce(m);
    return &m;
}

void destroy(void *private_data) noexcept
{
    auto *m = static_cast<mount *>(private_data);
    try {
        std::lock_guard<std::mutex> lock(m->lock);
        saving_mount = m;
        nbt_destroy(*m);
    } catch (...) {
        syslog(LOG_ERR, "Unexpected failure at unmount");
    }
    saving_mount = nullptr;
}

void fill_handle_operations(fuse_operations &ops)
{
    ops.open = open;
    ops.opendir = open;
    ops.create = create;
    ops.release = release;
    ops.releasedir = release;
    ops.readdir = readdir;
    ops.read = [](const char *path, char *buf, size_t size, off_t offset, fuse_file_info *fi) noexcept {
        return guarded([&](mount &m) { return nbt_read(m, path, buf, size, offset, fi->fh); });
    };
    ops.write = [](const char *path, const char *data, size_t size, off_t offset, fuse_file_info *fi) noexcept {
        return guarded([&](mount &m) { return nbt_write(m, path, data, size, offset, fi->fh); });
    };
    ops.flush = [](const char *, fuse_file_info *fi) noexcept {
        return guarded([&](mount &m) { return nbt_flush(m, fi->fh); });
    };
    ops.fsync = [](const char *, int, fuse_file_info *) noexcept {
        return guarded([](mount &m) { return nbt_fsync(m); });
    };
    ops.fsyncdir = ops.fsync;
}

void fill_path_operations(fuse_operations &ops)
{
    // With a handle, the operation reaches the handle's node, also when its
    // path is gone.
    ops.getattr = [](const char *path, struct stat *st, fuse_file_info *fi) noexcept {
        return guarded([&](mount &m) { return fi ? nbt_fgetattr(m, path, st, fi->fh) : nbt_getattr(m, path, st); });
    };
    ops.readlink = [](const char *path, char *buf, size_t size) noexcept {
        return guarded([&](mount &m) { return nbt_readlink(m, path, buf, size); });
    };
    ops.mkdir = [](const char *path, mode_t mode) noexcept {
        return guarded([&](mount &m) { return nbt_mkdir(m, path, mode); });
    };
    ops.unlink = [](const char *path) noexcept { return guarded([&](mount &m) { return nbt_unlink(m, path); }); };
    ops.rmdir = [](const char *path) noexcept { return guarded([&](mount &m) { return nbt_rmdir(m, path); }); };
    ops.rename = rename;
    ops.truncate = [](const char *path, off_t size, fuse_file_info *fi) noexcept {
        return guarded([&](mount &m) { return fi ? nbt_ftruncate(m, path, size, fi->fh) : nbt_truncate(m, path, size); });
    };
    ops.utimens = [](const char *path, const struct timespec *, fuse_file_info *) noexcept {
        return guarded([&](mount &m) { return nbt_utimens(m, path); });
    };
    ops.chmod = [](const char *path, mode_t, fuse_file_info *) noexcept {
        return guarded([&](mount &m) { return nbt_chmod(m, path); });
    };
    ops.chown = [](const char *path, uid_t, gid_t, fuse_file_info *) noexcept {
        return guarded([&](mount &m) { return nbt_chown(m, path); });
    };
}

fuse_operations make_table()
{
    fuse_operations ops{};
    fill_handle_operations(ops);
    fill_path_operations(ops);
    ops.init = init;
    ops.destroy = destroy;
    return ops;
}

const fuse_operations table = make_table();

} // namespace

const fuse_operations &burlfs_operations() { return table; }

// burlfs is linked with --wrap=syslog: every message it logs comes here. The
// errors logged while saving are kept for the record, so that whoever waits
// for the unmount sees why the save failed, also when burlfs runs in the
// background with no one reading the system log.
extern "C" void __wrap_syslog(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    if (saving_mount && LOG_PRI(priority) <= LOG_ERR) {
        va_list copy;
        va_copy(copy, args);
        char text[1024];
        int errno_saved = errno;
        vsnprintf(text, sizeof text, format, copy);
        errno = errno_saved;
        va_end(copy);
        try {
            // One line each: a message is one line of the record.
            std::string line(text);
            for (char &c : line)
                if (c == '\n')
                    c = ' ';
            saving_mount->report.save_errors.push_back(line);
        } catch (const std::bad_alloc &) {
        }
    }
    vsyslog(priority, format, args);
    va_end(args);
}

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
