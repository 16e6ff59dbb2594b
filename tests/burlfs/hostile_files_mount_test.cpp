// What other programs and other users do to the files around a mount: a
// second writer after a save, links and FIFOs another user plants at the
// names burlfs writes, a FIFO as an external chunk, a record directory made
// by someone else, and the temporary files of a burlfs killed while saving.
// Every case does the damage for real, with real mounts and processes; those
// that could hang are killed after a time limit, so that a hang fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "background_mount.h"
#include "mount_test_support.h"
#include "tiny_tmpfs.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

using namespace std::chrono_literals;

constexpr uid_t other_user = 65534;

std::vector<uint8_t> small_file(int32_t n = 1)
{
    return mt::nbt_file(tb::tree_ptr(tb::compound("", {tb::i32("n", n)})).get());
}

std::string saved_tree(const std::string &file)
{
    if (!std::filesystem::exists(file))
        return "(none)";
    tb::tree_ptr tree(mt::parse_saved(rb::read_file(file)));
    return tree ? tree_text(tree.get()) : "(unreadable)";
}

std::string text_of(const std::string &path)
{
    auto bytes = rb::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs bash -c command as the other user; its exit status.
int as_other_user(const std::string &command)
{
    return mt::tool({"setpriv", "--reuid=" + std::to_string(other_user), "--regid=" + std::to_string(other_user),
                     "--clear-groups", "bash", "-c", command})
        .status;
}

class Hostile : public testing::Test {
protected:
    void SetUp() override { BURL_REQUIRE_MOUNTS(); }
    tmp::dir dir;
};

// The one-writer lock after saves: each save puts a new file at the name,
// and the lock must be on that one.
struct lock_case {
    const char *name;
    const char *mounted;          // in the test's directory
    std::vector<std::string> args; // "@" stands for the test's directory
    const char *saved;            // the file the saves write
    const char *change;           // run with "@" the mount point
};

void PrintTo(const lock_case &c, std::ostream *os) { *os << c.name; }

class LockAfterSave : public Hostile, public testing::WithParamInterface<lock_case> {};

TEST_P(LockAfterSave, SecondReadWriteMountIsRefused)
{
    const lock_case &c = GetParam();
    bool region = std::string(c.mounted) == "r.mca";
    rb::write_file(dir / c.mounted, region ? region_of({1, 2}) : small_file());
    rb::write_file(dir / "other", region ? region_of({3}) : small_file(3));
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(mt::substitute(a, dir.path()));
    background fs(dir / c.mounted, dir / "mnt");
    ASSERT_TRUE(fs.start(args));
    std::string saved = dir / c.saved;
    for (int save = 1; save <= 2; save++) {
        struct stat st_before {};
        stat(saved.c_str(), &st_before);
        // sync FILE calls fsync: a save, which renames a new file into place.
        std::string change = mt::substitute(c.change, dir / "mnt");
        change.replace(change.find('#'), 1, std::to_string(save + 4));
        ASSERT_EQ(mt::tool({"bash", "-c", change}).status, 0) << change;
        struct stat st_after {};
        ASSERT_EQ(stat(saved.c_str(), &st_after), 0);
        EXPECT_NE(st_after.st_ino, st_before.st_ino) << "the save wrote no new file";
        std::filesystem::create_directories(dir / "m2");
        // The saved file mounted again, read-write and read-only, and another
        // file mounted with the saved one as its write file.
        std::string as_region = region ? "region," : "";
        std::vector<std::vector<std::string>> seconds = {{"-o", as_region + "rw", saved}, {"-o", as_region + "ro", saved}};
        if (std::string(c.saved) != c.mounted)
            seconds.push_back({"-o", as_region + "writefile=" + saved, dir / "other"});
        for (std::vector<std::string> second : seconds) {
            second.push_back(dir / "m2");
            proc::result r = mt::burlfs_within(60, second);
            EXPECT_EQ(r.status, 1) << save << " " << second[1];
            EXPECT_EQ(r.err, "burlfs: Failed to mount " + saved + ", it is already mounted read-write\n");
            EXPECT_FALSE(mf::is_mounted(dir / "m2"));
            if (mf::is_mounted(dir / "m2"))
                mt::burlfs_within(60, {"-u", dir / "m2"});
        }
    }
    proc::result r = fs.unmount();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (dir / "mnt") + " unmounted, " + saved + " saved\n");
    EXPECT_EQ(region ? region_text(saved) : saved_tree(saved), region ? "{v=6} {v=2}" : "{n=6}");
    // Unmounted, the file is free again.
    background again(saved, dir / "m3");
    ASSERT_TRUE(again.start(region ? std::vector<std::string>{"-o", "region"} : std::vector<std::string>{}));
    EXPECT_EQ(again.unmount().status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, LockAfterSave,
    testing::Values(lock_case{"nbt_file", "t.nbt", {}, "t.nbt", "echo # > @/n && sync @/n"},
                    lock_case{"write_file", "t.nbt", {"-o", "writefile=@/w.nbt"}, "w.nbt", "echo # > @/n && sync @/n"},
                    lock_case{"region_write_file", "r.mca", {"-o", "region,writefile=@/w.mca"}, "w.mca",
                              "echo # > @/0/v && sync @/0/v"}),
    [](const auto &info) { return std::string(info.param.name); });

// Names another user plants in a directory anyone may write to, where the
// changes of a mount whose file was replaced are saved aside. The victim is a
// file of root's with two hard links, which a write in place would change.
class PlantedNames : public Hostile {
protected:
    void SetUp() override
    {
        Hostile::SetUp();
        if (IsSkipped())
            return;
        if (geteuid() != 0)
            GTEST_SKIP() << "planting as another user needs root";
        ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
        ASSERT_EQ(mkdir(world.c_str(), 0777), 0);
        ASSERT_EQ(mkdir(victims.c_str(), 0700), 0);
        rb::write_file(victim, {'k', 'e', 'e', 'p', '\n'});
        ASSERT_EQ(link(victim.c_str(), (victims + "/v2").c_str()), 0);
    }

    // Mounts world/t.nbt (its directory of mode dir_mode), lets the other
    // user run plant in the directory, replaces the file by another and
    // changes the mount, so that the save at unmount goes beside the file.
    std::unique_ptr<background> mount_then_plant(mode_t dir_mode, const std::string &plant)
    {
        EXPECT_EQ(chmod(world.c_str(), dir_mode), 0);
        rb::write_file(file, small_file());
        rb::write_file(world + "/new", small_file(2));
        auto fs = std::make_unique<background>(file, point);
        EXPECT_TRUE(fs->start());
        EXPECT_EQ(as_other_user("cd " + world + " && " + plant), 0);
        EXPECT_EQ(mt::tool({"bash", "-c", "mv " + world + "/new " + file + " && echo 5 > " + point + "/n"}).status, 0);
        return fs;
    }

    // The victim as it was, and nothing new beside it.
    void expect_victim_unchanged()
    {
        EXPECT_EQ(text_of(victim), "keep\n");
        EXPECT_EQ(std::filesystem::hard_link_count(victim), 2u);
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(victims))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"v", "v2"}));
    }

    std::string world = dir / "world", victims = dir / "victims", victim = victims + "/v";
    std::string file = world + "/t.nbt", point = dir / "mnt";
};

