#include "file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

std::string directory_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int sync_directory(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return errno;
    int e = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return e;
}

// Where a rename would change what the user has: the other names of the
// file would keep the old contents, or the directory takes no new entry.
int write_in_place(const std::string &path, const void *data, size_t length)
{
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return errno;
    int e = write_all_at(fd, data, length, 0);
    if (e == 0 && ftruncate(fd, off_t(length)) != 0)
        e = errno;
    if (e == 0 && fsync(fd) != 0)
        e = errno;
    if (close(fd) != 0 && e == 0)
        e = errno;
    return e;
}

// A device or a pipe takes the data as a stream; it cannot be replaced.
int write_stream(const std::string &path, const void *data, size_t length)
{
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return errno;
    const auto *p = static_cast<const unsigned char *>(data);
    int e = 0;
    while (length > 0 && e == 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            e = n < 0 ? errno : EIO;
        } else {
            p += n;
            length -= size_t(n);
        }
    }
    if (close(fd) != 0 && e == 0)
        e = errno;
    return e;
}

mode_t new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

std::string save_target(const char *path)
{
    // Absolute, since the daemon saves from "/" where libfuse left it.
    char resolved[PATH_MAX];
    if (realpath(path, resolved))
        return resolved;
    // A file not made yet, or a link that leads nowhere: its directory
    // resolved, its own name kept.
    std::string p(path);
    std::string name = p.substr(p.rfind('/') + 1);
    if (!realpath(directory_of(p).c_str(), resolved))
        return p;
    std::string dir(resolved);
    return dir == "/" ? dir + name : dir + "/" + name;
}

bool can_write_file(const char *path)
{
    int fd = open(path, O_WRONLY);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    if (errno != ENOENT)
        return false;
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0)
        return false;
    close(fd);
    unlink(path);
    return true;
}

int replace_file(const std::string &path, const void *data, size_t length)
{
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return errno;
    if (exists && !S_ISREG(st.st_mode))
        return write_stream(path, data, length);
    std::string dir = directory_of(path);
    if (exists && (st.st_nlink > 1 || access(dir.c_str(), W_OK | X_OK) != 0))
        return write_in_place(path, data, length);
    std::string name = path.substr(path.rfind('/') + 1);
    std::string temp = dir + "/." + name + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        if (exists && (errno == EACCES || errno == EPERM))
            return write_in_place(path, data, length);
        return errno;
    }
    int e = fchmod(fd, exists ? st.st_mode & 07777 : new_file_mode()) == 0 ? 0 : errno;
    // Only a privileged process may give the file to someone else; the
    // others keep their own ownership.
    if (e == 0 && exists && fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
        e = errno;
    if (e == 0)
        e = write_all_at(fd, data, length, 0);
    if (e == 0 && fsync(fd) != 0)
        e = errno;
    if (close(fd) != 0 && e == 0)
        e = errno;
    if (e == 0 && rename(temp.c_str(), path.c_str()) != 0)
        e = errno;
    if (e != 0) {
        unlink(temp.c_str());
        return e;
    }
    return sync_directory(dir);
}
