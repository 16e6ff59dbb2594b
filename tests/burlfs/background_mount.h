// A mount made as a user makes it: burlfs started in the background, and
// unmounted with burlfs -u, for the tests that look at what burlfs -u says;
// and the small region files such tests save.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "mount_test_support.h"
#include "tree_text.h"

// The burlfs process whose last argument is point.
inline pid_t serving(const std::string &point)
{
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (args.empty() || args.back() != '\0')
            continue;
        args.pop_back();
        if (args.rfind("burlfs", 0) == 0 && args.substr(args.rfind('\0') + 1) == point)
            return pid_t(std::stol(entry.path().filename()));
    }
    return -1;
}

// Whether the process has ended; a zombie has (whoever adopted it may be slow
// to reap it).
inline bool gone(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return true;
    size_t end = line.rfind(')');
    return end == std::string::npos || line.compare(end + 1, 3, " Z ") == 0;
}

// A mount made as a user makes it: burlfs in the background. The test
// unmounts it with burlfs -u; if it did not, it is unmounted lazily and
// burlfs is waited for (killed after a minute).
class background {
public:
    background(const std::string &file, const std::string &point) : file_(file), point_(point)
    {
        std::filesystem::create_directories(point);
    }
    ~background()
    {
        if (mf::is_mounted(point_))
            mf::unmount_point(point_, true);
        if (pid_ <= 0)
            return;
        for (int i = 0; i < 600 && !gone(pid_); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!gone(pid_))
            kill(pid_, SIGKILL);
    }
    // Runs burlfs in the working directory cwd, when given.
    bool start(const std::vector<std::string> &args = {}, const std::string &cwd = {})
    {
        std::vector<std::string> argv = args;
        argv.push_back(file_);
        argv.push_back(point_);
        proc::result r = mt::burlfs(argv, cwd);
        EXPECT_EQ(r.status, 0) << r.err;
        pid_ = serving(point_);
        return r.status == 0 && mf::is_mounted(point_);
    }
    pid_t pid() const { return pid_; }
    // burlfs -u, killed when it has not returned after a minute.
    proc::result unmount() { return mt::burlfs_within(60, {"-u", point_}); }
    // Waits (up to a minute) until the burlfs process has ended.
    bool wait_gone() const
    {
        for (int i = 0; i < 600 && pid_ > 0 && !gone(pid_); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return pid_ > 0 && gone(pid_);
    }

private:
    std::string file_, point_;
    pid_t pid_ = -1;
};

// A region file whose chunks 0, 1, ... hold {v=value} each.
inline std::vector<uint8_t> region_of(std::initializer_list<int32_t> values)
{
    std::vector<rb::chunk> chunks;
    unsigned i = 0;
    for (int32_t v : values) {
        tb::tree_ptr tree(tb::compound("", {tb::i32("v", v)}));
        chunks.push_back({i, 2 + i, 1, rb::compressed(tree.get())});
        i++;
    }
    return rb::build(chunks);
}

// Chunks 0 and 1 of the region file at path as text, "(none)" for one that
// is not there; "(none)" alone when the file is not.
inline std::string region_text(const std::string &path)
{
    if (!std::filesystem::exists(path))
        return "(none)";
    auto bytes = rb::read_file(path);
    std::string text;
    for (unsigned i : {0u, 1u}) {
        tb::tree_ptr chunk(rb::read_chunk(bytes, i));
        text += (i ? " " : "") + (chunk ? tree_text(chunk.get()) : std::string("(none)"));
    }
    return text;
}