// Every name taken: the save fails with a message and writes nowhere. The
// last name, which the old code wrote through, leads to the victim or is a
// FIFO (which would hang it).
TEST_F(PlantedNames, EveryAsideNameTakenFailsClearly)
{
    for (const char *last : {"link", "fifo"}) {
        SCOPED_TRACE(last);
        std::filesystem::remove_all(world);
        ASSERT_EQ(mkdir(world.c_str(), 0777), 0);
        std::string plant = "ln -s " + victims + "/created t.nbt.burlfs-unsaved && " +
                            "for n in $(seq 1 998); do ln -s " + victims + "/created t.nbt.burlfs-unsaved.$n; done && " +
                            (std::string(last) == "link" ? "ln -s " + victim : std::string("mkfifo")) +
                            " t.nbt.burlfs-unsaved.999";
        proc::result r = mount_then_plant(01777, plant)->unmount();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "burlfs: " + file +
                             " was replaced by another file while mounted, and the changes cannot be saved beside "
                             "it: " + file + ".burlfs-unsaved and the names up to " + file +
                             ".burlfs-unsaved.999 are all taken\nburlfs: " + point + " unmounted, saving " + file +
                             " failed\n");
        expect_victim_unchanged();
        EXPECT_EQ(saved_tree(file), "{n=2}");
        struct stat st;
        ASSERT_EQ(lstat((file + ".burlfs-unsaved.999").c_str(), &st), 0);
        EXPECT_TRUE(std::string(last) == "link" ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode));
        // Nothing else was left in the directory: 1000 planted names and the file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(world), std::filesystem::directory_iterator()),
                  1001);
    }
}

