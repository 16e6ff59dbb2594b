/*
 * Reads this process's kernel mount table to find the mount at a path and the user it belongs to,
 * and picks the per-user directory where mount state records are kept. The entry from find_mount
 * carries the device number and options that mount_owner and record_path then use.
 * record_directory hands out its directory only after checking that it belongs to the user alone,
 * and returns empty otherwise.
 */
#include "mount/mount_table.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Mount points in the table escape space, tab, newline and backslash as
// three octal digits.
std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // A backslash is decoded only when three more characters follow and all are octal digits;
        // find_first_not_of gives npos, larger than any index, when nothing else is left. For
        // example, \040 becomes a space and i skips its three digits, while a lone backslash is
        // copied as it is.
        bool octal = i + 3 < s.size() && s.find_first_not_of("01234567", i + 1) >= i + 4;
        if (s[i] == '\\' && octal) {
            out += char(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Empty when dir is a directory of uid alone (owned by uid, mode 0700), else
// what it is.
std::string private_directory_problem(const std::string &dir, uid_t uid)
{
    struct stat st;
    // lstat, not stat, so a link at the name is reported rather than followed.
    if (lstat(dir.c_str(), &st) != 0)
        return std::string("cannot be made: ") + strerror(errno);
    if (S_ISLNK(st.st_mode))
        return "is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "is not a directory";
    // Only the permission bits are compared, so set-ID or sticky bits do not refuse the directory,
    // though the message shows all of 07777.
    if (st.st_uid == uid && (st.st_mode & 0777) == 0700)
        return std::string();
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    return "belongs to user " + std::to_string(st.st_uid) + " and has mode " + mode;
}

} // namespace

std::optional<mount_entry> find_mount(const std::string &point)
{
    std::ifstream in("/proc/self/mountinfo");
    std::optional<mount_entry> found;
    std::string line;
    // Every line is scanned and a later match replaces an earlier one, so the last entry at point
    // is returned.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, at, field;
        fields >> id >> parent >> device >> root >> at;
        // The fifth field is the escaped mount point; the fourth is the path inside the mounted
        // file system and is not compared.
        if (unescape(at) != point)
            continue;
        // Optional fields end with "-"; then the type, the source and the
        // options of the file system.
        while (fields >> field && field != "-") {
        }
        mount_entry m;
        std::string source;
        // The source is read only to step past it.
        fields >> m.type >> source >> m.super_options;
        m.device = device;
        m.point = point;
        found = m;
    }
    return found;
}

long mount_owner(const mount_entry &m)
{
    // The leading comma lets the first option match too, while a name such as foo_user_id= does
    // not.
    std::string options = "," + m.super_options;
    size_t at = options.find(",user_id=");
    if (at == std::string::npos)
        return -1;
    char *end = nullptr;
    // Nine is the length of ",user_id="; no digits after it gives -1.
    const char *digits = options.c_str() + at + 9;
    long uid = strtol(digits, &end, 10);
    return end == digits ? -1 : uid;
}

std::string record_directory(uid_t uid, bool create, std::string *problem)
{
    std::string dir;
    if (uid == 0) {
        dir = "/run/burlfs";
    } else {
        std::string runtime = "/run/user/" + std::to_string(uid);
        struct stat st;
        // The runtime directory counts only as a real directory (not a link) owned by uid;
        // otherwise the /tmp name is used.
        bool usable = lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
        dir = usable ? runtime + "/burlfs" : "/tmp/burlfs-" + std::to_string(uid);
    }
    // Made here, it is given its mode whatever the umask.
    if (create && mkdir(dir.c_str(), 0700) == 0)
        chmod(dir.c_str(), 0700);
    std::string why = private_directory_problem(dir, uid);
    // problem is left empty when the directory is fine.
    if (problem)
        *problem = why.empty() ? why : dir + " " + why;
    return why.empty() ? dir : std::string();
}

std::string record_path(const std::string &directory, const std::string &device)
{
    return directory + "/mount-" + device;
}
