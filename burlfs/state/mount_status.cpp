/*
 * Keeps the per-mount record file that burlfs -u reads: note_mount fixes the canonical file and
 * mount point, make_record creates the record once the mount is in the mount table, and
 * report_exit rewrites it with the outcome before removing it. The record is plain text with one
 * "key value" line each for the pid, the file, the outcome, messages and saved files, and
 * parse_record reads that text back. The record descriptor holds an exclusive flock for the life
 * of the process.
 */
#include "state/mount_status.h"

#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "file_identity.h"
#include "file_replace.h"
#include "mount/mount_table.h"

namespace {

std::string canonical(const std::string &path)
{
    char real[PATH_MAX];
    // If realpath fails, the path is kept exactly as given.
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

std::string record_text(const mount_report &r, const char *outcome)
{
    std::string text = "pid " + std::to_string(getpid()) + "\nfile " + r.file + "\n";
    // Without an outcome only the pid and file lines are written, which is the form a record has
    // while the mount is serving.
    if (outcome) {
        text += std::string("outcome ") + outcome + "\n";
        for (const std::string &m : r.save_errors)
            text += "message " + m + "\n";
        for (const std::string &f : r.saved_files)
            text += "saved " + f + "\n";
    }
    return text;
}

bool write_record(const mount_report &r, const std::string &text)
{
    // Truncating first means a shorter text leaves no tail of the older one; this is false if
    // either step fails.
    return ftruncate(r.record_fd, 0) == 0 && write_all_at(r.record_fd, text.data(), text.size(), 0) == 0;
}

} // namespace

void note_mount(mount_report &r, const std::string &file, const std::string &point)
{
    r.file = canonical(file);
    r.point = canonical(point);
}

int prepare_record_directory(const char *program, const std::string &file, FILE *err)
{
    std::string problem;
    // A nonempty directory path means the record directory can be used; otherwise problem says
    // why, and the mount is refused.
    if (!record_directory(getuid(), true, &problem).empty())
        return 0;
    fprintf(err,
            "%s: Failed to mount %s, the record directory %s; burlfs -u needs a directory of user %u with mode "
            "0700 there\n",
            program, file.c_str(), problem.c_str(), unsigned(getuid()));
    return 1;
}

void make_record(mount_report &r) noexcept
{
    try {
        // Reading the table sends no request to this file system, which
        // could not answer before init returns.
        std::optional<mount_entry> entry = find_mount(r.point);
        std::string dir = record_directory(getuid(), true);
        if (!entry || dir.empty()) {
            syslog(LOG_WARNING, "No record of the mount for burlfs -u: %s",
                   entry ? "no record directory" : "mount not found");
            return;
        }
        // The record is named after the mount's device number taken from the mount table entry.
        r.record_name = record_path(dir, entry->device);
        // A record left by a process that was killed has the same name.
        unlink(r.record_name.c_str());
        // O_EXCL together with O_NOFOLLOW makes the open fail rather than reuse a file or follow a
        // link that appeared after the unlink.
        r.record_fd = open(r.record_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (r.record_fd < 0 || flock(r.record_fd, LOCK_EX | LOCK_NB) != 0 ||
            !write_record(r, record_text(r, nullptr))) {
            syslog(LOG_WARNING, "No record of the mount for burlfs -u: %s: %s", r.record_name.c_str(), strerror(errno));
            // Any failure here leaves record_fd at -1, so report_exit then writes nothing and
            // returns the status unchanged.
            if (r.record_fd >= 0)
                close(r.record_fd);
            r.record_fd = -1;
        }
    } catch (const std::bad_alloc &) {
        syslog(LOG_WARNING, "No record of the mount for burlfs -u: %s", strerror(ENOMEM));
    }
}

int report_exit(mount_report &r, bool read_only, int status) noexcept
{
    if (r.record_fd < 0)
        return status;
    // A nonzero status is "failed"; otherwise a read-only mount reports "read-only" and any other
    // mount reports "saved".
    const char *outcome = status != 0 ? "failed" : read_only ? "read-only" : "saved";
    try {
        write_record(r, record_text(r, outcome));
    } catch (const std::bad_alloc &) {
        // The retry builds a shorter text that keeps only the pid, file and outcome lines, so the
        // outcome is still recorded.
        r.save_errors.clear();
        r.saved_files.clear();
        write_record(r, record_text(r, outcome));
    }
    // The lock goes with the process; the waiter holds the record open. A
    // new mount may have been given this one's device number meanwhile, and
    // its record this name: that one stays.
    auto mine = id_of_descriptor(r.record_fd);
    // The record is removed only while its name still leads to the file this process holds open.
    if (mine && mine == id_of_path(r.record_name.c_str()))
        unlink(r.record_name.c_str());
    return status;
}

mount_record parse_record(const std::string &text)
{
    mount_record r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        // The key runs up to the first space and the rest is the value, so "saved /a b" gives "/a
        // b"; a line with no space gets an empty value.
        std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
        // Unknown keys are skipped, and a pid that does not parse becomes 0.
        if (key == "pid")
            r.pid = strtol(value.c_str(), nullptr, 10);
        else if (key == "file")
            r.file = value;
        else if (key == "outcome")
            r.outcome = value;
        else if (key == "message")
            r.messages.push_back(value);
        else if (key == "saved")
            r.saved.push_back(value);
    }
    return r;
}
