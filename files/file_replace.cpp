#include "file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Descriptors of the user's own files (hold_own_file).
std::vector<int> own_files;

// A temporary file's name keeps at most this much of the name it stands
// for, so that it stays within NAME_MAX.
constexpr size_t max_stem = 200;
constexpr char temporary_mark[] = ".burl-";

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The entry in own_files that holds the file st describes, or null.
int *own_file(const struct stat &st)
{
    for (int &fd : own_files) {
        struct stat held;
        if (fstat(fd, &held) == 0 && same_file(held, st))
            return &fd;
    }
    return nullptr;
}

int sync_directory(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int e = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return e;
}

std::string name_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// A new temporary file beside path: .NAME.burl-PID.XXXXXX, created
// exclusively (never through an entry at that name). The descriptor, or -1
// with errno.
int make_temporary(const std::string &path, std::string &temp)
{
    temp = directory_of(path) + "/." + name_of(path).substr(0, max_stem) + temporary_mark +
           std::to_string(getpid()) + ".XXXXXX";
    return mkostemp(temp.data(), O_CLOEXEC);
}

// Writes data into the temporary file at fd and flushes it; 0 or the errno.
int fill(int fd, const void *data, size_t length)
{
    int e = write_all_at(fd, data, length, 0);
    if (e == 0 && fsync(fd) != 0)
        e = errno;
    return e;
}

// The user's own file where a rename would change what the user has: the
// other names of the file would keep the old contents, or the directory
// takes no new entry. Only the file at was found to be is written.
int write_in_place(const std::string &path, const struct stat &at, const void *data, size_t length)
{
    int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    int e = fstat(fd, &st) != 0 ? errno : same_file(st, at) ? 0 : EAGAIN; // another file took the name meanwhile
    if (e == 0)
        e = write_all_at(fd, data, length, 0);
    if (e == 0 && ftruncate(fd, off_t(length)) != 0)
        e = errno;
    if (e == 0 && fsync(fd) != 0)
        e = errno;
    if (close(fd) != 0 && e == 0)
        e = errno;
    return e;
}

mode_t new_file_mode(mode_t mode)
{
    mode_t mask = umask(0);
    umask(mask);
    return mode & ~mask;
}

// Whether the process numbered pid has ended: no process of this system has
// the number, or only a zombie that its parent has not waited for yet;
// false for this process.
bool process_ended(long pid)
{
    if (pid <= 0 || pid == long(getpid()) || pid > long(INT_MAX))
        return false;
    if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    FILE *stat = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (!stat)
        return false;
    char line[512];
    bool read = fgets(line, sizeof line, stat) != nullptr;
    fclose(stat);
    // "pid (name) state ...": the name may hold anything but ends at the last ')'.
    const char *end = read ? strrchr(line, ')') : nullptr;
    return end && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
}

// The name a temporary file stands for and the process that made it, if
// entry is named like one.
bool parse_temporary(const std::string &entry, std::string &stem, long &pid)
{
    constexpr size_t random_length = 6;
    size_t mark = entry.rfind(temporary_mark);
    if (entry.size() < 2 || entry[0] != '.' || mark == std::string::npos || mark < 2)
        return false;
    size_t digits = mark + sizeof temporary_mark - 1, dot = entry.find('.', digits);
    if (dot == std::string::npos || dot == digits || dot - digits > 9 || entry.size() != dot + 1 + random_length)
        return false;
    for (size_t i = digits; i < dot; i++)
        if (entry[i] < '0' || entry[i] > '9')
            return false;
    for (size_t i = dot + 1; i < entry.size(); i++)
        if (!isalnum(static_cast<unsigned char>(entry[i])))
            return false;
    stem = entry.substr(1, mark - 1);
    pid = strtol(entry.c_str() + digits, nullptr, 10);
    return true;
}

} // namespace

bool temporary_stands_for(const std::string &stem, const std::string &name) { return stem == name.substr(0, max_stem); }

