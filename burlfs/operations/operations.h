// The operations of the file system, in plain terms that no front end's
// types reach: a path, a handle number, flags, a buffer. Each returns 0 (or
// a byte count) or a negated error number. They assume they never run at
// the same time and may throw std::bad_alloc: a front end (fuse/fuse_adapter.h)
// runs every one of them under one lock and through answer().
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <type_traits>

#include "state/mount_state.h"

struct mount;

// The exception boundary: runs an operation so that no exception leaves it.
// Running out of memory becomes -ENOMEM, anything else -EIO.
template <class F> int answer(F operation) noexcept
{
    try {
        return operation();
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    } catch (...) {
        return -EIO;
    }
}

// What an open gives and every later operation on the open file takes: the
// record the handle holds (handle_record).
using handle_id = uint64_t;

// Receives the names of a listing one at a time, each with its file type
// (S_IFDIR, S_IFREG or S_IFLNK), which a callable may take or leave. It
// refers to the callable for the length of the call, so that listing
// allocates nothing.
class entry_sink {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::remove_cv_t<F>, entry_sink>>>
    entry_sink(F &add) noexcept
        : target_(&add), call_([](void *target, const char *name, mode_t type) {
              if constexpr (std::is_invocable_v<F &, const char *, mode_t>)
                  (*static_cast<F *>(target))(name, type);
              else
                  (*static_cast<F *>(target))(name);
          })
    {
    }
    void operator()(const char *name, mode_t type) const { call_(target_, name, type); }

private:
    void *target_;
    void (*call_)(void *, const char *, mode_t);
};

// Every operation takes the mount it works on (mount.h).

// Attributes, listing, links and handles. open takes the flags of open(2)
// (O_ACCMODE, O_TRUNC) and gives the handle; a directory is opened likewise.
int nbt_getattr(mount &m, const char *path, struct stat *st);
int nbt_fgetattr(mount &m, const char *path, struct stat *st, handle_id fh);
int nbt_readdir(mount &m, const char *path, const entry_sink &add, handle_id fh);
int nbt_readlink(mount &m, const char *path, char *buf, size_t size);
int nbt_open(mount &m, const char *path, int flags, handle_id &fh);
int nbt_release(mount &m, handle_id fh);

// Reading.
int nbt_read(mount &m, const char *path, char *buf, size_t size, off_t offset, handle_id fh);

// Writing and truncating.
int nbt_write(mount &m, const char *path, const char *data, size_t size, off_t offset, handle_id fh);
int nbt_ftruncate(mount &m, const char *path, off_t size, handle_id fh);
int nbt_truncate(mount &m, const char *path, off_t size);
// Ends what the writes through a handle left open (a number that came in
// pieces); called at every close of a descriptor.
int nbt_flush(mount &m, handle_id fh);
// The truncation logic shared by both truncations and by opening with O_TRUNC.
int truncate_record(mount &m, const char *path, fs_node *record, off_t size);

// Creating and removing. create opens what it made and gives the handle.
int nbt_mkdir(mount &m, const char *path, mode_t mode);
int nbt_create(mount &m, const char *path, mode_t mode, handle_id &fh);
int nbt_unlink(mount &m, const char *path);
int nbt_rmdir(mount &m, const char *path);

// Renaming.
int nbt_rename(mount &m, const char *from, const char *to);

// Time changes: accepted without any effect, since the tree holds no times,
// so that touch works on existing and new entries alike.
int nbt_utimens(mount &m, const char *path);

// Mode and owner changes: accepted without any effect likewise (modes and
// owners are fixed at mount), so that tools which copy a file's mode and
// owner onto its new version (sed -i, editors) succeed.
int nbt_chmod(mount &m, const char *path);
int nbt_chown(mount &m, const char *path);

// Saving now (fsync of any file or directory of the mount): 0, or the
// negated errno value of the failure (logged).
int nbt_fsync(mount &m);

// The mount exists: makes the record for burlfs -u (mount_status.h).
void nbt_announce(mount &m) noexcept;

// The mount ends: saves, then releases the trees and files. A failed save
// is logged and sets save_failed, so that the program exits with 1.
void nbt_destroy(mount &m);
