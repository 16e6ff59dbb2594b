/*
 * Builds libfuse's high-level operations table. Each callback passes libfuse's arguments, and the
 * handle kept in fi->fh, to an nbt_ function and returns that function's result. Every callback
 * except init runs under one process-wide mutex, so the tree is changed by one request at a time
 * while libfuse calls from several threads. The table is built once at static initialization. Both
 * burlfs_operations and run_fuse hand out that same table, and run_fuse passes it to
 * fuse_main_real.
 */
#include "fuse_table.h"

#include <fuse.h>
#include <syslog.h>

#include <cerrno>
#include <mutex>
#include <new>

#include "operations.h"

namespace {

// Shared by every mount in the process, since the table it guards is a single global.
std::mutex fs_mutex;

// Runs f under the lock; no exception leaves it.
template <class F> int guarded(F f) noexcept
{
    return answer([&] {
        // The lock is held only while f runs.
        std::lock_guard<std::mutex> lock(fs_mutex);
        return f();
    });
}

// Lists through libfuse's filler; the offset is always 0, so libfuse takes
// the whole listing at once.
int readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, fuse_file_info *fi) noexcept
{
    // Entries are added with no attributes, and filler's result is not looked at.
    auto add = [&](const char *name) { filler(buf, name, nullptr, 0); };
    return guarded([&] { return nbt_readdir(path, entry_sink(add), fi->fh); });
}

int open(const char *path, fuse_file_info *fi) noexcept
{
    // Later calls on the same open file reach it through fi->fh.
    return guarded([&] { return nbt_open(path, fi->flags, fi->fh); });
}

int create(const char *path, mode_t mode, fuse_file_info *fi) noexcept
{
    return guarded([&] { return nbt_create(path, mode, fi->fh); });
}

int release(const char *, fuse_file_info *fi) noexcept
{
    return guarded([&] { return nbt_release(fi->fh); });
}

// Runs without the lock and gives libfuse no private data.
void *init(fuse_conn_info *) noexcept
{
    nbt_announce();
    return nullptr;
}

// Returns nothing, so it cannot use guarded. A failure is written to syslog instead.
void destroy(void *) noexcept
{
    try {
        std::lock_guard<std::mutex> lock(fs_mutex);
        nbt_destroy();
    } catch (...) {
        syslog(LOG_ERR, "Unexpected failure at unmount");
    }
}

void fill_handle_operations(fuse_operations &ops)
{
    ops.open = open;
    // Directories share the open and release paths with files, so one handle record covers both.
    ops.opendir = open;
    ops.create = create;
    ops.release = release;
    ops.releasedir = release;
    ops.readdir = readdir;
    ops.fgetattr = [](const char *path, struct stat *st, fuse_file_info *fi) noexcept {
        return guarded([&] { return nbt_fgetattr(path, st, fi->fh); });
    };
    ops.read = [](const char *path, char *buf, size_t size, off_t offset, fuse_file_info *fi) noexcept {
        return guarded([&] { return nbt_read(path, buf, size, offset, fi->fh); });
    };
    ops.write = [](const char *path, const char *data, size_t size, off_t offset, fuse_file_info *fi) noexcept {
        return guarded([&] { return nbt_write(path, data, size, offset, fi->fh); });
    };
    ops.ftruncate = [](const char *path, off_t size, fuse_file_info *fi) noexcept {
        return guarded([&] { return nbt_ftruncate(path, size, fi->fh); });
    };
    ops.flush = [](const char *, fuse_file_info *fi) noexcept { return guarded([&] { return nbt_flush(fi->fh); }); };
    // The datasync flag and the handle are ignored. Every sync, of a file or a directory, calls
    // the same nbt_fsync.
    ops.fsync = [](const char *, int, fuse_file_info *) noexcept { return guarded([] { return nbt_fsync(); }); };
    ops.fsyncdir = ops.fsync;
}

void fill_path_operations(fuse_operations &ops)
{
    ops.getattr = [](const char *path, struct stat *st) noexcept { return guarded([&] { return nbt_getattr(path, st); }); };
    ops.readlink = [](const char *path, char *buf, size_t size) noexcept {
        return guarded([&] { return nbt_readlink(path, buf, size); });
    };
    ops.mkdir = [](const char *path, mode_t mode) noexcept { return guarded([&] { return nbt_mkdir(path, mode); }); };
    ops.unlink = [](const char *path) noexcept { return guarded([&] { return nbt_unlink(path); }); };
    ops.rmdir = [](const char *path) noexcept { return guarded([&] { return nbt_rmdir(path); }); };
    ops.rename = [](const char *from, const char *to) noexcept { return guarded([&] { return nbt_rename(from, to); }); };
    ops.truncate = [](const char *path, off_t size) noexcept { return guarded([&] { return nbt_truncate(path, size); }); };
    // The requested times are dropped; only the path reaches nbt_utimens.
    ops.utimens = [](const char *path, const struct timespec *) noexcept {
        return guarded([&] { return nbt_utimens(path); });
    };
    // The mode, and below the owner and group, are dropped; only the path is passed on.
    ops.chmod = [](const char *path, mode_t) noexcept { return guarded([&] { return nbt_chmod(path); }); };
    ops.chown = [](const char *path, uid_t, gid_t) noexcept { return guarded([&] { return nbt_chown(path); }); };
}

fuse_operations make_table()
{
    // Value-initialized, so any callback left unset stays null and libfuse answers it as not
    // implemented.
    fuse_operations ops{};
    fill_handle_operations(ops);
    fill_path_operations(ops);
    ops.init = init;
    ops.destroy = destroy;
    // Operations on an open file whose path is gone (removed while open with
    // hard_remove, or replaced) reach the handle's record, which answers
    // -ESTALE, instead of failing in libfuse with -ENOENT; those operations
    // use the path for log messages only.
    ops.flag_nullpath_ok = 1;
    return ops;
}

const fuse_operations table = make_table();

} // namespace

const fuse_operations &burlfs_operations() { return table; }

int run_fuse(std::vector<std::string> args)
{
    std::vector<char *> pointers;
    for (auto &a : args)
        pointers.push_back(a.data());
    // The private data is null, so callbacks find nothing through libfuse's context and rely on
    // the globals here.
    return fuse_main_real(int(pointers.size()), pointers.data(), &table, sizeof table, nullptr);
}
