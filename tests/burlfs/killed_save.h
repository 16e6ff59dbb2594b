// Saves killed at random moments: burlfs is killed with SIGKILL during a
// save that fsync started, so that a test can check what the file holds.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mount_test_support.h"

// Kills burlfs at random moments of a save that fsync started; afterwards
// the file always holds either the old or the new data. The first round is
// not killed: it shows the save works and how long it takes.
struct killed_save {
    std::mt19937 rng{12345};
    std::chrono::microseconds save_time{0};

    // What a round may do besides: put files beside the mounted one before
    // the mount, look at the files after burlfs has exited (the scratch
    // directory goes with the round), and allow log lines.
    struct extras {
        std::function<void(const mt::mounted &)> prepare;
        std::function<void(const mt::mounted &)> inspect;
        std::vector<std::string> allowed;
    };

    // Mounts bytes with args, runs change, fsyncs the file at sync_path
    // and kills burlfs after a random delay (none in the first round).
    // Returns the file's bytes afterwards.
    std::vector<uint8_t> round(bool kill_it, const std::vector<uint8_t> &bytes, const std::vector<std::string> &args,
                               const std::string &name, const std::string &change, const std::string &sync_path,
                               const extras &with = {})
    {
        mt::mounted fs;
        if (with.prepare)
            with.prepare(fs);
        if (!fs.start(bytes, args, name))
            return {};
        proc::result changed = mt::tool({"bash", "-c", mt::substitute(change, fs.root())});
        EXPECT_EQ(changed.status, 0) << changed.err;
        int fd = open(fs.at(sync_path).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        auto start = std::chrono::steady_clock::now();
        std::thread syncing([fd] { fsync(fd); });
        if (kill_it) {
            auto limit = save_time.count() * 3 / 2 + 1;
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % limit));
            kill(fs.pid(), SIGKILL);
        }
        syncing.join();
        if (!kill_it)
            save_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        close(fd);
        if (kill_it) {
            mf::outcome o = fs.finish(128 + SIGKILL, with.allowed);
            (void)o;
        } else {
            fs.finish(0, with.allowed);
        }
        if (with.inspect)
            with.inspect(fs);
        return rb::read_file(fs.file());
    }
};
