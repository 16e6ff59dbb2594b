/*
 * Carries out burlfs -u: resolves the mount point, finds it in the mount table, opens the state
 * record kept for that mount, unmounts, then waits on the record's lock until the serving process
 * ends and reports the outcome it left there. The record is opened and read before the unmount,
 * while the mount's owner and device number can still be looked up. After the wait it is read
 * again for the saved files, messages and outcome. A lazy unmount returns at once without waiting.
 */
#include "mount/unmounting.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "state/mount_status.h"
#include "mount/mount_table.h"

namespace {

using namespace std::chrono_literals;

// Exit status for a refused command line, kept apart from 1, which means a failed unmount or save.
constexpr int usage_status = 255;

// lazy asks for a detach (MNT_DETACH, or -z to the helper); force adds MNT_FORCE and has an effect
// only when root unmounts.
struct request {
    std::string dir;
    bool lazy = false;
    bool force = false;
};

int usage(const char *program)
{
    fprintf(stderr, "Usage: %s -u [-lfnv] <mount-point>\n", program);
    return usage_status;
}

// Scans the arguments after -u; -1 when they are good.
int scan(int argc, char *const *argv, request &r)
{
    bool ended = false;
    int names = 0;
    // Starts at 2 because argv[1] is the -u itself.
    for (int i = 2; i < argc; i++) {
        const char *a = argv[i];
        if (!ended && strcmp(a, "--") == 0) {
            ended = true;
        } else if (!ended && a[0] == '-' && a[1] != '\0') {
            for (const char *p = a + 1; *p; p++) {
                if (*p == 'l')
                    r.lazy = true;
                else if (*p == 'f')
                    r.force = true;
                else if (*p != 'n' && *p != 'v') {
                    fprintf(stderr, "%s: Invalid option '-%c'\n", argv[0], *p);
                    return usage(argv[0]);
                }
            }
        } else {
            // Each name overwrites dir; anything other than exactly one name is refused below.
            r.dir = a;
            names++;
        }
    }
    return names == 1 ? -1 : usage(argv[0]);
}

// The record of the mount, opened before it goes; -1 when there is none.
int open_record(const mount_entry &m, const std::string &point)
{
    // A mount without a user_id option has no record to look for.
    long owner = mount_owner(m);
    if (owner < 0)
        return -1;
    // With create false the directory is never made here; a missing one means no record.
    std::string dir = record_directory(uid_t(owner), false);
    if (dir.empty())
        return -1;
    std::string path = record_path(dir, m.device);
    // burlfs writes it while the kernel's first request waits, and any
    // request waits for that one. Until then the name may still hold the
    // record of an earlier mount that had the same device number.
    struct stat st;
    // Its result is unused: it only makes the kernel send a request, which by the comment above
    // waits until the record is written.
    stat(point.c_str(), &st);
    // O_NOFOLLOW refuses a link and O_NONBLOCK keeps a FIFO at that name from blocking; the record
    // must then be a regular file owned by the mount's user.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid_t(owner))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

std::string read_record(int fd)
{
    std::string text;
    char block[4096];
    ssize_t n;
    off_t at = 0;
    // pread from offset 0 each time, so the second reading after the wait starts afresh. Reading
    // stops at end of file or error, or once the text reaches 1 MiB (the last block may pass it by
    // up to 4095 bytes).
    while ((n = pread(fd, block, sizeof block, at)) > 0 && text.size() < 1 << 20) {
        text.append(block, size_t(n));
        at += n;
    }
    return text;
}

// Root unmounts itself; anyone else through the set-user-ID fusermount3
// (or fusermount, where only the older one is installed: either unmounts).
bool unmount(const request &r, const std::string &point, const char *program)
{
    if (geteuid() == 0) {
        // Root calls umount2 directly; MNT_FORCE is passed only here.
        int flags = (r.lazy ? MNT_DETACH : 0) | (r.force ? MNT_FORCE : 0);
        if (umount2(point.c_str(), flags) == 0)
            return true;
        fprintf(stderr, "%s: Failed to unmount %s, %s\n", program, point.c_str(), strerror(errno));
        return false;
    }
    // Flushes stdio first, so buffered output is not written a second time by the child.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // execlp returns only when it failed, so fusermount is tried when fusermount3 cannot be
        // run.
        for (const char *helper : {"fusermount3", "fusermount"}) {
            if (r.lazy)
                execlp(helper, helper, "-u", "-z", "--", point.c_str(), (char *)nullptr);
            else
                execlp(helper, helper, "-u", "--", point.c_str(), (char *)nullptr);
        }
        fprintf(stderr, "%s: cannot run fusermount3: %s\n", program, strerror(errno));
        // _exit skips stdio flushing and exit handlers in the child; 127 marks a command that
        // could not be run.
        _exit(127);
    }
    int status = 0;
    // Retries a wait cut short by a signal; a failed fork leaves child at -1 and the result false.
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Success only on a normal exit with status 0; death by a signal counts as failure.
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Bytes the process has written so far, or -1 when that cannot be read.
long long bytes_written(long pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value;
    // Scans key and value pairs until the wchar: line, the bytes passed to write calls, whether or
    // not they reached the disk.
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return -1;
}

// Waits until the lock on the record is free: the process has ended. On a
// terminal, a save that takes more than a second shows what it has written.
void wait_for_exit(int fd, long pid, const std::string &file)
{
    bool terminal = isatty(STDERR_FILENO);
    auto start = std::chrono::steady_clock::now();
    // First sample, so the megabytes shown are those written since the wait began, not since the
    // process started.
    long long first = pid > 0 ? bytes_written(pid) : -1;
    std::string shown;
    // The shared lock is granted only once the process no longer holds the record locked; the loop
    // polls every 50 ms.
    while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        std::this_thread::sleep_for(50ms);
        auto elapsed = std::chrono::steady_clock::now() - start;
        // Without a terminal, or within the first second, it waits silently.
        if (!terminal || elapsed < 1s)
            continue;
        long long now = first >= 0 ? bytes_written(pid) : -1;
        long seconds = long(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
        char line[PATH_MAX + 64];
        // When the counter cannot be read, or went backwards, only the elapsed seconds are shown.
        if (now >= first && first >= 0)
            snprintf(line, sizeof line, "Saving %s: %.1f MB written, %ld s", file.c_str(), double(now - first) / 1e6, seconds);
        else
            snprintf(line, sizeof line, "Saving %s: %ld s", file.c_str(), seconds);
        // Written again only when it changes.
        if (shown != line)
            fprintf(stderr, "\r%s\033[K", line);
        shown = line;
    }
    // Clears the progress line, if one was drawn, before the final report.
    if (!shown.empty())
        fprintf(stderr, "\r\033[K");
}

int run(int argc, char *const *argv)
{
    const char *program = argv[0];
    request r;
    if (int status = scan(argc, argv, r); status >= 0)
        return status;
    char real[PATH_MAX];
    // realpath gives the canonical form that the mount table's entries are compared with.
    if (!realpath(r.dir.c_str(), real)) {
        fprintf(stderr, "%s: %s: %s\n", program, r.dir.c_str(), strerror(errno));
        return 1;
    }
    std::string point(real);
    std::optional<mount_entry> m = find_mount(point);
    if (!m) {
        fprintf(stderr, "%s: %s is not mounted\n", program, point.c_str());
        return 1;
    }
    int fd = open_record(*m, point);
    if (fd < 0) {
        fprintf(stderr, "%s: %s is not a mount of burlfs\n", program, point.c_str());
        return 1;
    }
    // Read before the unmount for the process ID and the file name used in every later message.
    mount_record before = parse_record(read_record(fd));
    if (!unmount(r, point, program)) {
        close(fd);
        return 1;
    }
    // A detached mount is saved only once it is no longer in use, so its outcome is not waited
    // for.
    if (r.lazy) {
        printf("%s detached; %s is saved once it is no longer in use\n", point.c_str(), before.file.c_str());
        close(fd);
        return 0;
    }
    wait_for_exit(fd, before.pid, before.file);
    // Read again after the process ended, for the outcome, messages and saved files it wrote.
    mount_record after = parse_record(read_record(fd));
    close(fd);
    // Of a world, each file saved with changes, whatever the outcome.
    for (const std::string &file : after.saved)
        printf("saved %s\n", file.c_str());
    // Only these two outcomes give exit status 0.
    if (after.outcome == "saved" || after.outcome == "read-only") {
        printf("%s unmounted, %s %s\n", point.c_str(), before.file.c_str(),
               after.outcome == "saved" ? "saved" : "was mounted read-only");
        return 0;
    }
    for (const std::string &message : after.messages)
        fprintf(stderr, "%s: %s\n", program, message.c_str());
    // An empty outcome means the process ended without recording one.
    if (after.outcome.empty())
        fprintf(stderr, "%s: %s unmounted, but burlfs (process %ld) ended before it had saved %s\n", program,
                point.c_str(), before.pid, before.file.c_str());
    else
        fprintf(stderr, "%s: %s unmounted, saving %s failed\n", program, point.c_str(), before.file.c_str());
    return 1;
}

} // namespace

// Only argv[1] is checked, so -u must come first.
bool is_unmount_command(int argc, char *const *argv) { return argc >= 2 && strcmp(argv[1], "-u") == 0; }

int unmount_main(int argc, char *const *argv)
{
    // An allocation failure anywhere becomes exit status 1 after a message.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "malloc: %s\n", strerror(ENOMEM));
        return 1;
    }
}
