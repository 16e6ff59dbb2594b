/*
 * Runs burlfs as a child process that mounts a file at a directory, and takes that mount down
 * again whatever happens in the test. start() forks and execs the program with its standard error
 * sent to a log beside the mount point, then polls /proc/self/mountinfo until the point appears.
 * finish() unmounts, waits for the program to exit and returns its status and log. The destructor
 * falls back to stop_hard() while pid_ still tracks a child. unexpected_lines filters a log down
 * to the lines that no pattern allows.
 */
#include "mount_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "process_runner.h"

namespace mf {

namespace {

using namespace std::chrono_literals;

// The exit code, or 128 plus the signal, so a process killed by SIGKILL (signal 9) reports 137.
int exit_status_of(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Polls every 5 ms without blocking. It returns true with status set once pid is reaped, and false
// on timeout or when waitpid fails, as for a pid that is no child or was reaped already; on false,
// status is left alone.
bool wait_exit(pid_t pid, int &status, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int ws = 0;
        pid_t r = waitpid(pid, &ws, WNOHANG);
        if (r == pid) {
            status = exit_status_of(ws);
            return true;
        }
        if (r < 0)
            return false;
        // With a zero limit this gives up after the first check that finds the child alive, which
        // is how start() probes for an early exit.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

std::string read_all(const std::string &path)
{
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr int not_found = 127; // the runner's status when a program cannot be run

} // namespace

bool unmount_point(const std::string &point, bool lazy)
{
    std::vector<std::string> args{"-u"};
    if (lazy)
        args.push_back("-z");
    args.push_back(point);
    // The first helper that can be run at all decides the result; only status 127 (could not be
    // executed) moves on to the next.
    for (const char *program : {"fusermount3", "fusermount"}) {
        int status = proc::run(program, args).status;
        if (status != not_found)
            return status == 0;
    }
    // -i: no unmount helper, so that the kernel's unmount alone is done.
    return proc::run("umount", lazy ? std::vector<std::string>{"-i", "-l", point}
                                    : std::vector<std::string>{"-i", point})
               .status == 0;
}

bool fuse_usable(std::string &why)
{
    // Opening the device read-write is the check itself; the descriptor is closed at once.
    int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("/dev/fuse: ") + strerror(errno);
        return false;
    }
    close(fd);
    // Root can fall back to umount; anyone else needs a helper, whose "-V" exits 0 when it runs.
    bool can_unmount = geteuid() == 0 || proc::run("fusermount3", {"-V"}).status == 0 ||
                       proc::run("fusermount", {"-V"}).status == 0;
    if (!can_unmount) {
        why = "neither fusermount3 nor fusermount can be run";
        return false;
    }
    return true;
}

bool fuse_required()
{
    const char *v = getenv("BURL_REQUIRE_FUSE");
    return v && strcmp(v, "1") == 0;
}

bool is_mounted(const std::string &path)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        // The fifth mountinfo field is the mount point, compared as text, so path must be absolute
        // and spelled as the kernel lists it, without a trailing slash.
        fields >> id >> parent >> devno >> root >> point;
        if (point == path)
            return true;
    }
    return false;
}

mount::mount(const std::string &program, const std::string &file, const std::string &point,
             const std::vector<std::string> &args)
    : program_(program), file_(file), point_(point), args_(args)
{
}

mount::~mount()
{
    // A child still tracked here means finish() was not reached, as after a failed assertion.
    if (pid_ > 0)
        stop_hard();
    if (log_fd_ >= 0)
        close(log_fd_);
    if (!log_path_.empty())
        unlink(log_path_.c_str());
}

bool mount::start()
{
    std::filesystem::create_directories(point_);
    log_path_ = point_ + ".log";
    log_fd_ = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> argv{"burlfs", "-f"};
    argv.insert(argv.end(), args_.begin(), args_.end());
    argv.push_back(file_);
    argv.push_back(point_);
    std::vector<char *> ptrs;
    for (auto &a : argv)
        ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // dup2 gives fd 2 without close-on-exec, so the log survives execv although log_fd_ was
        // opened with O_CLOEXEC.
        dup2(log_fd_, 2);
        if (address_space_ != 0) {
            struct rlimit l;
            l.rlim_cur = l.rlim_max = address_space_;
            if (setrlimit(RLIMIT_AS, &l) != 0)
                _exit(126);
        }
        // execv does not search PATH, so program_ must be a path; 127 reports a failed exec and
        // 126 a failed setrlimit.
        execv(program_.c_str(), ptrs.data());
        _exit(127);
    }
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        // Polls each 5 ms for up to 20 s. A child that exits first is reaped here, and pid_ = -1
        // keeps the destructor from waiting on it again.
        if (is_mounted(point_)) {
            mounted_ = true;
            return true;
        }
        int status = 0;
        if (wait_exit(pid_, status, 0ms)) {
            pid_ = -1;
            ADD_FAILURE() << "burlfs exited with status " << status << " before mounting:\n"
                          << read_all(log_path_);
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the mount did not appear:\n" << read_all(log_path_);
    stop_hard();
    return false;
}

outcome mount::finish()
{
    outcome o;
    // With no live child (never started, failed start, or finish already run), there is nothing to
    // unmount; the status stays -1.
    if (pid_ <= 0) {
        o.log = read_all(log_path_);
        return o;
    }
    // The kernel refuses to unmount while a file is still in use; a test's
    // own shell tools have finished by now, so a retry or two suffices.
    bool unmounted = false;
    // Up to 50 attempts, 20 ms apart: about one second.
    for (int attempt = 0; attempt < 50 && !unmounted; attempt++) {
        unmounted = unmount_point(point_, false);
        if (!unmounted)
            std::this_thread::sleep_for(20ms);
    }
    if (!unmounted) {
        ADD_FAILURE() << "unmounting failed; unmounting lazily";
        unmount_point(point_, true);
    }
    mounted_ = false;
    // burlfs saves at unmount and exits only afterwards, hence the long wait; if even SIGKILL does
    // not end it within 10 s, o.status stays -1.
    if (!wait_exit(pid_, o.status, 60s)) {
        ADD_FAILURE() << "burlfs did not exit after unmount; killing it";
        kill(pid_, SIGKILL);
        wait_exit(pid_, o.status, 10s);
    }
    pid_ = -1;
    o.log = read_all(log_path_);
    return o;
}

void mount::stop_hard()
{
    // mountinfo is checked too, because the mount can appear after start() stopped polling, while
    // mounted_ is still false.
    if (mounted_ || is_mounted(point_)) {
        if (!unmount_point(point_, false))
            unmount_point(point_, true);
    }
    mounted_ = false;
    int status = 0;
    if (!wait_exit(pid_, status, 10s)) {
        kill(pid_, SIGKILL);
        wait_exit(pid_, status, 10s);
    }
    pid_ = -1;
}

std::vector<std::string> unexpected_lines(const std::string &log, const std::vector<std::string> &allowed)
{
    // regex_match needs the whole line to match, so a known message followed by extra text is
    // still reported.
    std::vector<std::regex> patterns{
        std::regex(R"(burlfs\[\d+\]: (NBT|Region) .* loaded successfully)"),
        std::regex(R"(burlfs\[\d+\]: Chunk \d+ has been modified)"),
        // Debug notes on requests refused for the user's own reasons.
        std::regex(R"(burlfs\[\d+\]: Cannot make .*: a new directory in a compound needs a type prefix.*)"),
    };
    // Extra patterns use the default ECMAScript grammar; an invalid one throws std::regex_error.
    for (const auto &a : allowed)
        patterns.emplace_back(a);
    std::vector<std::string> bad;
    std::istringstream in(log);
    std::string line;
    // An empty line in the middle of the log matches no pattern and is reported.
    while (std::getline(in, line)) {
        bool ok = false;
        for (const auto &p : patterns)
            ok = ok || std::regex_match(line, p);
        if (!ok)
            bad.push_back(line);
    }
    return bad;
}

} // namespace mf
