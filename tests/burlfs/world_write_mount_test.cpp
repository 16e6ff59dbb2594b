// Worlds mounted read-write: each changed file saved on its own and the
// rest left byte for byte, chunks deleted, nothing made in the world's
// folders, burlfs -u naming each saved file, and one writer: the game's
// session.lock held from start-up, every loaded file locked.
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "background_mount.h"
#include "bombs.h"
#include "chunk_spec.h"
#include "game_lock.h"
#include "mount_test_support.h"
#include "region_builder.h"
#include "tree_text.h"
#include "world_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string player = "playerdata/0f6c7d2e-1b2a-4c1d-9e3f-5a6b7c8d9e0f.dat";

// Every file below dir, by its path there, with its bytes.
std::map<std::string, std::vector<uint8_t>> files_of(const std::string &dir)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[fs::relative(e.path(), dir).string()] = rb::read_file(e.path().string());
    return files;
}

std::string tree_of_file(const std::string &path)
{
    tb::tree_ptr tree(mt::parse_saved(rb::read_file(path)));
    return tree ? tree_text(tree.get()) : "(unreadable)";
}

std::string chunk_text(const std::vector<uint8_t> &region, unsigned slot)
{
    tb::tree_ptr chunk(rb::read_chunk(region, slot));
    return chunk ? tree_text(chunk.get()) : "(none)";
}

// A world in the given layout below a scratch directory, mounted in the
// background as a user mounts it, to be unmounted with burlfs -u.
class WorldWrite : public testing::TestWithParam<wf::layout> {
protected:
    void SetUp() override
    {
        BURL_REQUIRE_MOUNTS();
        wf::build_world(world, GetParam());
        before = files_of(world);
    }
    std::string in_region(const std::string &chunk) const
    {
        const std::string &dim = wf::paths_of(GetParam()).overworld;
        return (dim.empty() ? "region/" : dim + "/region/") + chunk;
    }
    tmp::dir dir;
    std::string world = dir / "world", point = dir / "mnt";
    std::map<std::string, std::vector<uint8_t>> before;
};

// Three files changed through the mount (an NBT file at the top, a player
// file, a region file): those three are saved, and read back independently;
// every other file of the world is byte for byte what it was.
TEST_P(WorldWrite, EditsAreSavedInTheirOwnFilesAndNothingElseIsWritten)
{
    const wf::real_region &r00 = wf::real_regions()[1];
    auto region_before = rb::read_file(wf::shared_file(r00.shared));
    unsigned slot = wf::first_present_slot(region_before);
    std::string chunk = in_region(std::to_string(slot % 32) + "," + std::to_string(slot / 32));
    background mounted(world, point);
    ASSERT_TRUE(mounted.start());
    ASSERT_EQ(mt::tool({"sh", "-c",
                        "cd " + point + " && echo 9 > level.dat/Data/Time && echo 7 > " + player +
                            "/Health && echo 1 > " + chunk + "/DataVersion && cat level.dat_old/Data/LevelName " +
                            in_region("-1,3/.snbt") + " >/dev/null"})
                  .status,
              0);
    proc::result u = mounted.unmount();
    EXPECT_EQ(u.status, 0) << u.err;
    std::string region_file = in_region("r.0.0.mca");
    std::vector<std::string> said;
    std::istringstream lines(u.out);
    for (std::string line; std::getline(lines, line);)
        said.push_back(line);
    ASSERT_EQ(said.size(), 4u) << u.out;
    EXPECT_EQ(said.back(), point + " unmounted, " + world + " saved");
    said.pop_back();
    std::sort(said.begin(), said.end());
    std::vector<std::string> expected = {"saved " + player, "saved level.dat", "saved " + region_file};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(said, expected);
    auto after = files_of(world);
    for (const auto &[path, bytes] : before) {
        bool changed = path == "level.dat" || path == player || path == region_file;
        EXPECT_EQ(after[path] != bytes, changed) << path;
    }
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(tree_of_file(world + "/level.dat"), "{Data={LevelName='w',Time=9}}");
    EXPECT_NE(tree_of_file(world + "/" + player).find("Health=7"), std::string::npos);
    const auto &saved_region = after[region_file];
    std::string changed_chunk = chunk_text(saved_region, slot);
    EXPECT_TRUE(changed_chunk.find("DataVersion=1,") != std::string::npos ||
                changed_chunk.find("DataVersion=1}") != std::string::npos)
        << changed_chunk.substr(0, 200);
    for (unsigned other = slot + 1; other < 1024; other++)
        EXPECT_EQ(chunk_text(saved_region, other), chunk_text(region_before, other)) << other;
}