// Some names taken, by links and a FIFO: the changes go to the first free
// name, a file burlfs made.
TEST_F(PlantedNames, ChangesGoToAFreeNameOfTheirOwn)
{
    proc::result r = mount_then_plant(01777, "ln -s " + victim + " t.nbt.burlfs-unsaved && mkfifo " +
                                                 "t.nbt.burlfs-unsaved.1 && ln -s " + victims +
                                                 "/created t.nbt.burlfs-unsaved.2")
                         ->unmount();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "burlfs: " + file +
                         " was replaced by another file while mounted; it is left as it is, and the changes were "
                         "saved to " + file + ".burlfs-unsaved.3\nburlfs: " + point + " unmounted, saving " + file +
                         " failed\n");
    expect_victim_unchanged();
    EXPECT_EQ(saved_tree(file + ".burlfs-unsaved.3"), "{n=5}");
    struct stat st;
    ASSERT_EQ(lstat((file + ".burlfs-unsaved.3").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
}

// In a directory that is not sticky another user may take away the file
// the changes went to and put a link in its place before the next save: the
// next save goes to a new name. The same for a region saved into a write
// file, whose saves replace the file beside whole.
struct swapped_case {
    const char *name;
    bool region;
};

void PrintTo(const swapped_case &c, std::ostream *os) { *os << c.name; }

class SwappedAside : public PlantedNames, public testing::WithParamInterface<swapped_case> {};

TEST_P(SwappedAside, NextSaveGoesToANewName)
{
    const swapped_case &c = GetParam();
    ASSERT_EQ(chmod(world.c_str(), 0777), 0);
    std::string mounted = world + (c.region ? "/r.mca" : "/t.nbt");
    std::string saved = c.region ? world + "/w.mca" : mounted;
    rb::write_file(mounted, c.region ? region_of({1, 2}) : small_file());
    rb::write_file(world + "/new", c.region ? region_of({9}) : small_file(2));
    background fs(mounted, point);
    ASSERT_TRUE(fs.start(c.region ? std::vector<std::string>{"-o", "region,writefile=" + saved}
                                  : std::vector<std::string>{}));
    std::string value = c.region ? point + "/0/v" : point + "/n";
    if (c.region) { // the write file is noted once saved
        ASSERT_EQ(mt::tool({"bash", "-c", "echo 4 > " + value + " && sync " + value}).status, 0);
    }
    // The save after the replacement goes aside, and fsync fails.
    ASSERT_EQ(mt::tool({"bash", "-c", "mv " + world + "/new " + saved + " && echo 5 > " + value}).status, 0);
    EXPECT_NE(mt::tool({"sync", value}).status, 0);
    std::string aside = saved + ".burlfs-unsaved";
    ASSERT_TRUE(std::filesystem::exists(aside));
    ASSERT_EQ(as_other_user("rm -f " + aside + " && ln -s " + victim + " " + aside), 0);
    ASSERT_EQ(mt::tool({"bash", "-c", "echo 6 > " + value}).status, 0);
    proc::result r = fs.unmount();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "burlfs: " + saved +
                         " was replaced by another file while mounted; it is left as it is, and the changes were "
                         "saved to " + aside + ".1\nburlfs: " + point + " unmounted, saving " + saved + " failed\n");
    expect_victim_unchanged();
    EXPECT_TRUE(std::filesystem::is_symlink(aside));
    EXPECT_EQ(c.region ? region_text(aside + ".1") : saved_tree(aside + ".1"), c.region ? "{v=6} {v=2}" : "{n=6}");
    EXPECT_EQ(c.region ? region_text(saved) : saved_tree(saved), c.region ? "{v=9} (none)" : "{n=2}");
}

