#include "external_chunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>

#include "file_io.h"

namespace region {

namespace {

// A whole decimal integer, with an optional minus sign.
bool whole_integer(std::string_view text, int64_t &value)
{
    if (text.empty() || text[0] == '+')
        return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<region_position> position_of(std::string_view path)
{
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    constexpr std::string_view prefix = "r.", suffix = ".mca";
    if (name.size() < prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return std::nullopt;
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    size_t dot = middle.find('.');
    region_position at{};
    // Coordinates beyond this are no world's; their products stay in range.
    constexpr int64_t bound = int64_t(1) << 40;
    if (dot == std::string_view::npos || !whole_integer(middle.substr(0, dot), at.x) ||
        !whole_integer(middle.substr(dot + 1), at.z) || at.x > bound || at.x < -bound || at.z > bound || at.z < -bound)
        return std::nullopt;
    return at;
}

std::string external_path(std::string_view region_path, region_position at, unsigned index)
{
    size_t slash = region_path.rfind('/');
    std::string path(slash == std::string_view::npos ? std::string_view() : region_path.substr(0, slash + 1));
    path += "c." + std::to_string(at.x * 32 + int64_t(index % 32)) + "." + std::to_string(at.z * 32 + int64_t(index / 32)) +
            ".mcc";
    return path;
}

namespace {

// A new file ".NAME.XXXXXX" beside path; its descriptor, or -1 with errno.
int new_file_beside(const std::string &path, std::string &name)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    static std::minstd_rand next(std::random_device{}());
    for (int tries = 0; tries < 100; tries++) {
        char suffix[8];
        snprintf(suffix, sizeof suffix, "%06x", unsigned(next() & 0xffffff));
        name = dir + "." + base + "." + suffix;
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

int sync_directory_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int e = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return e;
}

} // namespace

int write_external(const std::string &path, const unsigned char *data, size_t size)
{
    std::string temp;
    int fd = new_file_beside(path, temp);
    if (fd < 0)
        return errno;
    int e = 0;
    struct stat old;
    if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (fchmod(fd, old.st_mode & 07777) != 0)
            e = errno;
        // Only a privileged process may give the file to someone else.
        else if (fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
            e = errno;
    }
    if (e != 0)
        close(fd);
    else
        e = fill_new_file(fd, data, size);
    if (e == 0 && rename(temp.c_str(), path.c_str()) != 0)
        e = errno;
    if (e != 0) {
        unlink(temp.c_str());
        return e;
    }
    return sync_directory_of(path);
}

int read_external(const std::string &path, uint64_t limit, std::vector<unsigned char> &out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int e = read_whole_file(fd, limit, out);
    close(fd);
    return e;
}

} // namespace region
