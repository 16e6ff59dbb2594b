// Running a piece of a test in a child process with little memory, so that a
// load that would take more fails there instead of exhausting the machine.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

namespace memlimit {

// The sanitizers reserve terabytes of address space up front, so an address
// space limit cannot apply to them; the loads still run, unbounded.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool applies = false;
#else
constexpr bool applies = true;
#endif

// The address space of this process now, in bytes.
inline size_t current_size()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0)
            return size_t(std::stoull(line.substr(7))) << 10;
    }
    return 0;
}

// fn's result (0..255) when run in a child whose address space may grow by
// at most extra bytes; -1 when the child did not exit normally.
template <class Fn> int in_child(size_t extra, Fn fn)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (applies) {
            struct rlimit l;
            l.rlim_cur = l.rlim_max = current_size() + extra;
            if (setrlimit(RLIMIT_AS, &l) != 0)
                _exit(254);
        }
        _exit(fn() & 0xff);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace memlimit
