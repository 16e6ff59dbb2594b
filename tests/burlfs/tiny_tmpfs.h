// A tmpfs of its own below a test's scratch directory, so that saving can
// run out of space; unmounted at the end of the test.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "mount_fixture.h"

// Incompressible bytes: a tree holding them needs as much room as they take.
inline std::vector<uint8_t> random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = uint8_t(rng());
    return v;
}

class tiny_tmpfs {
public:
    explicit tiny_tmpfs(const std::string &dir, size_t bytes) : dir_(dir)
    {
        mkdir(dir.c_str(), 0700);
        std::string options = "size=" + std::to_string(bytes);
        ok_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~tiny_tmpfs()
    {
        if (ok_)
            umount2(dir_.c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }

    // Fills what is left with a file of its own, but for pages pages.
    void fill(size_t pages = 0) const
    {
        std::string filler = dir_ + "/filler";
        std::vector<uint8_t> block(4096, 0x55);
        FILE *f = fopen(filler.c_str(), "wb");
        while (f && fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
        }
        if (f)
            fclose(f);
        struct stat st {};
        stat(filler.c_str(), &st);
        truncate(filler.c_str(), std::max<off_t>(0, st.st_size / 4096 * 4096 - off_t(pages * 4096)));
    }

private:
    std::string dir_;
    bool ok_ = false;
};

#define REQUIRE_TMPFS(t)                                                                        \
    do {                                                                                        \
        if (!(t).ok()) {                                                                        \
            if (mf::fuse_required())                                                            \
                FAIL() << "cannot mount a tmpfs";                                               \
            GTEST_SKIP() << "cannot mount a tmpfs here";                                        \
        }                                                                                       \
    } while (0)