std::string directory_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string save_target(const char *path)
{
    // Absolute, since the daemon saves from "/" where libfuse left it.
    char resolved[PATH_MAX];
    if (realpath(path, resolved))
        return resolved;
    // A file not made yet, or a link that leads nowhere: its directory
    // resolved, its own name kept.
    std::string p(path);
    std::string name = name_of(p);
    if (!realpath(directory_of(p).c_str(), resolved))
        return p;
    std::string dir(resolved);
    return dir == "/" ? dir + name : dir + "/" + name;
}

bool can_write_file(const char *path)
{
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    if (errno != ENOENT)
        return false;
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    close(fd);
    unlink(path);
    return true;
}

void hold_own_file(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && own_file(st))
        close(fd); // held already
    else
        own_files.push_back(fd);
}

int replace_file(const std::string &path, const void *data, size_t length)
{
    struct stat st;
    bool exists = lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return errno;
    bool regular = exists && S_ISREG(st.st_mode);
    int *own = regular ? own_file(st) : nullptr;
    std::string dir = directory_of(path);
    if (own && (st.st_nlink > 1 || access(dir.c_str(), W_OK | X_OK) != 0))
        return write_in_place(path, st, data, length);
    std::string temp;
    int fd = make_temporary(path, temp);
    if (fd < 0) {
        if (own && (errno == EACCES || errno == EPERM))
            return write_in_place(path, st, data, length);
        return errno;
    }
    // A regular file keeps its mode; anything else at the name is no file to
    // take one from.
    int e = fchmod(fd, regular ? st.st_mode & 07777 : new_file_mode(0666)) == 0 ? 0 : errno;
    // Only a privileged process may give the file to someone else; the
    // others keep their own ownership.
    if (e == 0 && regular && fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
        e = errno;
    if (e == 0)
        e = fill(fd, data, length);
    // The lock goes to the new file before any name leads to it.
    if (e == 0 && own && flock(fd, LOCK_EX | LOCK_NB) != 0)
        e = errno;
    if (e == 0 && rename(temp.c_str(), path.c_str()) != 0)
        e = errno;
    if (e != 0) {
        unlink(temp.c_str());
        close(fd);
        return e;
    }
    if (own) {
        close(*own);
        *own = fd;
    } else if (close(fd) != 0) {
        e = errno; // the data are flushed and in place: report it all the same
    }
    int synced = sync_directory(dir);
    return e != 0 ? e : synced;
}

int create_new_file(const std::string &path, const void *data, size_t length, mode_t mode)
{
    std::string temp;
    int fd = make_temporary(path, temp);
    if (fd < 0)
        return errno;
    int e = fchmod(fd, new_file_mode(mode)) == 0 ? 0 : errno;
    if (e == 0)
        e = fill_new_file(fd, data, length);
    else
        close(fd);
    // Neither takes the place of an entry at path, whatever it is.
    bool renamed = e == 0 && renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    if (e == 0 && !renamed) {
        e = errno;
        // A file system without that rename: a second link does the same.
        if ((e == EINVAL || e == ENOSYS || e == ENOTSUP) && link(temp.c_str(), path.c_str()) == 0)
            e = 0;
    }
    if (!renamed)
        unlink(temp.c_str());
    if (e != 0)
        return e;
    return sync_directory(directory_of(path));
}

int write_stream(const std::string &path, const void *data, size_t length)
{
    int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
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

std::vector<std::string> remove_stale_temporaries(const std::string &dir,
                                                  const std::function<bool(const std::string &stem)> &ours)
{
    std::vector<std::string> removed;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return removed;
    while (const dirent *entry = readdir(d)) {
        std::string name = entry->d_name, stem;
        long pid = 0;
        struct stat st;
        if (!parse_temporary(name, stem, pid) || !ours(stem) ||
            fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            !process_ended(pid))
            continue;
        if (unlinkat(dirfd(d), entry->d_name, 0) == 0)
            removed.push_back(dir + "/" + name);
    }
    closedir(d);
    return removed;
}
