#include "mount_status.h"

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
#include "mount_state.h"
#include "mount_table.h"
#include "operations.h"
#include "saving.h"

namespace {

std::string mounted_file, mount_point;
std::string record_name;
int record_fd = -1;
bool saving = false;
std::vector<std::string> save_errors;

std::string canonical(const std::string &path)
{
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

std::string record_text(const char *outcome)
{
    std::string text = "pid " + std::to_string(getpid()) + "\nfile " + mounted_file + "\n";
    if (outcome) {
        text += std::string("outcome ") + outcome + "\n";
        for (const std::string &m : save_errors)
            text += "message " + m + "\n";
    }
    return text;
}

bool write_record(const std::string &text)
{
    return ftruncate(record_fd, 0) == 0 && write_all_at(record_fd, text.data(), text.size(), 0) == 0;
}

} // namespace

void note_mount(const std::string &file, const std::string &point)
{
    mounted_file = canonical(file);
    mount_point = canonical(point);
}

int prepare_record_directory(const char *program, const std::string &file, FILE *err)
{
    std::string problem;
    if (!record_directory(getuid(), true, &problem).empty())
        return 0;
    fprintf(err,
            "%s: Failed to mount %s, the record directory %s; burlfs -u needs a directory of user %u with mode "
            "0700 there\n",
            program, file.c_str(), problem.c_str(), unsigned(getuid()));
    return 1;
}

void nbt_announce() noexcept
{
    try {
        // Reading the table sends no request to this file system, which
        // could not answer before init returns.
        std::optional<mount_entry> m = find_mount(mount_point);
        std::string dir = record_directory(getuid(), true);
        if (!m || dir.empty()) {
            syslog(LOG_WARNING, "No record of the mount for burlfs -u: %s", m ? "no record directory" : "mount not found");
            return;
        }
        record_name = record_path(dir, m->device);
        // A record left by a process that was killed has the same name.
        unlink(record_name.c_str());
        record_fd = open(record_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (record_fd < 0 || flock(record_fd, LOCK_EX | LOCK_NB) != 0 || !write_record(record_text(nullptr))) {
            syslog(LOG_WARNING, "No record of the mount for burlfs -u: %s: %s", record_name.c_str(), strerror(errno));
            if (record_fd >= 0)
                close(record_fd);
            record_fd = -1;
        }
    } catch (const std::bad_alloc &) {
        syslog(LOG_WARNING, "No record of the mount for burlfs -u: %s", strerror(ENOMEM));
    }
}

void nbt_destroy()
{
    saving = true;
    save_and_release();
}

int report_exit(int status) noexcept
{
    if (record_fd < 0)
        return status;
    const char *outcome = status != 0 ? "failed" : settings.read_only ? "read-only" : "saved";
    try {
        write_record(record_text(outcome));
    } catch (const std::bad_alloc &) {
        save_errors.clear();
        write_record(record_text(outcome));
    }
    // The lock goes with the process; the waiter holds the record open. A
    // new mount may have been given this one's device number meanwhile, and
    // its record this name: that one stays.
    auto mine = id_of_descriptor(record_fd);
    if (mine && mine == id_of_path(record_name.c_str()))
        unlink(record_name.c_str());
    return status;
}

mount_record parse_record(const std::string &text)
{
    mount_record r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "pid")
            r.pid = strtol(value.c_str(), nullptr, 10);
        else if (key == "file")
            r.file = value;
        else if (key == "outcome")
            r.outcome = value;
        else if (key == "message")
            r.messages.push_back(value);
    }
    return r;
}

// burlfs is linked with --wrap=syslog: every message it logs comes here. The
// errors logged while saving are kept for the record, so that whoever waits
// for the unmount sees why the save failed, also when burlfs runs in the
// background with no one reading the system log.
extern "C" void __wrap_syslog(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    if (saving && LOG_PRI(priority) <= LOG_ERR) {
        va_list copy;
        va_copy(copy, args);
        char text[1024];
        int errno_saved = errno;
        vsnprintf(text, sizeof text, format, copy);
        errno = errno_saved;
        va_end(copy);
        try {
            // One line each: a message is one line of the record.
            std::string line(text);
            for (char &c : line)
                if (c == '\n')
                    c = ' ';
            save_errors.push_back(line);
        } catch (const std::bad_alloc &) {
        }
    }
    vsyslog(priority, format, args);
    va_end(args);
}
