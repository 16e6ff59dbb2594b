/*
 * Maps a region file's name to its region coordinates and an external chunk's index to its
 * c.X.Z.mcc path, and reads and writes those files. position_of parses the region name, and
 * external_path combines its result with a chunk index. write_external passes the bytes to
 * replace_file. read_external opens the file with flags that refuse a symbolic link and never
 * wait, then hands the descriptor to read_whole_file.
 */
#include "external_chunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "file_io.h"
#include "file_replace.h"

namespace region {

namespace {

// A whole decimal integer, with an optional minus sign.
bool whole_integer(std::string_view text, int64_t &value)
{
    // Empty text and an explicit plus sign are refused. The end check below also refuses trailing
    // characters such as "5a", and an overflowing value fails with an error.
    if (text.empty() || text[0] == '+')
        return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<region_position> position_of(std::string_view path)
{
    // The last component of the path, or the whole path when it holds no slash.
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    constexpr std::string_view prefix = "r.", suffix = ".mca";
    // "r.mca" is too short and gives none; "r.-1.2.mca" leaves "-1.2" between prefix and suffix.
    if (name.size() < prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return std::nullopt;
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // The split is at the first dot: "1.2.3" leaves "2.3" for z, which is not a whole integer.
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
    // The directory part keeps its slash; a bare name gives a path relative to the current
    // directory.
    std::string path(slash == std::string_view::npos ? std::string_view() : region_path.substr(0, slash + 1));
    // Region (-1, 2) with index 33: x = -32 + 1 = -31 and z = 64 + 1 = 65, giving "c.-31.65.mcc".
    path += "c." + std::to_string(at.x * 32 + int64_t(index % 32)) + "." + std::to_string(at.z * 32 + int64_t(index / 32)) +
            ".mcc";
    return path;
}

int write_external(const std::string &path, const unsigned char *data, size_t size)
{
    return replace_file(path, data, size);
}

int read_external(const std::string &path, uint64_t limit, std::vector<unsigned char> &out)
{
    // Opening a FIFO blocks until a writer comes, a device may do anything:
    // nothing waits here, and only a regular file is read.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int e = read_whole_file(fd, limit, out);
    // The descriptor is closed whatever read_whole_file returned.
    close(fd);
    return e;
}

std::string external_failure(int error)
{
    switch (error) {
    case ELOOP: return "it is a symbolic link, which is not followed";
    // EINVAL is the code read_external documents for a file that is not regular.
    case EINVAL: return "it is not a regular file";
    default: return strerror(error);
    }
}

} // namespace region
