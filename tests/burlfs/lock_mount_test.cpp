// One writer per file, the game's session.lock, and burlfs -u, which returns
// only when the save is done and reports how it went.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "background_mount.h"
#include "game_lock.h"
#include "mount_test_support.h"
#include "tiny_tmpfs.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

using namespace std::chrono_literals;

// Each test runs in a fresh temporary directory and is skipped where mounts cannot be made.
class Lock : public testing::Test {
protected:
    void SetUp() override { BURL_REQUIRE_MOUNTS(); }
    tmp::dir dir;
};

// An NBT file holding one int n = 1, which saved_tree shows as "{n=1}".
std::vector<uint8_t> small_file() { return mt::nbt_file(tb::tree_ptr(tb::compound("", {tb::i32("n", 1)})).get()); }

// An unparseable file gives "(unreadable)", so a comparison fails with readable text instead of
// dereferencing null.
std::string saved_tree(const std::string &file)
{
    tb::tree_ptr tree(mt::parse_saved(rb::read_file(file)));
    return tree ? tree_text(tree.get()) : "(unreadable)";
}

// While the file is mounted read-write, every second mount of it is refused, even a read-only one.
// The file stays as it was, the write file is never created, and the first mount still serves and
// saves the change.
TEST_F(Lock, SecondMountOfAFileMountedReadWriteIsRefused)
{
    mt::mounted first;
    ASSERT_TRUE(first.start(small_file(), {}));
    auto before = rb::read_file(first.file());
    std::string other = dir / "other";
    std::filesystem::create_directories(other);
    // The three modes are the default, -r, and rw with a write file; the file and the mount point
    // are appended to each.
    for (std::vector<std::string> mode : {std::vector<std::string>{}, {"-r"}, {"-o", "rw,writefile=" + (dir / "out")}}) {
        mode.push_back(first.file());
        mode.push_back(other);
        proc::result r = mt::burlfs(mode);
        EXPECT_EQ(r.status, 1) << mode[0];
        EXPECT_EQ(r.err, "burlfs: Failed to mount " + first.file() + ", it is already mounted read-write\n");
        EXPECT_FALSE(mf::is_mounted(other));
    }
    EXPECT_EQ(rb::read_file(first.file()), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    ASSERT_EQ(mt::tool({"sh", "-c", "echo 5 > " + first.at("n")}).status, 0);
    first.finish();
    EXPECT_EQ(saved_tree(first.file()), "{n=5}");
}

// The write file counts as held too: a second mount of a different file, given the same write
// file, is refused with a message that names that write file.
TEST_F(Lock, WriteFileOfAReadWriteMountIsNotWrittenBySecond)
{
    std::string a = dir / "a.nbt", b = dir / "b.nbt", out = dir / "out.nbt";
    rb::write_file(a, small_file());
    rb::write_file(b, small_file());
    background first(a, dir / "m1");
    ASSERT_TRUE(first.start({"-o", "writefile=" + out}));
    std::string other = dir / "m2";
    std::filesystem::create_directories(other);
    proc::result r = mt::burlfs({"-o", "writefile=" + out, b, other});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "burlfs: Failed to mount " + out + ", it is already mounted read-write\n");
    EXPECT_EQ(first.unmount().status, 0);
    // The first mount changed nothing, so the write file holds a's tree unchanged.
    EXPECT_EQ(saved_tree(out), "{n=1}");
}

// Both paths are relative to the test's world folder.
struct lock_case {
    const char *name;
    const char *file;      // below the world folder
    const char *lock_file; // the same
};

// Takes the fixture's directory and skip from Lock and the case from the parameter.
class SessionLock : public Lock, public testing::WithParamInterface<lock_case> {};

