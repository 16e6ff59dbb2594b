#include "replaced_file.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "file_identity.h"
#include "file_io.h"
#include "file_replace.h"

namespace {

std::string noted_path;
std::optional<file_id> noted;
std::string aside_path; // set once the changes went beside the file

// FILE.burlfs-unsaved, or with a number where an older one is in the way:
// that one may hold the changes of an earlier mount.
std::string free_aside_name()
{
    std::string base = noted_path + ".burlfs-unsaved";
    std::string name = base;
    struct stat st;
    for (unsigned n = 1; lstat(name.c_str(), &st) == 0 && n < 1000; n++)
        name = base + "." + std::to_string(n);
    return name;
}

} // namespace

void note_mounted_file(const std::string &path, int fd)
{
    noted_path = path;
    noted = id_of_descriptor(fd);
}

void note_saved_file(const std::string &path)
{
    noted_path = path;
    noted = id_of_path(path.c_str());
}

bool mounted_file_replaced() { return noted && id_of_path(noted_path.c_str()) != noted; }

bool saving_aside() { return !aside_path.empty(); }

int report_saved_aside()
{
    syslog(LOG_ERR, "%s was replaced by another file while mounted; it is left as it is, and the changes were saved to %s",
           noted_path.c_str(), aside_path.c_str());
    return -EIO;
}

std::string divert_saves()
{
    if (!saving_aside())
        aside_path = free_aside_name();
    return aside_path;
}

int save_aside(const void *data, size_t length)
{
    std::string target = saving_aside() ? aside_path : free_aside_name();
    if (int e = replace_file(target, data, length); e != 0) {
        syslog(LOG_ERR, "%s was replaced by another file while mounted, and the changes cannot be saved to %s: %s",
               noted_path.c_str(), target.c_str(), strerror(e));
        return -e;
    }
    aside_path = target;
    return report_saved_aside();
}

int copy_aside(int fd)
{
    std::vector<unsigned char> whole;
    if (int e = read_whole_file(fd, UINT64_MAX, whole)) {
        syslog(LOG_ERR, "%s was replaced by another file while mounted, and the saved region cannot be read back: %s",
               noted_path.c_str(), strerror(e));
        return -e;
    }
    return save_aside(whole.data(), whole.size());
}

void forget_mounted_file() noexcept
{
    noted_path.clear();
    noted.reset();
    aside_path.clear();
}
