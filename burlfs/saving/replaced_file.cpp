#include "saving/replaced_file.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "file_identity.h"
#include "file_io.h"
#include "file_replace.h"

namespace {

// The names tried beside the file: FILE.burlfs-unsaved, then .1 to .999
// where an older one is in the way (that one may hold the changes of an
// earlier mount).
constexpr unsigned aside_names = 1000;

std::string aside_name(replaced_file_watch &w, unsigned n)
{
    std::string base = w.noted_path + ".burlfs-unsaved";
    return n == 0 ? base : base + "." + std::to_string(n);
}

// Whether the file beside is still the one this mount made: a regular file
// of this user with no other name. Anything else that took the name since
// (another user may remove it in a directory that is not sticky and put a
// link there) is left alone, and the changes go to a new name.
bool aside_is_ours(replaced_file_watch &w)
{
    struct stat st;
    return lstat(w.aside_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

// Makes the file beside at the first free name, holding the length bytes at
// data; only a name that nothing has is taken, so that nothing at these
// names, put there by whoever may write to the directory (a symbolic link, a
// FIFO, a file with other links), is ever written into. 0, or a negated
// errno, logged.
int claim_aside_name(replaced_file_watch &w, const void *data, size_t length)
{
    for (unsigned n = 0; n < aside_names; n++) {
        std::string name = aside_name(w, n);
        int e = create_new_file(name, data, length, w.noted_mode);
        if (e == EEXIST)
            continue;
        if (e != 0) {
            syslog(LOG_ERR, "%s was replaced by another file while mounted, and the changes cannot be saved to %s: %s",
                   w.noted_path.c_str(), name.c_str(), strerror(e));
            return -e;
        }
        w.aside_path = name;
        return 0;
    }
    syslog(LOG_ERR,
           "%s was replaced by another file while mounted, and the changes cannot be saved beside it: %s and the "
           "names up to %s are all taken",
           w.noted_path.c_str(), aside_name(w, 0).c_str(), aside_name(w, aside_names - 1).c_str());
    return -EEXIST;
}

// FILE.burlfs-unsaved made as a new directory, or with a number where that
// name is taken (mkdir follows no link planted there); the file's name in
// it, or empty.
std::string free_aside_directory(replaced_file_watch &w)
{
    std::string dir;
    for (unsigned n = 0; n < aside_names; n++) {
        dir = aside_name(w, n);
        if (mkdir(dir.c_str(), 0777) == 0) {
            size_t slash = w.noted_path.rfind('/');
            return dir + "/" + w.noted_path.substr(slash == std::string::npos ? 0 : slash + 1);
        }
        if (errno != EEXIST)
            break;
    }
    syslog(LOG_ERR, "No directory can be made for the changes that %s cannot take, %s: %s", w.noted_path.c_str(),
           dir.c_str(), strerror(errno));
    return {};
}

} // namespace

void note_mounted_file(replaced_file_watch &w, const std::string &path, int fd)
{
    w.noted_path = path;
    w.noted = id_of_descriptor(fd);
    struct stat st;
    w.noted_mode = fstat(fd, &st) == 0 ? st.st_mode & 0666 : 0666;
}

void note_saved_file(replaced_file_watch &w, const std::string &path)
{
    w.noted_path = path;
    w.noted = id_of_path(path.c_str());
    struct stat st;
    w.noted_mode = stat(path.c_str(), &st) == 0 ? st.st_mode & 0666 : 0666;
}

bool mounted_file_replaced(replaced_file_watch &w)
{
    return w.noted && id_of_path(w.noted_path.c_str()) != w.noted;
}

bool saving_aside(replaced_file_watch &w) { return !w.aside_path.empty(); }

int report_saved_aside(replaced_file_watch &w)
{
    syslog(LOG_ERR, "%s was %s while mounted; it is left as it is, and the changes were saved to %s",
           w.noted_path.c_str(), w.changed_in_place ? "changed by another program" : "replaced by another file",
           w.aside_path.c_str());
    return -EIO;
}

void note_changed_in_place(replaced_file_watch &w) { w.changed_in_place = true; }

std::string divert_saves(replaced_file_watch &w, bool into_directory)
{
    if (into_directory) {
        // Names in a directory this mount made are its own.
        if (!saving_aside(w))
            w.aside_path = free_aside_directory(w);
        return w.aside_path;
    }
    if (saving_aside(w) && aside_is_ours(w))
        return w.aside_path;
    // Made empty here, it is then replaced like a file of this mount's own.
    w.aside_path.clear();
    if (claim_aside_name(w, nullptr, 0) != 0)
        return std::string();
    return w.aside_path;
}

int save_aside(replaced_file_watch &w, const void *data, size_t length)
{
    if (!saving_aside(w) || !aside_is_ours(w)) {
        w.aside_path.clear();
        int e = claim_aside_name(w, data, length);
        return e != 0 ? e : report_saved_aside(w);
    }
    // Replaced by a rename: whatever took the name meanwhile is not written
    // through.
    if (int e = replace_file(w.aside_path, data, length); e != 0) {
        syslog(LOG_ERR, "%s was replaced by another file while mounted, and the changes cannot be saved to %s: %s",
               w.noted_path.c_str(), w.aside_path.c_str(), strerror(e));
        return -e;
    }
    return report_saved_aside(w);
}
