// Replacing a saved file where the directory takes no new entry: the file is
// written in place and cut to the new length. Root may write to any
// directory, so each save runs in a child that has become an ordinary user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file_replace.h"
#include "region_builder.h"
#include "temp_dir.h"

namespace {

constexpr uid_t user = 65534;

struct in_place_case {
    const char *name;
    mode_t file_mode;
    int error;            // what the save returns
    const char *contents; // of the file afterwards
};

void PrintTo(const in_place_case &c, std::ostream *os) { *os << c.name; }

class InPlace : public testing::TestWithParam<in_place_case> {};

TEST_P(InPlace, UnwritableDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "becoming another user needs root";
    const in_place_case &c = GetParam();
    tmp::dir dir;
    std::string world = dir / "world", file = world + "/t.nbt";
    std::string old_contents(3000, 'o');
    ASSERT_EQ(mkdir(world.c_str(), 0755), 0);
    rb::write_file(file, std::vector<uint8_t>(old_contents.begin(), old_contents.end()));
    ASSERT_EQ(chown(world.c_str(), user, user) | chown(file.c_str(), user, user), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0711) | chmod(world.c_str(), 0555) | chmod(file.c_str(), c.file_mode), 0);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(user) != 0 || setuid(user) != 0)
            _exit(255);
        _exit(replace_file(file, "new", 3));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.error);
    auto after = rb::read_file(file);
    EXPECT_EQ(std::string(after.begin(), after.end()), c.contents == nullptr ? old_contents : c.contents);
    struct stat now {};
    ASSERT_EQ(stat(file.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino);
    EXPECT_EQ(now.st_mode & 07777, c.file_mode);
}

INSTANTIATE_TEST_SUITE_P(ReplaceFile, InPlace,
                         testing::Values(in_place_case{"writable_file", 0644, 0, "new"},
                                         in_place_case{"read_only_file", 0444, EACCES, nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