INSTANTIATE_TEST_SUITE_P(Saves, SwappedAside, testing::Values(swapped_case{"nbt_file", false}, swapped_case{"region_write_file", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A FIFO where an external chunk's file should be: reading that chunk fails
// at once with EIO, and every other chunk is served.
TEST_F(Hostile, FifoAsExternalChunkFailsThatChunkOnly)
{
    for (bool read_only : {true, false}) {
        SCOPED_TRACE(read_only ? "read-only" : "read-write");
        tmp::dir world;
        tb::tree_ptr tree(tb::compound("", {tb::i32("v", 7)}));
        std::vector<rb::chunk> chunks = {{0, 2, 1, {}, 128 + 2}, {1, 3, 1, rb::compressed(tree.get())}};
        std::string fifo = world / "c.0.0.mcc";
        rb::write_file(world / "r.0.0.mca", rb::build(chunks));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        mt::mounted fs;
        std::vector<std::string> args{"-o", read_only ? "region,ro" : "region"};
        ASSERT_TRUE(fs.start_file(world / "r.0.0.mca", args));
        // Whoever opens the FIFO to read it blocks until a writer comes. A
        // watchdog comes as that writer when the readings have not ended
        // after 3 seconds, and notes it, so that a regression fails here
        // instead of hanging the mount (and the readers, which even SIGKILL
        // does not free from a request that burlfs never answers).
        std::atomic<bool> stop{false}, waited{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 60 && !stop; i++)
                std::this_thread::sleep_for(50ms);
            while (!stop) {
                int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    waited = true;
                    close(fd);
                }
                std::this_thread::sleep_for(50ms);
            }
        });
        proc::result chunk = mt::tool({"timeout", "-s", "KILL", "20", "cat", fs.at("0/v")});
        proc::result listing = mt::tool({"timeout", "-s", "KILL", "20", "ls", fs.at("0")});
        proc::result other = mt::tool({"timeout", "-s", "KILL", "20", "cat", fs.at("1/v")});
        proc::result root = mt::tool({"timeout", "-s", "KILL", "20", "ls", fs.root()});
        stop = true;
        watchdog.join();
        EXPECT_FALSE(waited) << "burlfs waited on the FIFO";
        EXPECT_EQ(chunk.status, 1);
        EXPECT_EQ(chunk.err, "cat: " + fs.at("0/v") + ": Input/output error\n");
        EXPECT_EQ(listing.status, 2);
        EXPECT_EQ(listing.err, "ls: cannot access '" + fs.at("0") + "': Input/output error\n");
        EXPECT_EQ(other.out, "7\n");
        EXPECT_EQ(root.out, "0\n1\n");
        mf::outcome o = fs.finish(0, {"^burlfs\\[[0-9]+\\]: Chunk 0 cannot be read, " + world.path() +
                                      "/c\\.0\\.0\\.mcc: it is not a regular file$"});
        EXPECT_NE(o.log.find("Chunk 0 cannot be read, " + fifo + ": it is not a regular file"), std::string::npos)
            << o.log;
        struct stat st;
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

// The record directory of a user who is not root, /tmp/burlfs-UID, made by
// another user first. Each run happens in a mount namespace of its own in
// which /tmp is a directory of the test's and /dev/fuse may be opened by
// that user, so that nothing on the machine is touched.
struct record_case {
    const char *name;
    const char *made;  // the shell command that makes /tmp/burlfs-65534, run as root
    const char *error; // what burlfs says about it, empty when the mount goes ahead
};

void PrintTo(const record_case &c, std::ostream *os) { *os << c.name; }

class RecordDirectory : public Hostile, public testing::WithParamInterface<record_case> {};

TEST_P(RecordDirectory, OnlyTheUsersOwnIsUsed)
{
    const record_case &c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace and another user";
    // Beside the older FUSE package, fuse3 cannot be installed; root mounts
    // without it, other users cannot.
    if (mt::tool({"fusermount3", "-V"}).status != 0)
        GTEST_SKIP() << "fusermount3 is not installed: users other than root cannot mount";
    if (mt::tool({"unshare", "--mount", "--propagation", "private", "true"}).status != 0) {
        if (mf::fuse_required())
            FAIL() << "no mount namespaces";
        GTEST_SKIP() << "no mount namespaces";
    }
    if (std::string(mt::burlfs_program()).rfind("/tmp/", 0) == 0)
        GTEST_SKIP() << "the build lies in /tmp, which the test puts another directory over";
    std::string fake_tmp = dir / "tmp", devices = dir / "dev";
    ASSERT_EQ(mkdir(fake_tmp.c_str(), 01777) | chmod(fake_tmp.c_str(), 01777) | mkdir(devices.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((fake_tmp + "/w").c_str(), 0755) | chown((fake_tmp + "/w").c_str(), other_user, other_user), 0);
    rb::write_file(fake_tmp + "/w/t.nbt", small_file());
    ASSERT_EQ(chown((fake_tmp + "/w/t.nbt").c_str(), other_user, other_user), 0);
    std::string user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    std::string burlfs = user + "bash -c 'exec -a burlfs \"$0\" \"$@\"' " + mt::burlfs_program();
    std::string script =
        "set -u\n"
        "mount -t tmpfs -o mode=755 tmpfs " + devices + " && mknod -m 666 " + devices + "/fuse c 10 229 && "
        "mount --bind " + devices + "/fuse /dev/fuse && mount --bind " + fake_tmp + " /tmp && "
        "mount -t tmpfs tmpfs /run/user || exit 99\n"
        "trap 'umount -i -l /tmp/w/m 2> /dev/null' EXIT\n"
        "mkdir /tmp/w/m && chown 65534:65534 /tmp/w/m\n" +
        std::string(c.made) + "\n" +
        "timeout -s KILL 60 " + burlfs + " /tmp/w/t.nbt /tmp/w/m; echo \"mount $?\"\n"
        // Root may not look into another user's mount: the table tells.
        "findmnt /tmp/w/m > /dev/null && echo mounted\n"
        "findmnt /tmp/w/m > /dev/null || { rm -rf /tmp/burlfs-65534; timeout -s KILL 60 " + burlfs +
        " /tmp/w/t.nbt /tmp/w/m; echo \"mount again $?\"; }\n" +
        user + "bash -c 'echo 5 > /tmp/w/m/n'\n" +
        "timeout -s KILL 60 " + burlfs + " -u /tmp/w/m; echo \"unmount $?\"\n"
        "stat -c '%u %a' /tmp/burlfs-65534\n";
    proc::result r = mt::tool({"unshare", "--mount", "--propagation", "private", "bash", "-c", script});
    if (r.status == 99 && !mf::fuse_required())
        GTEST_SKIP() << "cannot set up the namespace: " << r.err;
    std::string expected_out = std::string(*c.error ? "mount 1\nmount again 0\n" : "mount 0\nmounted\n") +
                               "/tmp/w/m unmounted, /tmp/w/t.nbt saved\nunmount 0\n65534 700\n";
    EXPECT_EQ(r.out, expected_out);
    EXPECT_EQ(r.err, *c.error ? "burlfs: Failed to mount /tmp/w/t.nbt, the record directory /tmp/burlfs-65534 " +
                                    std::string(c.error) +
                                    "; burlfs -u needs a directory of user 65534 with mode 0700 there\n"
                              : "");
    EXPECT_EQ(saved_tree(fake_tmp + "/w/t.nbt"), "{n=5}");
}

INSTANTIATE_TEST_SUITE_P(
    Makers, RecordDirectory,
    testing::Values(record_case{"missing", ":", ""},
                    record_case{"made_by_another_user", "mkdir -m 0777 /tmp/burlfs-65534 && chown 65533 /tmp/burlfs-65534",
                                "belongs to user 65533 and has mode 0777"},
                    record_case{"another_users_private", "mkdir -m 0700 /tmp/burlfs-65534 && chown 65533 /tmp/burlfs-65534",
                                "belongs to user 65533 and has mode 0700"},
                    record_case{"own_but_open_to_others", "mkdir -m 0777 /tmp/burlfs-65534 && chown 65534 /tmp/burlfs-65534",
                                "belongs to user 65534 and has mode 0777"},
                    record_case{"a_link", "mkdir -m 0700 /tmp/elsewhere && chown 65534 /tmp/elsewhere && "
                                          "ln -s /tmp/elsewhere /tmp/burlfs-65534",
                                "is a symbolic link"},
                    record_case{"a_file", "touch /tmp/burlfs-65534", "is not a directory"}),
    [](const auto &info) { return std::string(info.param.name); });

// The temporary files of saves: a burlfs killed while it writes one leaves
// it beside the file, named for its process; the next read-write mount of
// the file removes it. Those of live processes, of other files, and files
// that only look alike stay.
TEST_F(Hostile, TemporaryFileOfAKilledSaveIsRemovedAtTheNextMount)
{
    std::string file = dir / "t.nbt", point = dir / "mnt", noise = dir / "noise";
    rb::write_file(file, small_file());
    auto before = rb::read_file(file);
    // Incompressible, so that writing the saved file takes a while.
    rb::write_file(noise, random_bytes(size_t(16) << 20, 5));
    background fs(file, point);
    ASSERT_TRUE(fs.start());
    ASSERT_EQ(mt::tool({"sh", "-c", ": > " + point + "/int8array:b && cat " + noise + " > " + point + "/b"}).status, 0);
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    // The save runs in a process of its own; burlfs is killed as soon as
    // its temporary file appears.
    pid_t syncer = fork();
    ASSERT_GE(syncer, 0);
    if (syncer == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2); // its complaint about the lost mount
        execlp("sync", "sync", (point + "/b").c_str(), (char *)nullptr);
        _exit(127);
    }
    std::string temporary;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (temporary.empty() && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 1000) <= 0)
            continue;
        alignas(inotify_event) char events[4096];
        ssize_t n = read(watch, events, sizeof events);
        for (char *p = events; n > 0 && p < events + n;) {
            auto *e = reinterpret_cast<inotify_event *>(p);
            std::string name = e->len ? e->name : "";
            if (temporary.empty() && name.rfind(".t.nbt.burl-" + std::to_string(fs.pid()) + ".", 0) == 0) {
                kill(fs.pid(), SIGKILL);
                temporary = dir / name;
            }
            p += sizeof(inotify_event) + e->len;
        }
    }
    close(watch);
    int status = 0;
    waitpid(syncer, &status, 0);
    ASSERT_FALSE(temporary.empty()) << "no temporary file appeared";
    ASSERT_TRUE(fs.wait_gone());
    mf::unmount_point(point, true);
    ASSERT_TRUE(std::filesystem::exists(temporary)) << "the save finished before the kill";
    EXPECT_EQ(rb::read_file(file), before);
    // Others beside it: of a process alive (this one), of another file, in
    // the old form, and a link named like one.
    std::string dead_pid = temporary.substr(temporary.rfind("burl-") + 5);
    dead_pid.resize(dead_pid.find('.'));
    std::string alive = dir / (".t.nbt.burl-" + std::to_string(getpid()) + ".aaaaaa");
    std::string other = dir / (".u.nbt.burl-" + dead_pid + ".aaaaaa");
    std::string old_form = dir / ".t.nbt.aaaaaa";
    std::string link = dir / (".t.nbt.burl-" + dead_pid + ".bbbbbb");
    std::string aside = dir / (".t.nbt.burlfs-unsaved.3.burl-" + dead_pid + ".cccccc");
    for (const std::string &path : {alive, other, old_form, aside})
        rb::write_file(path, {1});
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // A read-only mount removes nothing.
    {
        background ro(file, point);
        ASSERT_TRUE(ro.start({"-r"}));
        EXPECT_EQ(ro.unmount().status, 0);
        EXPECT_TRUE(std::filesystem::exists(temporary));
    }
    background again(file, point);
    ASSERT_TRUE(again.start());
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_FALSE(std::filesystem::exists(aside));
    for (const std::string &path : {alive, other, old_form})
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    proc::result r = again.unmount();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(saved_tree(file), "{n=1}");
}

// A region's external chunks are written through temporary files too: those
// of this region's chunks are removed, those of another region's stay.
TEST_F(Hostile, StaleTemporaryFilesOfExternalChunksAreRemoved)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0); // its number is free now
    std::string pid = std::to_string(child);
    std::string region = dir / "r.1.0.mca", point = dir / "mnt";
    rb::write_file(region, region_of({1}));
    std::string own = dir / (".c.63.31.mcc.burl-" + pid + ".abcdef"), region_temp = dir / (".r.1.0.mca.burl-" + pid + ".abcdef");
    std::string elsewhere = dir / (".c.0.0.mcc.burl-" + pid + ".abcdef");
    for (const std::string &path : {own, region_temp, elsewhere})
        rb::write_file(path, {1});
    background fs(region, point);
    ASSERT_TRUE(fs.start({"-o", "region"}));
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_FALSE(std::filesystem::exists(region_temp));
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
    EXPECT_EQ(fs.unmount().status, 0);
}

} // namespace