// rm -r of a chunk directory deletes the chunk from its region file, here
// at negative coordinates; chunks are not made, nor files or folders in the
// world's folders, and nothing moves from one file to another.
TEST_P(WorldWrite, ChunksAreDeletedAndNothingIsMadeInTheWorldFolders)
{
    const wf::real_region &west = wf::real_regions()[0]; // r.-1.0
    auto region_before = rb::read_file(wf::shared_file(west.shared));
    unsigned slot = wf::first_present_slot(region_before);
    std::string name = std::to_string(-32 + int(slot % 32)) + "," + std::to_string(slot / 32);
    background mounted(world, point);
    ASSERT_TRUE(mounted.start());
    EXPECT_EQ(mt::tool({"rm", "-r", point + "/" + in_region(name)}).status, 0);
    struct stat st;
    EXPECT_NE(stat((point + "/" + in_region(name)).c_str(), &st), 0);
    EXPECT_EQ(errno, ENOENT);
    for (const std::string &made : {in_region("1000,-1000"), in_region(name), std::string("newfolder")}) {
        EXPECT_NE(mkdir((point + "/" + made).c_str(), 0755), 0) << made;
        EXPECT_EQ(errno, EPERM) << made;
    }
    EXPECT_NE(open((point + "/new.dat").c_str(), O_CREAT | O_WRONLY, 0644), 0);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(rename((point + "/level.dat/Data/LevelName").c_str(), (point + "/" + player + "/LevelName").c_str()), 0);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_NE(rmdir((point + "/level.dat").c_str()), 0);
    EXPECT_EQ(errno, EPERM);
    proc::result u = mounted.unmount();
    EXPECT_EQ(u.status, 0) << u.err;
    std::string region_file = in_region("r.-1.0.mca");
    EXPECT_EQ(u.out, "saved " + region_file + "\n" + point + " unmounted, " + world + " saved\n");
    auto after = rb::read_file(world + "/" + region_file);
    EXPECT_EQ(chunk_text(after, slot), "(none)");
    std::vector<std::string> expected = wf::chunk_names_of(region_before, -1, 0);
    expected.erase(std::find(expected.begin(), expected.end(), name));
    EXPECT_EQ(wf::chunk_names_of(after, -1, 0), expected);
    for (unsigned other = slot + 1; other < 1024; other++)
        EXPECT_EQ(chunk_text(after, other), chunk_text(region_before, other)) << other;
    EXPECT_EQ(rb::read_file(world + "/level.dat"), before["level.dat"]);
}

// fsync of any file of the world saves the files changed so far, and only
// those; the mount goes on.
TEST_P(WorldWrite, FsyncSavesTheChangedFiles)
{
    background mounted(world, point);
    ASSERT_TRUE(mounted.start());
    std::string time = point + "/level.dat/Data/Time";
    ASSERT_EQ(mt::tool({"sh", "-c", "echo 11 > " + time}).status, 0);
    int fd = open((point + "/" + player + "/Health").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fsync(fd), 0);
    close(fd);
    EXPECT_EQ(tree_of_file(world + "/level.dat"), "{Data={LevelName='w',Time=11}}");
    EXPECT_EQ(rb::read_file(world + "/" + player), before[player]);
    proc::result u = mounted.unmount();
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(u.out, "saved level.dat\n" + point + " unmounted, " + world + " saved\n");
}

// A file that cannot be saved (another program put a new file at its
// name) is told by burlfs -u, which exits 1; the other changed file is
// saved all the same, and the new file is left as the other program wrote it.
TEST_P(WorldWrite, AFailedSaveIsToldAndTheOtherFilesAreSaved)
{
    background mounted(world, point);
    ASSERT_TRUE(mounted.start());
    ASSERT_EQ(mt::tool({"sh", "-c", "echo 3 > " + point + "/level.dat/Data/Time && echo 4 > " + point + "/" + player + "/Health"}).status, 0);
    std::string replacement = dir / "replacement";
    fs::copy_file(world + "/level.dat_old", replacement);
    fs::rename(replacement, world + "/level.dat");
    proc::result u = mounted.unmount();
    EXPECT_EQ(u.status, 1);
    EXPECT_EQ(u.out, "saved " + player + "\n");
    EXPECT_NE(u.err.find("burlfs: level.dat was not saved\n"), std::string::npos) << u.err;
    EXPECT_NE(u.err.find("burlfs: " + point + " unmounted, saving " + world + " failed\n"), std::string::npos) << u.err;
    EXPECT_EQ(rb::read_file(world + "/level.dat"), before["level.dat_old"]);
    EXPECT_NE(tree_of_file(world + "/" + player).find("Health=4"), std::string::npos);
}

