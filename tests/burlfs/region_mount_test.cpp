// Region files mounted for real: chunk directories and links, damaged
// chunks, and malformed files walked with shell tools.
#include <random>

#include "mount_test_support.h"
#include "temp_dir.h"
#include "chunk_spec.h"
#include "region_builder.h"
#include "tree_builder.h"

namespace {

std::vector<uint8_t> chunk_data(int32_t value, nbt_compression c = COMPRESSION_ZLIB)
{
    tb::tree_ptr t(tb::compound("", {tb::i32("v", value), tb::list("l", TAG_STRING, {tb::str(nullptr, "s")})}));
    return rb::compressed(t.get(), c);
}

// Chunks 0 and 37 are good; 3 cannot be decoded (custom compression); 4
// and 9 are refused at load; 6 does not decompress.
std::vector<uint8_t> damaged_region()
{
    auto bytes = rb::build({
        chunk_spec(0, 2, 1, chunk_data(100), 2, 1700000000),
        chunk_spec(3, 3, 1, chunk_data(3), 127),
        chunk_spec(4, 5, 1, chunk_data(4), 2, 0, 5000),
        chunk_spec(6, 6, 1, tb::hex("78 9c de ad be ef")),
        chunk_spec(9, 400, 1, chunk_data(9)),
        chunk_spec(37, 7, 1, chunk_data(137, COMPRESSION_GZIP), 1, 1700000037),
    });
    bytes.resize(8 * 4096); // the file ends after chunk 37, before chunk 9
    return bytes;
}

const std::vector<std::string> damage_messages = {
    R"(Chunk 3 cannot be decoded, custom compression)",
    R"(Chunk 4 has invalid size 5000)",
    R"(Chunk 9 has invalid offset 1638400 that's out of file length)",
    // A chunk that cannot be decoded is logged once, at its first use.
    R"(burlfs\[\d+\]: Chunk 6 cannot be loaded, Fatal zlib error\. Corrupt file\?)",
};

class DamagedRegion : public mt::SharedMountWith<mt::tool_case> {
protected:
    static void SetUpTestSuite()
    {
        mount_shared(damaged_region(), {"-o", "region,ro,chunksymlink=visible"}, "r.mca");
    }

