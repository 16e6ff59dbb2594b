// Whole worlds mounted for real, in the classic layout and in the one with
// every dimension under dimensions/: what is shown and left out, chunks by
// world coordinates equal to the same chunks of a region mount, and damaged
// or missing region files among good ones.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "mount_test_support.h"
#include "region_builder.h"
#include "world_fixture.h"

namespace {

std::string region_folder(const wf::world_paths &p, bool nether)
{
    const std::string &dim = nether ? p.nether : p.overworld;
    return dim.empty() ? "region" : dim + "/region";
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class WorldMount : public mt::MountTestWith<wf::layout> {
protected:
    void SetUp() override
    {
        mt::MountTest::SetUp();
        if (IsSkipped())
            return;
        world_ = fs_.scratch_path("world");
        wf::build_world(world_, GetParam());
        ASSERT_TRUE(fs_.start_file(world_, {"-r"}));
    }
    void TearDown() override { fs_.finish(); }

    wf::world_paths paths() const { return wf::paths_of(GetParam()); }

    mt::mounted fs_;
    std::string world_;
};

TEST_P(WorldMount, ShowsNbtFilesAndFoldersWithWorldDataOnly)
{
    std::string top = GetParam() == wf::layout::classic
                          ? "DIM-1\ndata\nentities\ngenerated\nlevel.dat\nlevel.dat_old\nplayerdata\nregion\n"
                          : "data\ndimensions\ngenerated\nlevel.dat\nlevel.dat_old\nplayerdata\n";
    EXPECT_EQ(sh(fs_, "ls @"), top);
    EXPECT_EQ(sh(fs_, "ls @/" + paths().data), "raids.dat\n");
    if (GetParam() == wf::layout::dimensions) {
        EXPECT_EQ(sh(fs_, "ls @/dimensions/minecraft"), "overworld\nthe_nether\n");
    }
    for (const char *absent : {"session.lock", "icon.png", "stats", "datapacks", "nothing"}) {
        struct stat st;
        EXPECT_NE(stat(fs_.at(absent).c_str(), &st), 0) << absent;
        EXPECT_EQ(errno, ENOENT) << absent;
    }
    for (const char *absent : {"notes.txt", "r.0.0.mca", "r.0.0.mca.bak", "0", "0,00", "-0,0", "1,+1"}) {
        struct stat st;
        std::string path = fs_.at(region_folder(paths(), false) + "/" + absent);
        EXPECT_NE(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(errno, ENOENT) << path;
    }
}

TEST_P(WorldMount, NbtFilesAreDirectoriesOfTheirTrees)
{
    EXPECT_EQ(sh(fs_, "cat @/level.dat/Data/LevelName @/level.dat_old/Data/LevelName"), "w\nold\n");
    EXPECT_EQ(sh(fs_, "cat @/playerdata/*.dat/Health @/playerdata/*.dat/Pos/0"), "20\n1.5\n");
    EXPECT_EQ(sh(fs_, "cat @/" + paths().data + "/raids.dat/data/Tick"), "7\n");
    EXPECT_EQ(sh(fs_, "cat @/generated/ns/structures/hut.nbt/size/2"), "5\n");
    EXPECT_EQ(sh(fs_, "stat -c '%F %a' @/level.dat @/playerdata"), "directory 555\ndirectory 555\n");
}

// Every chunk of a region folder is listed by its world coordinates,
// merged across the folder's region files; the names are worked out here
// from each file's location table.
TEST_P(WorldMount, RegionFoldersListChunksByWorldCoordinates)
{
    const auto &real = wf::real_regions();
    for (bool nether : {false, true}) {
        std::vector<std::string> expected;
        for (size_t i = nether ? 2 : 0; i < (nether ? 3u : 2u); i++) {
            auto names = wf::chunk_names_of(rb::read_file(wf::shared_file(real[i].shared)), real[i].rx, real[i].rz);
            expected.insert(expected.end(), names.begin(), names.end());
        }
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> shown = lines_of(sh(fs_, "ls @/" + region_folder(paths(), nether) + " | LC_ALL=C sort"));
        EXPECT_EQ(shown, expected) << region_folder(paths(), nether);
    }
    std::string entities = paths().overworld.empty() ? "entities" : paths().overworld + "/entities";
    EXPECT_EQ(sh(fs_, "ls @/" + entities + " && cat @/" + entities + "/1,1/Position/1 @/" + entities +
                          "/0,0/Entities/0/id"),
              "0,0\n1,1\n1\nminecraft:pig\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, WorldMount, testing::Values(wf::layout::classic, wf::layout::dimensions),
                         [](const auto &info) {
                             return info.param == wf::layout::classic ? std::string("classic")
                                                                      : std::string("dimensions");
                         });

// A chunk read through a world mount equals the same chunk read through a
// mount of its region file: the first chunk and a chunk deep in each
// region, negative coordinates among them.
class WorldChunks : public mt::MountTest {};

TEST_F(WorldChunks, EqualTheChunksOfARegionMount)
{
    mt::mounted world;
    std::string dir = world.scratch_path("world");
    wf::build_world(dir, wf::layout::classic);
    ASSERT_TRUE(world.start_file(dir, {"-r"}));
    const auto &real = wf::real_regions();
    for (size_t i = 0; i < real.size(); i++) {
        SCOPED_TRACE(real[i].name);
        mt::mounted region;
        ASSERT_TRUE(region.start_file(wf::shared_file(real[i].shared), {"-o", "ro,region"}));
        std::vector<uint8_t> bytes = rb::read_file(wf::shared_file(real[i].shared));
        std::vector<std::string> slots = lines_of(sh(region, "ls -U @ | tail -1"));
        ASSERT_EQ(slots.size(), 1u);
        for (unsigned slot : {wf::first_present_slot(bytes), unsigned(std::stoul(slots[0]))}) {
            int64_t x = 32 * real[i].rx + slot % 32, z = 32 * real[i].rz + slot / 32;
            std::string name = (i == 2 ? "DIM-1/region/" : "region/") + std::to_string(x) + "," + std::to_string(z);
            std::string through_world = sh(world, "cat @/" + name + "/.snbt; stat -c %Y @/" + name);
            std::string through_region = sh(region, "cat @/" + std::to_string(slot) + "/.snbt; stat -c %Y @/" +
                                                         std::to_string(slot));
            EXPECT_GT(through_world.size(), 100u) << name;
            EXPECT_EQ(through_world, through_region) << name;
        }
        region.finish();
    }
    world.finish();
}

// A region file that cannot be read among good ones: the good ones are
// served, the bad one is left out and logged once however often it is
// asked for; a chunk whose region file does not exist is simply absent. An
// NBT file that starts as one but does not parse is listed and answers EIO,
// logged once too.
TEST_F(WorldChunks, DamagedAndMissingFilesLeaveTheOthersServed)
{
    mt::mounted world;
    std::string dir = world.scratch_path("world");
    std::filesystem::create_directories(dir + "/region");
    std::filesystem::copy_file(wf::shared_file("anvil-1.19.4-r.0.0.mca"), dir + "/region/r.0.0.mca");
    rb::write_file(dir + "/region/r.1.0.mca", std::vector<uint8_t>(100, 0x55));
    std::vector<uint8_t> broken = {0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0, 0x03, 0xde, 0xad, 0xbe, 0xef};
    rb::write_file(dir + "/level.dat", broken);
    ASSERT_TRUE(world.start_file(dir, {"-r"}));
    std::vector<std::string> expected =
        wf::chunk_names_of(rb::read_file(wf::shared_file("anvil-1.19.4-r.0.0.mca")), 0, 0);
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(lines_of(sh(world, "ls @/region | LC_ALL=C sort")), expected);
        struct stat st;
        EXPECT_NE(stat(world.at("region/32,0").c_str(), &st), 0);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_NE(stat(world.at("region/64,0").c_str(), &st), 0);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_NE(stat(world.at("region/-1,-1").c_str(), &st), 0);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(sh(world, "ls @"), "level.dat\nregion\n");
        EXPECT_NE(stat(world.at("level.dat").c_str(), &st), 0);
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(sh(world, "cat @/region/" + expected.front() + "/.snbt | head -c 1"), "{");
    mf::outcome o = world.finish(0, {R"(.*region/r\.1\.0\.mca: File is too small to be a valid region file)",
                                     R"(.*(region/r\.1\.0\.mca|level\.dat) cannot be loaded; it is not served until unmount)",
                                     R"(burlfs\[\d+\]: level\.dat: .*)"});
    size_t first = o.log.find("r.1.0.mca: File is too small");
    ASSERT_NE(first, std::string::npos) << o.log;
    EXPECT_EQ(o.log.find("r.1.0.mca: File is too small", first + 1), std::string::npos) << o.log;
    first = o.log.find("level.dat cannot be loaded");
    ASSERT_NE(first, std::string::npos) << o.log;
    EXPECT_EQ(o.log.find("level.dat cannot be loaded", first + 1), std::string::npos) << o.log;
}

} // namespace
