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
bool changed_in_place = false;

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

// FILE.burlfs-unsaved made as a new directory, or with a number where that
// name is taken (mkdir follows no link planted there); the file's name in
// it, or empty.
std::string free_aside_directory()
{
    std::string base = noted_path + ".burlfs-unsaved";
    std::string dir = base;
    for (unsigned n = 1; mkdir(dir.c_str(), 0777) != 0; n++) {
        if (errno != EEXIST || n >= 1000) {
            syslog(LOG_ERR, "No directory can be made for the changes that %s cannot take, %s: %s",
                   noted_path.c_str(), dir.c_str(), strerror(errno));
            return {};
        }
        dir = base + "." + std::to_string(n);
    }
    size_t slash = noted_path.rfind('/');
    return dir + "/" + noted_path.substr(slash == std::string::npos ? 0 : slash + 1);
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
    syslog(LOG_ERR, "%s was %s while mounted; it is left as it is, and the changes were saved to %s",
           noted_path.c_str(), changed_in_place ? "changed by another program" : "replaced by another file",
           aside_path.c_str());
    return -EIO;
}

void note_changed_in_place() { changed_in_place = true; }

std::string divert_saves(bool into_directory)
{
    if (!saving_aside())
        aside_path = into_directory ? free_aside_directory() : free_aside_name();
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

void forget_mounted_file() noexcept
{
    noted_path.clear();
    noted.reset();
    aside_path.clear();
    changed_in_place = false;
}
