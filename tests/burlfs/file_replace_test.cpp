// Replacing saved files. The user's own file (held with hold_own_file) is
// written in place where the directory takes no new entry or the file has
// other hard links, and its lock goes with its name; any other name is only
// replaced by a rename, whatever another user put there. Root may write to
// any directory, so the saves into unwritable directories run in a child
// that has become an ordinary user; every save that could block on a FIFO
// runs in a child with a time limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "file_replace.h"
#include "region_builder.h"
#include "dir_listing.h"
#include "temp_dir.h"

namespace {

constexpr uid_t user = 65534;

// Runs body in a child (as user when given) that is killed after 10
// seconds; its exit status, or -1 when it was killed or did not exit.
int in_child(const std::function<int()> &body, bool as_user = false)
{
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        alarm(10);
        if (as_user && (setgid(user) != 0 || setuid(user) != 0))
            _exit(255);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string text_of(const std::string &path)
{
    auto bytes = rb::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_text(const std::string &path, const std::string &text)
{
    rb::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

using tmp::names_in;

int hold(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        hold_own_file(fd);
    return fd;
}

struct in_place_case {
    const char *name;
    mode_t file_mode;
    bool held;            // the user's own file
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
    write_text(file, old_contents);
    ASSERT_EQ(chown(world.c_str(), user, user) | chown(file.c_str(), user, user), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0711) | chmod(world.c_str(), 0555) | chmod(file.c_str(), c.file_mode), 0);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    int status = in_child(
        [&] {
            if (c.held)
                hold(file);
            return replace_file(file, "new", 3);
        },
        true);
    EXPECT_EQ(status, c.error);
    EXPECT_EQ(text_of(file), c.contents == nullptr ? old_contents : c.contents);
    struct stat now {};
    ASSERT_EQ(stat(file.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino);
    EXPECT_EQ(now.st_mode & 07777, c.file_mode);
}

INSTANTIATE_TEST_SUITE_P(ReplaceFile, InPlace,
                         testing::Values(in_place_case{"writable_file", 0644, true, 0, "new"},
                                         in_place_case{"read_only_file", 0444, true, EACCES, nullptr},
                                         in_place_case{"not_the_users_own", 0644, false, EACCES, nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

// The user's own file with a second hard link is written in place, so that
// both names show the new contents.
TEST(ReplaceFile, OwnFileWithTwoLinksIsWrittenInPlace)
{
    tmp::dir dir;
    std::string file = dir / "t.nbt", other = dir / "other";
    write_text(file, "old contents");
    ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
    EXPECT_EQ(in_child([&] {
                  hold(file);
                  return replace_file(file, "new", 3);
              }),
              0);
    EXPECT_EQ(text_of(file), "new");
    EXPECT_EQ(text_of(other), "new");
}

// What another user may put at a name burlfs writes beside the user's file:
// it is replaced by the rename, never written through or into.
struct planted_case {
    const char *name;
    const char *plant; // shell command run in the directory, "@" the victim
    size_t entries;    // in the directory afterwards
};

void PrintTo(const planted_case &c, std::ostream *os) { *os << c.name; }

class Planted : public testing::TestWithParam<planted_case> {};

TEST_P(Planted, IsReplacedNeverWrittenThrough)
{
    const planted_case &c = GetParam();
    tmp::dir dir;
    std::string world = dir / "world", victims = dir / "victims", victim = victims + "/v";
    ASSERT_EQ(mkdir(world.c_str(), 0777) | mkdir(victims.c_str(), 0700), 0);
    write_text(victim, "keep");
    ASSERT_EQ(link(victim.c_str(), (victims + "/v2").c_str()), 0);
    std::string plant = c.plant;
    for (size_t at; (at = plant.find('@')) != std::string::npos;)
        plant.replace(at, 1, victim);
    ASSERT_EQ(system(("cd " + world + " && " + plant).c_str()), 0);
    std::string name = world + "/c.0.0.mcc";
    EXPECT_EQ(in_child([&] { return replace_file(name, "chunk", 5); }), 0);
    EXPECT_EQ(text_of(victim), "keep");
    EXPECT_EQ(std::filesystem::hard_link_count(victim), 2u);
    EXPECT_EQ(names_in(victims), (std::vector<std::string>{"v", "v2"}));
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(text_of(name), "chunk");
    EXPECT_EQ(names_in(world).size(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(ReplaceFile, Planted,
                         testing::Values(planted_case{"link_to_a_file_with_two_links", "ln -s @ c.0.0.mcc", 1},
                                         planted_case{"dangling_link", "ln -s @.new c.0.0.mcc", 1},
                                         planted_case{"fifo", "mkfifo c.0.0.mcc", 1},
                                         planted_case{"link_to_a_fifo", "mkfifo .f && ln -s .f c.0.0.mcc", 2},
                                         planted_case{"third_link", "ln @ c.0.0.mcc", 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// The lock a mount holds through the user's own file goes to the new file
// before the rename puts it at the name.
TEST(ReplaceFile, LockFollowsTheName)
{
    tmp::dir dir;
    std::string file = dir / "t.nbt";
    write_text(file, "old");
    EXPECT_EQ(in_child([&] {
                  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
                  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
                      return 10;
                  hold_own_file(fd);
                  for (int save = 0; save < 3; save++) {
                      struct stat before, after;
                      stat(file.c_str(), &before);
                      if (replace_file(file, "new", 3) != 0)
                          return 11;
                      stat(file.c_str(), &after);
                      if (before.st_ino == after.st_ino)
                          return 12; // no rename
                      // Another open of the name, as a second mount makes.
                      int other = open(file.c_str(), O_RDONLY | O_CLOEXEC);
                      bool locked = flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
                      close(other);
                      if (!locked)
                          return 13;
                  }
                  return 0;
              }),
              0);
    EXPECT_EQ(text_of(file), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t.nbt"});
}

// A new file is made only at a name nothing has, whole.
TEST(CreateNewFile, TakesOnlyAFreeName)
{
    tmp::dir dir;
    std::string victim = dir / "victim";
    write_text(victim, "keep");
    ASSERT_EQ(symlink(victim.c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char *taken : {"victim", "link", "dangling", "fifo"})
        EXPECT_EQ(in_child([&] { return create_new_file(dir / taken, "new", 3, 0666); }), EEXIST) << taken;
    EXPECT_EQ(text_of(victim), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    EXPECT_EQ(in_child([&] { return create_new_file(dir / "free", "new", 3, 0640); }), 0);
    EXPECT_EQ(text_of(dir / "free"), "new");
    mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(lstat((dir / "free").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640 & ~mask);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dangling", "fifo", "free", "link", "victim"}));
}

// Temporary files are named for their process; those of ended processes
// for the names asked about go, nothing else.
TEST(StaleTemporaries, OnlyThoseOfEndedProcesses)
{
    tmp::dir dir;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    std::string dead = std::to_string(child), alive = std::to_string(getpid());
    const std::vector<std::string> kept = {".t.nbt.burl-" + alive + ".abcdef", ".u.nbt.burl-" + dead + ".abcdef",
                                           ".t.nbt.abcdef", ".t.nbt.burl-" + dead + ".abcdefg",
                                           ".t.nbt.burl-x" + dead + ".abcdef", "t.nbt.burl-" + dead + ".abcdef"};
    const std::string stale = ".t.nbt.burl-" + dead + ".a1B2c3", link = ".t.nbt.burl-" + dead + ".linkxx";
    for (const std::string &name : kept)
        write_text(dir / name, "x");
    write_text(dir / stale, "x");
    ASSERT_EQ(symlink("t.nbt", (dir / link).c_str()), 0);
    auto removed = remove_stale_temporaries(dir.path(), [](const std::string &stem) { return stem == "t.nbt"; });
    EXPECT_EQ(removed, std::vector<std::string>{dir / stale});
    std::vector<std::string> expected = kept;
    expected.push_back(link);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

} // namespace