// Killed with changes not saved: every file of the world holds its old
// bytes, and a new mount serves them and saves again.
TEST_P(WorldWrite, KilledBeforeSavingLeavesEveryFileAsItWas)
{
    {
        background mounted(world, point);
        ASSERT_TRUE(mounted.start());
        ASSERT_EQ(mt::tool({"sh", "-c", "echo 9 > " + point + "/level.dat/Data/Time && rm -r " + point + "/" +
                                            in_region("0,0")}).status,
                  0);
        ASSERT_GT(mounted.pid(), 0);
        kill(mounted.pid(), SIGKILL);
        EXPECT_TRUE(mounted.wait_gone());
    }
    EXPECT_EQ(files_of(world), before);
    background again(world, point);
    ASSERT_TRUE(again.start());
    // The fixture's Time is 5; the killed mount's 9 was never saved.
    EXPECT_EQ(mt::tool({"sh", "-c", "cat " + point + "/level.dat/Data/Time; echo 7 > " + point + "/level.dat/Data/Time"}).out,
              "5\n");
    proc::result u = again.unmount();
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(tree_of_file(world + "/level.dat"), "{Data={LevelName='w',Time=7}}");
}

// What a killed save left beside a file of the world goes when a
// read-write mount takes that file, and nothing else.
TEST_P(WorldWrite, TemporariesOfKilledSavesGoWhenTheirFileIsTaken)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    std::string dead = std::to_string(child);
    std::string region_folder = world + "/" + in_region("");
    const std::vector<std::string> stale = {world + "/.level.dat.burl-" + dead + ".abcdef",
                                            region_folder + ".r.0.0.mca.burl-" + dead + ".abcdef"};
    const std::vector<std::string> kept = {world + "/.level.dat_old.burl-" + dead + ".abcdef",
                                           region_folder + ".r.-1.0.mca.burl-" + dead + ".abcdef"};
    for (const auto &path : stale)
        fs::copy_file(world + "/level.dat", path);
    for (const auto &path : kept)
        fs::copy_file(world + "/level.dat", path);
    background mounted(world, point);
    ASSERT_TRUE(mounted.start());
    EXPECT_EQ(mt::tool({"cat", point + "/level.dat/Data/LevelName", point + "/" + in_region("0,0/xPos")}).out, "w\n0\n");
    for (const auto &path : stale)
        EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto &path : kept)
        EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(mounted.unmount().status, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WorldWrite, testing::Values(wf::layout::classic, wf::layout::dimensions),
                         [](const auto &info) {
                             return info.param == wf::layout::classic ? std::string("classic")
                                                                      : std::string("dimensions");
                         });

// The game's lock on session.lock refuses a read-write mount of the world,
// but a read-only one or one with force.
class WorldLock : public testing::Test {
protected:
    void SetUp() override
    {
        BURL_REQUIRE_MOUNTS();
        wf::build_world(world, wf::layout::classic);
    }
    std::string in_use(const std::string &file, bool by_this_process) const
    {
        return "burlfs: Failed to mount " + file + ", the world is in use: " + world + "/session.lock is locked" +
               (by_this_process ? " by process " + std::to_string(getpid()) : std::string()) +
               " (mount option force mounts anyway)\n";
    }
    tmp::dir dir;
    std::string world = dir / "world", point = dir / "mnt";
};

TEST_F(WorldLock, TheGamesLockRefusesAReadWriteMount)
{
    session_lock game(world + "/session.lock");
    fs::create_directories(point);
    proc::result r = mt::burlfs({world, point});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, in_use(world, true));
    EXPECT_FALSE(mf::is_mounted(point));
    for (std::vector<std::string> args : {std::vector<std::string>{"-r"}, {"-o", "force"}}) {
        background mounted(world, point);
        ASSERT_TRUE(mounted.start(args)) << args[0];
        EXPECT_EQ(mt::tool({"cat", point + "/level.dat/Data/LevelName"}).out, "w\n");
        EXPECT_EQ(mounted.unmount().status, 0);
    }
}

