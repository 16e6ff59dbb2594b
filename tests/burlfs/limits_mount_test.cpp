// Load limits through real mounts: bomb chunks fail once and are remembered,
// the mount options raise and lower the limits, and an NBT file over a limit
// is not mounted.
#include "bombs.h"
#include "chunk_spec.h"
#include "memory_limit.h"
#include "mount_test_support.h"
#include "tree_builder.h"

namespace {

// A chunk whose content is exactly total bytes: a byte array of total - 7.
std::vector<uint8_t> chunk_of_size(size_t total)
{
    tb::tree_ptr t(tb::bytes("", std::vector<uint8_t>(total - 7, 1)));
    return rb::compressed(t.get(), COMPRESSION_GZIP);
}

// A chunk of nodes nodes: a compound of nodes - 1 ints.
std::vector<uint8_t> chunk_of_nodes(unsigned nodes)
{
    tb::tree_ptr t(tb::compound(""));
    for (unsigned i = 1; i < nodes; i++)
        tb::append(t.get(), tb::i32(("v" + std::to_string(i)).c_str(), int32_t(i)));
    return rb::compressed(t.get(), COMPRESSION_GZIP);
}

size_t sectors_of(const std::vector<uint8_t> &data) { return (data.size() + 5 + 4095) / 4096; }

// Chunk 0 holds 320 MiB of zeros, chunk 1 a list of 20 Mi bytes, chunk 2 5000
// bytes of content in 2 nodes, chunk 3 a compound of 10 nodes.
std::vector<uint8_t> bomb_region()
{
    std::vector<std::vector<uint8_t>> data = {bombs::zeros(size_t(320) << 20), bombs::byte_list(20u << 20),
                                              chunk_of_size(5000), chunk_of_nodes(10)};
    std::vector<rb::chunk> chunks;
    uint32_t sector = 2;
    for (unsigned i = 0; i < data.size(); i++) {
        uint8_t n = uint8_t(sectors_of(data[i]));
        chunks.push_back(chunk_spec(i, sector, n, data[i], 1));
        sector += n;
    }
    return rb::build(chunks);
}

const std::string limit_log = R"(burlfs\[\d+\]: Chunk \d cannot be loaded, Over the load limit\. Too large or too many nodes\?)";

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

struct region_limit_case {
    const char *name;
    const char *options;
    std::vector<bool> usable; // chunks 0 to 3
};

void PrintTo(const region_limit_case &c, std::ostream *os) { *os << c.name; }

const region_limit_case region_limit_cases[] = {
    {"defaults", "region,ro", {false, false, true, true}},
    {"inflate_lowered", "region,ro,maxinflate=4999", {false, false, false, true}},
    {"inflate_exact", "region,ro,maxinflate=5000", {false, false, true, true}},
    {"nodes_lowered", "region,ro,maxnodes=9,maxinflate=1M", {false, false, true, false}},
    {"nodes_exact", "region,ro,maxnodes=10,maxinflate=1M", {false, false, true, true}},
};

class RegionLimits : public testing::TestWithParam<region_limit_case> {
protected:
    static inline std::vector<uint8_t> region;
    static void SetUpTestSuite() { region = bomb_region(); }
};

// A chunk over a limit answers EFBIG at every use and is inflated and logged
// only once; the others are served.
TEST_P(RegionLimits, ChunksOverALimitAreRefusedOnce)
{
    BURL_REQUIRE_MOUNTS();
    const auto &c = GetParam();
    mt::mounted fs;
    ASSERT_TRUE(fs.start(region, {"-o", c.options}, "r.mca"));
    for (unsigned i = 0; i < c.usable.size(); i++) {
        for (int attempt = 0; attempt < 3; attempt++) {
            proc::result r = mt::tool({"ls", fs.at(std::to_string(i))});
            if (c.usable[i]) {
                EXPECT_EQ(r.status, 0) << i << r.err;
            } else {
                EXPECT_EQ(r.status, 2) << i;
                EXPECT_NE(r.err.find("File too large"), std::string::npos) << i << r.err;
            }
        }
    }
    mf::outcome o = fs.finish(0, {limit_log});
    for (unsigned i = 0; i < c.usable.size(); i++) {
        std::string line = "Chunk " + std::to_string(i) + " cannot be loaded, Over the load limit.";
        EXPECT_EQ(count_of(o.log, line), c.usable[i] ? 0u : 1u) << i << o.log;
    }
}

INSTANTIATE_TEST_SUITE_P(Options, RegionLimits, testing::ValuesIn(region_limit_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A damaged chunk is remembered too: logged once, EIO at every use.
TEST(RegionLimits, DamagedChunkIsParsedOnce)
{
    BURL_REQUIRE_MOUNTS();
    mt::mounted fs;
    ASSERT_TRUE(fs.start(rb::build({chunk_spec(5, 2, 1, tb::hex("78 9c de ad be ef"))}), {"-o", "region,ro"}, "d.mca"));
    for (int attempt = 0; attempt < 3; attempt++) {
        proc::result r = mt::tool({"stat", fs.at("5")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
    }
    mf::outcome o = fs.finish(0, {R"(burlfs\[\d+\]: Chunk 5 cannot be loaded, Fatal zlib error\. Corrupt file\?)"});
    EXPECT_EQ(count_of(o.log, "Chunk 5 cannot be loaded"), 1u) << o.log;
}

// A chunk that inflates to more than burlfs may map (960 MiB of zeros in a
// chunk of under 1 MiB, with burlfs held to 1 GiB of address space) is
// stopped by the inflate limit before memory runs out: the mount stays up,
// answers EFBIG at every use, and still serves and saves the other chunk.
TEST(RegionLimits, BombChunkUnderAMemoryLimit)
{
    BURL_REQUIRE_MOUNTS();
    std::vector<uint8_t> bomb = bombs::zeros(size_t(960) << 20);
    tb::tree_ptr small(tb::compound("", {tb::i32("v", 1)}));
    std::vector<uint8_t> other = rb::compressed(small.get(), COMPRESSION_ZLIB);
    uint8_t sectors = uint8_t(sectors_of(bomb));
    std::vector<uint8_t> region =
        rb::build({chunk_spec(0, 2, sectors, bomb, 1), chunk_spec(1, 2u + sectors, 1, other, 2)});
    mt::mounted fs;
    // The sanitizers reserve terabytes of address space: no limit there.
    if (memlimit::applies)
        fs.limit_address_space(size_t(1) << 30);
    ASSERT_TRUE(fs.start(region, {"-o", "region"}, "r.mca"));
    for (int attempt = 0; attempt < 3; attempt++) {
        proc::result r = mt::tool({"stat", fs.at("0")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    }
    EXPECT_EQ(mt::tool({"bash", "-c", "echo 2 > " + fs.at("1/v")}).status, 0);
    mf::outcome o = fs.finish(0, {limit_log});
    EXPECT_EQ(count_of(o.log, "Chunk 0 cannot be loaded, Over the load limit."), 1u) << o.log;
    auto saved = rb::read_file(fs.file());
    tb::tree_ptr one(rb::read_chunk(saved, 1));
    ASSERT_TRUE(one);
    EXPECT_EQ(nbt_find_by_name(one.get(), "v")->payload.tag_int, 2);
}

struct file_limit_case {
    const char *name;
    std::vector<uint8_t> (*make)();
    std::vector<std::string> options;
};

void PrintTo(const file_limit_case &c, std::ostream *os) { *os << c.name; }

const file_limit_case file_limit_cases[] = {
    {"zeros", [] { return bombs::zeros(size_t(320) << 20); }, {}},
    {"byte_list", [] { return bombs::byte_list(20u << 20); }, {}},
    {"inflate_lowered", [] { return chunk_of_size(5000); }, {"-o", "maxinflate=4999"}},
    {"nodes_lowered", [] { return chunk_of_nodes(10); }, {"-o", "maxnodes=9"}},
};

class FileLimits : public testing::TestWithParam<file_limit_case> {};

// An NBT file over a limit is not mounted: exit 1 with the limit named.
TEST_P(FileLimits, FileOverALimitIsNotMounted)
{
    const auto &c = GetParam();
    tmp::dir dir;
    rb::write_file(dir / "b.nbt", c.make());
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-f", "-r", dir / "b.nbt", dir / "mnt"});
    proc::result r = mt::burlfs(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "burlfs: Failed to mount " + std::string(dir / "b.nbt") +
                         ", Over the load limit. Too large or too many nodes?\n");
}

INSTANTIATE_TEST_SUITE_P(Files, FileLimits, testing::ValuesIn(file_limit_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Raised to the exact size, the same file mounts.
TEST(FileLimits, RaisedLimitMounts)
{
    BURL_REQUIRE_MOUNTS();
    mt::mounted fs;
    ASSERT_TRUE(fs.start(chunk_of_nodes(10), {"-o", "maxnodes=10,maxinflate=4K", "-r"}));
    EXPECT_EQ(mt::tool({"cat", fs.at("v9")}).out, "9\n");
    fs.finish(0);
}

} // namespace
