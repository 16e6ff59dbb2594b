// The game's lock on a world's session.lock, as the tests take it and look
// for it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

// The game's lock, taken by this process: a record lock on the whole file.
struct session_lock {
    explicit session_lock(const std::string &path)
    {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        EXPECT_EQ(fcntl(fd, F_SETLK, &l), 0);
    }
    ~session_lock() { close(fd); }
    int fd;
};

// What another process sees of the lock on path: F_UNLCK when there is
// none, -1 when it cannot look.
inline short lock_seen(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    short seen = fd >= 0 && fcntl(fd, F_GETLK, &probe) == 0 ? probe.l_type : -1;
    if (fd >= 0)
        close(fd);
    return seen;
}