// A read-write mount is refused while the world's session.lock is locked; a read-only mount (-r)
// and -o force still mount.
TEST_P(SessionLock, RefusesReadWriteButForceAndReadOnlyMount)
{
    const lock_case &c = GetParam();
    std::string world = dir / "world", file = world + "/" + c.file, lock_path = world + "/" + c.lock_file;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    rb::write_file(file, small_file());
    std::filesystem::create_directories(dir / "mnt");
    {
        // Unlocked, the file beside it changes nothing.
        std::ofstream(lock_path).put('x');
        // The lock file exists but nobody holds its lock, so this mount succeeds.
        background fs(file, dir / "mnt");
        ASSERT_TRUE(fs.start());
        EXPECT_EQ(fs.unmount().status, 0);
    }
    // The lock is held by this test's own process, which is why the expected message names
    // getpid().
    session_lock game(lock_path);
    proc::result r = mt::burlfs({file, dir / "mnt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "burlfs: Failed to mount " + file + ", the world is in use: " + lock_path +
                         " is locked by process " + std::to_string(getpid()) + " (mount option force mounts anyway)\n");
    EXPECT_FALSE(mf::is_mounted(dir / "mnt"));
    // Each mode is mounted and unmounted in turn at the same point.
    for (std::vector<std::string> args : {std::vector<std::string>{"-r"}, {"-o", "force"}}) {
        background fs(file, dir / "mnt");
        ASSERT_TRUE(fs.start(args)) << args[0];
        EXPECT_EQ(fs.unmount().status, 0);
    }
}

// Each case puts the mounted file at a different depth or dimension folder below the world, with
// session.lock at the world's top, so the refusal is checked from each place.
INSTANTIATE_TEST_SUITE_P(Places, SessionLock,
                         testing::Values(lock_case{"beside", "level.dat", "session.lock"},
                                         lock_case{"above", "region/r.0.0.nbt", "session.lock"},
                                         lock_case{"nether", "DIM-1/region/r.0.0.nbt", "session.lock"},
                                         lock_case{"end_entities", "DIM1/entities/r.0.0.nbt", "session.lock"},
                                         lock_case{"nether_data", "DIM-1/data/raids.dat", "session.lock"},
                                         lock_case{"overworld_dimension", "dimensions/minecraft/overworld/region/r.0.0.nbt",
                                                   "session.lock"},
                                         lock_case{"custom_dimension_poi", "dimensions/acme/deep/under/poi/r.0.0.nbt",
                                                   "session.lock"},
                                         lock_case{"player", "playerdata/0a1b.dat", "session.lock"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A write file in a world the game has open is refused like a mounted file
// there; the message names the mounted file.
TEST_F(Lock, WriteFileInAWorldInUseIsRefused)
{
    // The mounted file lies outside the world; only the write file is inside it.
    std::string world = dir / "world", file = dir / "t.nbt", lock_path = world + "/session.lock";
    std::filesystem::create_directories(world + "/DIM1/data");
    std::filesystem::create_directories(dir / "mnt");
    rb::write_file(file, small_file());
    session_lock game(lock_path);
    proc::result r = mt::burlfs({"-o", "writefile=" + world + "/DIM1/data/raids.dat", file, dir / "mnt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "burlfs: Failed to mount " + file + ", the world is in use: " + lock_path +
                         " is locked by process " + std::to_string(getpid()) + " (mount option force mounts anyway)\n");
    EXPECT_FALSE(mf::is_mounted(dir / "mnt"));
    // Cleanup so that a failing check does not leave a mount behind.
    if (mf::is_mounted(dir / "mnt"))
        mt::burlfs({"-u", dir / "mnt"});
    // Refused before anything was written: the write file inside the locked world is not created.
    EXPECT_FALSE(std::filesystem::exists(world + "/DIM1/data/raids.dat"));
}

TEST_F(Lock, UnmountReturnsWhenTheChangeIsOnDisk)
{
    // The 4 MiB of random noise make the save large enough to take noticeable time.
    std::string file = dir / "big.nbt", point = dir / "mnt", noise = dir / "noise";
    rb::write_file(file, small_file());
    rb::write_file(noise, random_bytes(4 << 20, 7));
    background fs(file, point);
    ASSERT_TRUE(fs.start());
    // Creating int8array:b makes an entry b, which the checks below expect to be a byte array; cat
    // then fills it with the noise.
    ASSERT_EQ(mt::tool({"sh", "-c", ": > " + point + "/int8array:b && cat " + noise + " > " + point + "/b"}).status, 0);
    proc::result r = fs.unmount();
    // No waiting after burlfs -u: the file holds the change already.
    tb::tree_ptr tree(mt::parse_saved(rb::read_file(file)));
    EXPECT_EQ(r.status, 0) << r.err;
    // On success, burlfs -u prints the mount point and the file saved to stdout and nothing to
    // stderr.
    EXPECT_EQ(r.out, point + " unmounted, " + file + " saved\n");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(tree);
    nbt_node *b = nbt_find_by_name(tree.get(), "b");
    ASSERT_TRUE(b && b->type == TAG_BYTE_ARRAY);
    EXPECT_EQ(std::vector<uint8_t>(b->payload.tag_byte_array.data, b->payload.tag_byte_array.data + b->payload.tag_byte_array.length),
              rb::read_file(noise));
    EXPECT_FALSE(mf::is_mounted(point));
}

// A mount made while an earlier one is still saving after its unmount is
// often given the earlier one's device number, and so the same name for its
// record: the earlier burlfs must not take the new record with it.
TEST_F(Lock, MountAfterAnUnmountThatStillSavesKeepsItsRecord)
{
    // 16 MiB of noise keep the first burlfs busy saving after its unmount.
    std::string first_file = dir / "first.nbt", second_file = dir / "second.nbt", noise = dir / "noise";
    std::string first_point = dir / "mnt1", second_point = dir / "mnt2";
    rb::write_file(first_file, small_file());
    rb::write_file(second_file, small_file());
    rb::write_file(noise, random_bytes(16 << 20, 3));
    background first(first_file, first_point), second(second_file, second_point);
    ASSERT_TRUE(first.start());
    ASSERT_EQ(mt::tool({"sh", "-c", ": > " + first_point + "/int8array:b && cat " + noise + " > " + first_point + "/b"}).status, 0);
    // The kernel's unmount returns at once; the first burlfs goes on saving.
    ASSERT_TRUE(mf::unmount_point(first_point, false));
    ASSERT_TRUE(second.start());
    struct stat st;
    ASSERT_EQ(stat(second_point.c_str(), &st), 0); // its record is written before this returns
    ASSERT_EQ(mt::tool({"sh", "-c", "echo 2 > " + second_point + "/n"}).status, 0);
    // The first burlfs has exited; the second mount must still answer and save.
    ASSERT_TRUE(first.wait_gone());
    proc::result r = second.unmount();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, second_point + " unmounted, " + second_file + " saved\n");
    EXPECT_EQ(saved_tree(second_file), "{n=2}");
    tb::tree_ptr tree(mt::parse_saved(rb::read_file(first_file)));
    ASSERT_TRUE(tree);
    nbt_node *b = nbt_find_by_name(tree.get(), "b");
    ASSERT_TRUE(b && b->type == TAG_BYTE_ARRAY);
    // The first save finished in full despite the overlap: b holds all 16 MiB.
    EXPECT_EQ(b->payload.tag_byte_array.length, 16 << 20);
}

TEST_F(Lock, UnmountReportsAFailedSave)
{
    // A 64 KiB tmpfs stands in for a full disk; the test is skipped where it cannot be made.
    tiny_tmpfs space(dir / "space", 64 * 1024);
    REQUIRE_TMPFS(space);
    std::string file = dir / "space/t.nbt", point = dir / "mnt", noise = dir / "noise";
    rb::write_file(file, small_file());
    auto before = rb::read_file(file);
    // Filling the space leaves no room for the 20000 noise bytes once they go into b.
    space.fill();
    // The noise file lies outside the full tmpfs, so writing it still succeeds.
    rb::write_file(noise, random_bytes(20000, 2));
    background fs(file, point);
    ASSERT_TRUE(fs.start());
    ASSERT_EQ(mt::tool({"sh", "-c", ": > " + point + "/int8array:b && cat " + noise + " > " + point + "/b"}).status, 0);
    proc::result r = fs.unmount();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The save's own messages, then the outcome.
    std::string last = "burlfs: " + point + " unmounted, saving " + file + " failed\n";
    ASSERT_GT(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
    // The save's first message names the error: ENOSPC from the full tmpfs.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "burlfs: Failed to save NBT file, No space left on device\n")
        << r.err;
    EXPECT_FALSE(mf::is_mounted(point));
}

// In the background burlfs leaves the directory it was started in; the file
// and the write file named relative to it are still the ones saved.
TEST_F(Lock, RelativePathsAreSavedWhereTheyWere)
{
    // saved is relative to dir: the mounted file itself, or the write file when one is given.
    struct relative_case {
        std::vector<std::string> args;
        const char *saved; // relative to dir, like the mounted t.nbt
    };
    for (const relative_case &c : {relative_case{{}, "t.nbt"}, relative_case{{"-o", "writefile=w.nbt"}, "w.nbt"}}) {
        rb::write_file(dir / "t.nbt", small_file());
        std::string point = dir / "mnt";
        // Both "t.nbt" and "w.nbt" are relative names, resolved from dir, which is passed to start
        // as the working directory.
        background fs("t.nbt", point);
        ASSERT_TRUE(fs.start(c.args, dir.path())) << c.saved;
        ASSERT_EQ(mt::tool({"sh", "-c", "echo 5 > " + point + "/n"}).status, 0);
        proc::result r = fs.unmount();
        EXPECT_EQ(r.status, 0) << r.err;
        // burlfs -u names the file written.
        EXPECT_EQ(r.out, point + " unmounted, " + (dir / c.saved) + " saved\n");
        EXPECT_EQ(saved_tree(dir / c.saved), "{n=5}") << c.saved;
        // Removed so that the next round starts without a leftover write file.
        std::filesystem::remove(dir / "w.nbt");
    }
}

// burlfs -u on a plain directory exits 1 with "is not mounted"; without a mount point it prints
// the usage line and exits 255.
TEST_F(Lock, UnmountRefusesWhatIsNoMountOfBurlfs)
{
    std::filesystem::create_directories(dir / "plain");
    proc::result r = mt::burlfs({"-u", dir / "plain"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "burlfs: " + (dir / "plain") + " is not mounted\n");
    r = mt::burlfs({"-u"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Usage: burlfs -u [-lfnv] <mount-point>\n");
}

// Another program replaces the mounted file (or a write file saved once) by
// renaming a new file over it, or removes it. The save leaves what is at the
// name alone, puts the changes beside it and fails.
struct replaced_case {
    const char *name;
    bool region;
    // Each "@" in an argument is replaced by the test's directory before mounting.
    std::vector<std::string> args; // "@" stands for the test's directory
    // Run in the test's directory, "@" the mount point; the mounted file is
    // t.nbt or r.mca, another file "new".
    std::string script;
    int status;
    // Relative to the test's directory, like aside.
    const char *replaced; // the file the message names, when status is 1
    const char *aside;    // where the changes went, when status is 1
    // The trees afterwards, by file name: a region as chunks 0 and 1.
    std::vector<std::pair<std::string, std::string>> files;
};

// Lets gtest show the case's name instead of its bytes.
void PrintTo(const replaced_case &c, std::ostream *os) { *os << c.name; }

// A replaced file is kept and the changes go to name.burlfs-unsaved, or to .1 when that name is
// already taken (older_unsaved_file_kept). With no change since the replacement, the unmount
// succeeds and leaves the new file. In region cases, "{v=3} {v=7}" means chunk 0 holds v=3 and
// chunk 1 holds v=7. The aside file holds both the earlier synced changes and the later ones.
const replaced_case replaced_cases[] = {
    {"replaced_then_changed", false, {}, "mv new t.nbt && echo 5 > @/n", 1, "t.nbt", "t.nbt.burlfs-unsaved",
     {{"t.nbt", "{other=2}"}, {"t.nbt.burlfs-unsaved", "{n=5}"}}},
    {"changed_then_replaced", false, {}, "echo 5 > @/n && mv new t.nbt", 1, "t.nbt", "t.nbt.burlfs-unsaved",
     {{"t.nbt", "{other=2}"}, {"t.nbt.burlfs-unsaved", "{n=5}"}}},
    {"saved_then_replaced", false, {}, "echo 3 > @/n && sync @/n && mv new t.nbt && echo 5 > @/n", 1, "t.nbt",
     "t.nbt.burlfs-unsaved", {{"t.nbt", "{other=2}"}, {"t.nbt.burlfs-unsaved", "{n=5}"}}},
    {"removed", false, {}, "rm t.nbt && echo 5 > @/n", 1, "t.nbt", "t.nbt.burlfs-unsaved",
     {{"t.nbt", "(none)"}, {"t.nbt.burlfs-unsaved", "{n=5}"}}},
    {"older_unsaved_file_kept", false, {}, "cp new t.nbt.burlfs-unsaved && mv new t.nbt && echo 5 > @/n", 1, "t.nbt",
     "t.nbt.burlfs-unsaved.1",
     {{"t.nbt", "{other=2}"}, {"t.nbt.burlfs-unsaved", "{other=2}"}, {"t.nbt.burlfs-unsaved.1", "{n=5}"}}},
    {"write_file_replaced", false, {"-o", "writefile=@/w.nbt"},
     "echo 3 > @/n && sync @/n && mv new w.nbt && echo 5 > @/n", 1, "w.nbt", "w.nbt.burlfs-unsaved",
     {{"t.nbt", "{n=1}"}, {"w.nbt", "{other=2}"}, {"w.nbt.burlfs-unsaved", "{n=5}"}}},
    // The mount's own saves replace the file too; that is no replacement.
    {"saved_by_the_mount_only", false, {}, "echo 3 > @/n && sync @/n && echo 5 > @/n", 0, "", "",
     {{"t.nbt", "{n=5}"}, {"t.nbt.burlfs-unsaved", "(none)"}}},
    {"replaced_without_a_change", false, {}, "mv new t.nbt && cat @/n", 0, "", "",
     {{"t.nbt", "{other=2}"}, {"t.nbt.burlfs-unsaved", "(none)"}}},
    {"region_replaced_then_changed", true, {"-o", "region"}, "mv new r.mca && echo 7 > @/0/v", 1, "r.mca",
     "r.mca.burlfs-unsaved", {{"r.mca", "{v=9} (none)"}, {"r.mca.burlfs-unsaved", "{v=7} {v=2}"}}},
    {"region_saved_then_replaced", true, {"-o", "region"},
     "echo 3 > @/0/v && sync @/0/v && mv new r.mca && echo 7 > @/1/v", 1, "r.mca", "r.mca.burlfs-unsaved",
     {{"r.mca", "{v=9} (none)"}, {"r.mca.burlfs-unsaved", "{v=3} {v=7}"}}},
    {"region_saved_by_the_mount_only", true, {"-o", "region"}, "echo 3 > @/0/v && sync @/0/v && echo 7 > @/1/v", 0,
     "", "", {{"r.mca", "{v=3} {v=7}"}, {"r.mca.burlfs-unsaved", "(none)"}}},
    {"region_write_file_replaced", true, {"-o", "region,writefile=@/w.mca"},
     "echo 3 > @/0/v && sync @/0/v && mv new w.mca && echo 7 > @/1/v", 1, "w.mca", "w.mca.burlfs-unsaved",
     {{"r.mca", "{v=1} {v=2}"}, {"w.mca", "{v=9} (none)"}, {"w.mca.burlfs-unsaved", "{v=3} {v=7}"}}},
};

// Same per-test directory and skip as Lock, for the parameterized cases.
class ReplacedFile : public testing::TestWithParam<replaced_case> {
protected:
    void SetUp() override { BURL_REQUIRE_MOUNTS(); }
    tmp::dir dir;
};

// A file that is not there reads as "(none)", so a case can require a file's absence.
std::string file_text(const std::string &path, bool region)
{
    if (!std::filesystem::exists(path))
        return "(none)";
    return region ? region_text(path) : saved_tree(path);
}

TEST_P(ReplacedFile, ChangesGoBesideTheNewFile)
{
    const replaced_case &c = GetParam();
    std::string mounted = dir / (c.region ? "r.mca" : "t.nbt"), point = dir / "mnt";
    if (c.region) {
        // The mounted region has chunks 0 and 1; the replacement has only chunk 0, with v=9, which
        // is why "(none)" shows for its chunk 1.
        rb::write_file(mounted, region_of({1, 2}));
        rb::write_file(dir / "new", region_of({9}));
    } else {
        rb::write_file(mounted, small_file());
        rb::write_file(dir / "new", mt::nbt_file(tb::tree_ptr(tb::compound("", {tb::i32("other", 2)})).get()));
    }
    std::vector<std::string> args;
    // Each "@" in the case's options becomes the test's directory.
    for (const std::string &a : c.args)
        args.push_back(mt::substitute(a, dir.path()));
    background fs(mounted, point);
    ASSERT_TRUE(fs.start(args));
    // The script runs in dir, so bare names such as new and t.nbt are the files there, and each
    // "@" is replaced by the mount point.
    proc::result s = mt::tool({"sh", "-c", "cd " + dir.path() + " && " + mt::substitute(c.script, point)});
    ASSERT_EQ(s.status, 0) << s.err;
    proc::result r = fs.unmount();
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
        EXPECT_EQ(r.out, point + " unmounted, " + mounted + " saved\n");
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.out, "");
        // On failure, stdout is empty and stderr holds two lines: the notice naming the replaced
        // file and where the changes went, then the failed-save outcome.
        EXPECT_EQ(r.err, "burlfs: " + (dir / c.replaced) +
                             " was replaced by another file while mounted; it is left as it is, and the changes were "
                             "saved to " + (dir / c.aside) + "\nburlfs: " + point + " unmounted, saving " +
                             (dir / c.replaced) + " failed\n");
    }
    // Every file listed in the case is checked by name, including those that must be absent.
    for (const auto &[name, text] : c.files)
        EXPECT_EQ(file_text(dir / name, c.region), text) << name;
    EXPECT_FALSE(mf::is_mounted(point));
}

INSTANTIATE_TEST_SUITE_P(Saves, ReplacedFile, testing::ValuesIn(replaced_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