    static void TearDownTestSuite()
    {
        if (!fs)
            return;
        mf::outcome o = unmount_shared(damage_messages);
        // The damaged chunks were reported before the mount, in order.
        EXPECT_EQ(o.log.find("Chunk 3 cannot be decoded, custom compression\nChunk 4 has invalid size 5000\n"
                             "Chunk 9 has invalid offset 1638400 that's out of file length\n"),
                  0u)
            << o.log;
    }
};

const mt::tool_case damaged_cases[] = {
    {"list_chunks_and_links", {"ls", "-U", "@"}, "0\n0,0\n6\n6,0\n37\n5,1\n"},
    {"readlink", {"readlink", "@/5,1"}, "37\n"},
    {"link_of_absent_chunk", {"readlink", "@/1,0"}, "1\n"},
    {"through_link", {"cat", "@/5,1/v"}, "137\n"},
    {"chunk_value", {"cat", "@/0/v"}, "100\n"},
    {"chunk_list", {"ls", "-aU", "@/37/l"}, ".type\n0\n"},
    {"chunk_list_item", {"cat", "@/37/l/0"}, "s\n"},
    {"chunk_time", {"stat", "-c", "%Y %F", "@/37"}, "1700000037 directory\n"},
    {"chunk_time_not_inherited", {"stat", "-c", "%Y", "@/37/v"}, "0\n"},
    {"link_attributes", {"stat", "-c", "%a %s %F", "@/5,1"}, "444 2 symbolic link\n"},
    {"root_attributes", {"stat", "-c", "%a %s %F", "@"}, "555 0 directory\n"},
    {"refused_chunk_absent", {"ls", "@/3"}, "", 2},
    {"chunk_beyond_file_absent", {"cat", "@/9/v"}, "", 1},
    {"unparsable_chunk", {"stat", "@/6"}, "", 1},
    {"unparsable_chunk_again", {"ls", "@/6"}, "", 2},
    {"no_such_chunk", {"stat", "@/1"}, "", 1},
    {"number_too_big", {"stat", "@/1024"}, "", 1},
    {"coordinate_too_big", {"stat", "@/32,0"}, "", 1},
};

TEST_P(DamagedRegion, Output) { mt::expect_tool(GetParam(), fs->root()); }

INSTANTIATE_TEST_SUITE_P(Mount, DamagedRegion, testing::ValuesIn(damaged_cases),
                         [](const auto &info) { return std::string(info.param.name); });

class DamagedRegionUnparsable : public mt::MountTest {};

TEST_F(DamagedRegionUnparsable, ReportsAnIoError)
{
    mt::mounted fs;
    ASSERT_TRUE(fs.start(damaged_region(), {"-o", "region", "-r"}, "r.mca"));
    for (int attempt = 0; attempt < 2; attempt++) {
        proc::result r = mt::tool({"cat", fs.at("6/v")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
    }
    fs.finish(0, damage_messages);
}

TEST(DamagedRegionReadWrite, IsRefused)
{
    tmp::dir dir;
    rb::write_file((dir / "r.mca"), damaged_region());
    proc::result r = mt::burlfs({"-f", "-o", "region", (dir / "r.mca"), (dir / "mnt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Chunk 3 cannot be decoded, custom compression\nChunk 4 has invalid size 5000\n"
                     "Cannot continue in read-write mode\n");
}

// A custom compression's name is text from the file: burlfs's messages
// show it escaped, as the tools do, so that it cannot drive a terminal.
TEST(CustomCompressionName, IsEscapedInTheLog)
{
    tmp::dir dir;
    rb::write_file((dir / "r.mca"), rb::build({chunk_spec(3, 3, 1, rb::custom("x\x1b[2J\a\\", {1}), 127),
                                               chunk_spec(4, 5, 1, chunk_data(4), 2, 0, 5000)}));
    proc::result r = mt::burlfs({"-f", "-o", "region", (dir / "r.mca"), (dir / "mnt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Chunk 3 cannot be decoded, custom compression 'x\\x1b[2J\\x07\\\\'\n"
                     "Chunk 4 has invalid size 5000\nCannot continue in read-write mode\n");
}

// Seeded damage to a valid region file, mounted read-only and walked with
// ls and cat: burlfs must serve what it can and exit cleanly (under the
// sanitizer build: without any out-of-bounds read).
class MalformedRegion : public mt::MountTest {};

TEST_F(MalformedRegion, MountedAndWalked)
{
    std::vector<rb::chunk> chunks;
    for (unsigned i = 0; i < 8; i++)
        chunks.push_back(chunk_spec(i * 131 % 1024, 2 + i, 1,
                                    chunk_data(int32_t(i), i % 2 ? COMPRESSION_GZIP : COMPRESSION_ZLIB), uint8_t(1 + i % 2), i));
    const auto valid = rb::build(chunks);
    std::mt19937 rng(7);
    for (int round = 0; round < 6; round++) {
        auto bytes = valid;
        for (int f = 0; f < 6; f++) {
            size_t limit = f % 2 ? 8192 : bytes.size();
            bytes[rng() % limit] = uint8_t(rng());
        }
        mt::mounted fs;
        ASSERT_TRUE(fs.start(bytes, {"-o", "region,chunksymlink=visible", "-r"}, "m.mca"));
        mt::tool({"ls", "-lR", fs.root()});
        mt::tool({"sh", "-c", "find " + fs.root() + " -type f -exec cat {} + >/dev/null 2>&1"});
        fs.finish(0, {R"(Chunk \d+ has .*)"});
    }
}

} // namespace

namespace {

// Another program shrinks the mounted region file: the chunks whose bytes
// are gone answer EIO (logged), the mount lives on, and the change made
// before is saved. Read-write and write-file mounts alike.
class ShrunkRegion : public mt::MountTestWith<const char *> {};

TEST_P(ShrunkRegion, ChunkPastTheEndIsAnIoError)
{
    auto bytes = rb::build({chunk_spec(0, 2, 1, chunk_data(100)), chunk_spec(1, 3, 1, chunk_data(101)),
                            chunk_spec(2, 4, 1, chunk_data(102))});
    mt::mounted fs;
    std::string options = GetParam();
    bool elsewhere = options.find("writefile") != std::string::npos;
    if (elsewhere)
        options += fs.scratch_path("out.mca");
    ASSERT_TRUE(fs.start(bytes, {"-o", options}, "r.mca"));
    sh(fs, "echo 7 > @/0/v");
    ASSERT_EQ(mt::tool({"truncate", "-s", "12300", fs.file()}).status, 0);
    for (const char *value : {"2/v", "2/v", "1/v"}) {
        proc::result r = mt::tool({"cat", fs.at(value)});
        EXPECT_EQ(r.status, 1) << value;
        EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
    }
    EXPECT_EQ(sh(fs, "cat @/0/v"), "7\n");
    const std::vector<std::string> logged = {R"(burlfs\[\d+\]: Chunk [12] cannot be read, the region file ends before its data)",
                                             R"(burlfs\[\d+\]: Failed to save region file, reading the region file: Input/output error)"};
    mf::outcome o = fs.finish(elsewhere ? 1 : 0, logged);
    EXPECT_NE(o.log.find("Chunk 2 cannot be read, the region file ends before its data\n"), std::string::npos) << o.log;
    EXPECT_EQ(o.log.find("Chunk 2 cannot be read", o.log.find("Chunk 2 cannot be read") + 1), std::string::npos)
        << "logged once: " << o.log;
    if (elsewhere) {
        // The write file cannot be made whole from what is left: it receives
        // nothing (the lock on it made it, empty).
        EXPECT_TRUE(rb::read_file(fs.scratch_path("out.mca")).empty());
        return;
    }
    auto saved = rb::read_file(fs.file());
    tb::tree_ptr chunk(rb::read_chunk(saved, 0));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(nbt_find_by_name(chunk.get(), "v")->payload.tag_int, 7);
}

INSTANTIATE_TEST_SUITE_P(Mount, ShrunkRegion, testing::Values("region", "region,writefile="),
                         [](const auto &info) { return info.index == 0 ? std::string("in_place") : "write_file"; });

} // namespace

namespace {

// Chunks whose sectors lie in the header or in each other's: a read-write
// mount refuses the file, naming them; a read-only one serves them all.
struct clash_case {
    const char *name;
    std::vector<rb::chunk> chunks; // each written with v = its chunk number + 100
    const char *messages;
    const char *values; // the chunks' v as a read-only mount shows them
};

void PrintTo(const clash_case &c, std::ostream *os) { *os << c.name; }

rb::chunk numbered(unsigned index, uint32_t sector, uint8_t sectors)
{
    return chunk_spec(index, sector, sectors, chunk_data(int32_t(index + 100)));
}

const clash_case clash_cases[] = {
    {"in_timestamp_table", {numbered(40, 1, 1), numbered(41, 2, 1)}, "Chunk 40 lies in the header sectors\n", "140\n141\n"},
    {"in_both_tables", {numbered(41, 2, 1), numbered(40, 1, 2)},
     "Chunk 40 lies in the header sectors\nChunks 40 and 41 share sectors\n", "141\n140\n"},
    {"same_sector", {numbered(7, 3, 1), numbered(2, 3, 1), numbered(5, 4, 1)}, "Chunks 2 and 7 share sectors\n",
     "102\n102\n105\n"}, // the chunk written last is what both read
    {"tail_over_next", {numbered(20, 2, 2), numbered(21, 3, 1), numbered(22, 4, 1)}, "Chunks 20 and 21 share sectors\n",
     "120\n121\n122\n"},
    {"three_on_one", {numbered(30, 2, 3), numbered(31, 3, 1), numbered(32, 4, 1)},
     "Chunks 30 and 31 share sectors\nChunks 30 and 32 share sectors\n", "130\n131\n132\n"},
};

class ClashingChunks : public mt::MountTestWith<clash_case> {};

TEST_P(ClashingChunks, ReadWriteRefusesReadOnlyServes)
{
    const auto &c = GetParam();
    auto bytes = rb::build(c.chunks);
    tmp::dir dir;
    rb::write_file((dir / "r.mca"), bytes);
    proc::result r = mt::burlfs({"-f", "-o", "region", (dir / "r.mca"), (dir / "mnt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(c.messages) + "Cannot continue in read-write mode\n");
    EXPECT_EQ(rb::read_file((dir / "r.mca")), bytes);

    mt::mounted fs;
    ASSERT_TRUE(fs.start(bytes, {"-o", "region,ro"}, "r.mca"));
    std::string command = "cat";
    for (const rb::chunk &k : c.chunks)
        command += " @/" + std::to_string(k.index) + "/v";
    EXPECT_EQ(sh(fs, command), c.values);
    mf::outcome o = fs.finish(0, {R"(Chunks? \d+ (and \d+ share sectors|lies in the header sectors))"});
    EXPECT_EQ(o.log.find(c.messages), 0u) << o.log;
}

INSTANTIATE_TEST_SUITE_P(Mount, ClashingChunks, testing::ValuesIn(clash_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
