// Calling the file system's operations in-process, over a tree or region
// file the test installs: the core's operations (operations.h) directly, and
// the table that libfuse is given (fuse/fuse_adapter.h) for the translation.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <memory>

#include "state/mount.h"
#include "operations/operations.h"

namespace ip {

// Makes a mount of tree with the given settings, released at the end of
// the scope.
class installed_tree {
public:
    explicit installed_tree(nbt_node *tree, const mount_settings &s = {});
    ~installed_tree();
    installed_tree(const installed_tree &) = delete;
    installed_tree &operator=(const installed_tree &) = delete;

private:
    std::unique_ptr<mount> mount_;
};

// Makes a mount of a region file, loaded as start-up does
// (settings.region_mode is set), released at the end of the scope. ok() is false when loading
// refused the file.
class installed_region {
public:
    installed_region(const std::string &path, mount_settings s = {});
    ~installed_region();
    installed_region(const installed_region &) = delete;
    installed_region &operator=(const installed_region &) = delete;
    bool ok() const { return ok_; }
    const std::string &messages() const { return messages_; }

private:
    std::unique_ptr<mount> mount_;
    bool ok_ = false;
    std::string messages_;
};

// The mount of the tree or region installed last and still installed.
mount &mounted();

// The core's operations on the installed mount, through the exception
// boundary that every front end puts around them.
struct core_ops {
    int getattr(const char *path, struct stat *st) const
    {
        return answer([&] { return nbt_getattr(mounted(), path, st); });
    }
    int fgetattr(const char *path, struct stat *st, handle_id fh) const
    {
        return answer([&] { return nbt_fgetattr(mounted(), path, st, fh); });
    }
    int readdir(const char *path, const entry_sink &add, handle_id fh) const
    {
        return answer([&] { return nbt_readdir(mounted(), path, add, fh); });
    }
    int readlink(const char *path, char *buf, size_t size) const
    {
        return answer([&] { return nbt_readlink(mounted(), path, buf, size); });
    }
    int open(const char *path, int flags, handle_id &fh) const
    {
        return answer([&] { return nbt_open(mounted(), path, flags, fh); });
    }
    int release(handle_id fh) const
    {
        return answer([&] { return nbt_release(mounted(), fh); });
    }
    int read(const char *path, char *buf, size_t size, off_t offset, handle_id fh) const
    {
        return answer([&] { return nbt_read(mounted(), path, buf, size, offset, fh); });
    }
    int write(const char *path, const char *data, size_t size, off_t offset, handle_id fh) const
    {
        return answer([&] { return nbt_write(mounted(), path, data, size, offset, fh); });
    }
    int ftruncate(const char *path, off_t size, handle_id fh) const
    {
        return answer([&] { return nbt_ftruncate(mounted(), path, size, fh); });
    }
    int truncate(const char *path, off_t size) const
    {
        return answer([&] { return nbt_truncate(mounted(), path, size); });
    }
    int flush(handle_id fh) const
    {
        return answer([&] { return nbt_flush(mounted(), fh); });
    }
    int mkdir(const char *path, mode_t mode) const
    {
        return answer([&] { return nbt_mkdir(mounted(), path, mode); });
    }
    int create(const char *path, mode_t mode, handle_id &fh) const
    {
        return answer([&] { return nbt_create(mounted(), path, mode, fh); });
    }
    int unlink(const char *path) const
    {
        return answer([&] { return nbt_unlink(mounted(), path); });
    }
    int rmdir(const char *path) const
    {
        return answer([&] { return nbt_rmdir(mounted(), path); });
    }
    int rename(const char *from, const char *to) const
    {
        return answer([&] { return nbt_rename(mounted(), from, to); });
    }
    int utimens(const char *path) const
    {
        return answer([&] { return nbt_utimens(mounted(), path); });
    }
    int chmod(const char *path) const
    {
        return answer([&] { return nbt_chmod(mounted(), path); });
    }
    int chown(const char *path) const
    {
        return answer([&] { return nbt_chown(mounted(), path); });
    }
    int fsync() const
    {
        return answer([&] { return nbt_fsync(mounted()); });
    }
};

const core_ops &ops();

// An open handle, released at the end of the scope. With O_CREAT a name
// that is not there is created, as the kernel does.
struct handle {
    handle_id fh = 0;
    int result = 0; // of the open
    handle(const std::string &path, int flags = O_RDONLY, bool directory = false);
    ~handle();
    handle(const handle &) = delete;
    handle &operator=(const handle &) = delete;
};

struct read_result {
    int result; // byte count or negated error number
    std::string bytes;
};

// One read of size bytes at offset through a fresh handle.
read_result read(const std::string &path, off_t offset, size_t size);
// The whole content, read in pieces of piece bytes; "" with result < 0 on
// failure.
read_result read_whole(const std::string &path, size_t piece = 4096);

int getattr(const std::string &path, struct stat &st);

// The entries readdir gives, in its order.
struct listing {
    int result;
    std::vector<std::string> names;
};
listing list(const std::string &path);

} // namespace ip
