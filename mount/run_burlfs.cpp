/*
 * Finds burlfs beside the running helper's own file and runs it as a child process, waiting for it
 * and turning its wait status into mount(8)'s exit status through exit_status. enter_namespace
 * switches the calling process into a mount namespace given by path. A caller that needs both
 * calls enter_namespace first, so that the forked burlfs starts inside that namespace.
 */
#include "run_burlfs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "mount_args.h"

#ifndef BURLFS_FROM_SBIN
#error "BURLFS_FROM_SBIN must name burlfs relative to the helper's directory"
#endif

namespace mount_nbt {

namespace {

// burlfs's path, found from the helper's own file (symbolic links resolved).
std::string burlfs_path()
{
    char self[PATH_MAX];
    // readlink writes no terminating NUL, so the string below is built from the returned length n
    // instead.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    std::string dir(self, static_cast<size_t>(n));
    // Keeps the directory with its trailing slash: "/usr/sbin/mount.nbt" becomes "/usr/sbin/", and
    // BURLFS_FROM_SBIN is appended to that.
    dir.erase(dir.rfind('/') + 1);
    return dir + BURLFS_FROM_SBIN;
}

} // namespace

bool enter_namespace(const char *prog, const std::string &ns)
{
    // O_CLOEXEC keeps the descriptor from passing into any program that is executed later.
    int fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNS) != 0) {
        std::fprintf(stderr, "%s: cannot enter the mount namespace %s: %s\n", prog, ns.c_str(),
                     std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return false;
    }
    close(fd);
    return true;
}

int run_burlfs(const char *prog, const std::vector<std::string> &args)
{
    std::string burlfs = burlfs_path();
    std::vector<char *> argv;
    // The child's argv[0] is always "burlfs", whatever the path it is executed from.
    argv.push_back(const_cast<char *>("burlfs"));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Flushes every stdio stream before forking, so that output still buffered is not written
    // twice, once by each process.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        std::perror(prog);
        return exit_failure;
    }
    if (child == 0) {
        execv(burlfs.c_str(), argv.data());
        std::fprintf(stderr, "%s: cannot run %s: %s\n", prog, burlfs.c_str(), std::strerror(errno));
        // _exit skips the parent's atexit handlers and stdio buffers; the status 127 is neither 0
        // nor 255, so exit_status turns it into 32.
        _exit(127);
    }
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure ends with exit_failure.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror(prog);
            return exit_failure;
        }
    }
    return exit_status(status);
}

} // namespace mount_nbt