// A read-write mount holds the game's lock from start-up until it ends, and
// the one-writer lock of each file it loaded: no second writer of the
// world or of a file in it comes in, with force or without.
TEST_F(WorldLock, AReadWriteMountHoldsTheGamesLockAndTheLockOfEachFile)
{
    background mounted(world, point);
    ASSERT_TRUE(mounted.start());
    EXPECT_EQ(lock_seen(world + "/session.lock"), F_WRLCK);
    EXPECT_EQ(mt::tool({"cat", point + "/level.dat/Data/LevelName"}).out, "w\n");
    std::string other = dir / "other", level = world + "/level.dat";
    fs::create_directories(other);
    struct refusal {
        std::vector<std::string> args;
        std::string err;
    };
    const refusal refusals[] = {
        {{world, other}, in_use(world, false)},
        {{level, other}, in_use(level, false)},
        {{"-o", "force", world, other}, "burlfs: Failed to mount " + world + ", it is already mounted read-write\n"},
        {{"-o", "force", level, other}, "burlfs: Failed to mount " + level + ", it is already mounted read-write\n"},
        {{"-r", world, other}, "burlfs: Failed to mount " + world + ", it is already mounted read-write\n"},
    };
    for (const refusal &c : refusals) {
        proc::result r = mt::burlfs(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(mf::is_mounted(other));
    }
    proc::result u = mounted.unmount();
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(u.out, point + " unmounted, " + world + " saved\n");
    EXPECT_EQ(lock_seen(world + "/session.lock"), F_UNLCK);
}

// The chunk budget covers the whole world: under 24 MiB, with chunks of
// some 11 MB in four region files, reading them all in turn releases
// chunks of other files, never the changed one; its change alone is saved,
// and the other region files are as they were.
using WorldBudget = WorldLock;

TEST_F(WorldBudget, TheChunkBudgetCoversEveryRegionFile)
{
    fs::create_directories(dir / "big/region");
    std::vector<std::string> names = {"r.0.0.mca", "r.1.0.mca", "r.0.1.mca", "r.1.1.mca"};
    for (size_t i = 0; i < names.size(); i++) {
        std::vector<rb::chunk> chunks;
        uint32_t sector = 2;
        for (unsigned slot : {0u, 1u}) {
            std::vector<uint8_t> data = bombs::value_and_compounds(int32_t(10 * i + slot), 100000);
            auto sectors = uint8_t((data.size() + 5 + 4095) / 4096);
            chunks.push_back(chunk_spec(slot, sector, sectors, std::move(data), 1));
            sector += sectors;
        }
        rb::write_file(dir / ("big/region/" + names[i]), rb::build(chunks));
    }
    auto before = files_of(dir / "big");
    mt::mounted big;
    ASSERT_TRUE(big.start_file(dir / "big", {"-o", "maxmemory=24M"}));
    proc::result read = mt::tool({"sh", "-c", "cd " + big.root() + "/region && echo 100 > 0,0/v && for c in 1,0 32,0 "
                                              "33,0 0,32 1,32 32,32 33,32 0,0 1,0; do cat $c/v; done"});
    EXPECT_EQ(read.out, "1\n10\n11\n20\n21\n30\n31\n100\n1\n") << read.err;
    mf::outcome o = big.finish(0, {R"(burlfs\[\d+\]: Chunk \d+ of region/r\.\S+ released from memory, to be read again )"
                                   R"(at its next use)"});
    EXPECT_NE(o.log.find("Chunk 0 of region/r.1.0.mca released from memory"), std::string::npos) << o.log;
    EXPECT_EQ(o.log.find("Chunk 0 of region/r.0.0.mca released"), std::string::npos) << o.log;
    auto after = files_of(dir / "big");
    for (const auto &[path, bytes] : before)
        EXPECT_EQ(after[path] != bytes, path == "region/r.0.0.mca") << path;
    tb::tree_ptr changed(rb::read_chunk(after["region/r.0.0.mca"], 0));
    ASSERT_TRUE(changed);
    EXPECT_EQ(nbt_find_by_name(changed.get(), "v")->payload.tag_int, 100);
}

// A walk of a region folder of 600 region files keeps a bounded number of
// their tables: the others are read again at their next use, in a
// read-write mount too (its lock is still held); a region file with a
// change stays, and only it is saved.
TEST_F(WorldBudget, RegionTablesReadAgainAfterAWalk)
{
    fs::create_directories(dir / "many/region");
    for (int x = 0; x < 600; x++)
        rb::write_file(dir / ("many/region/r." + std::to_string(x) + ".0.mca"), region_of({x}));
    auto before = files_of(dir / "many");
    mt::mounted many;
    ASSERT_TRUE(many.start_file(dir / "many", {}));
    std::string walk = "ls " + many.root() + "/region | wc -l; ";
    proc::result r = mt::tool({"sh", "-c", walk + "cat " + many.root() + "/region/0,0/v; echo 7 > " + many.root() +
                                               "/region/0,0/v; " + walk + "cat " + many.root() + "/region/0,0/v " +
                                               many.root() + "/region/32,0/v"});
    EXPECT_EQ(r.out, "600\n0\n600\n7\n1\n") << r.err;
    mf::outcome o = many.finish();
    size_t loads = 0;
    for (size_t at = o.log.find("Region region/r.0.0.mca loaded"); at != std::string::npos;
         at = o.log.find("Region region/r.0.0.mca loaded", at + 1))
        loads++;
    EXPECT_EQ(loads, 2u) << "read at the first walk, again at the lookup after it, then kept for its change";
    auto after = files_of(dir / "many");
    for (const auto &[path, bytes] : before)
        EXPECT_EQ(after[path] != bytes, path == "region/r.0.0.mca") << path;
    EXPECT_EQ(region_text(dir / "many/region/r.0.0.mca"), "{v=7} (none)");
}

} // namespace
