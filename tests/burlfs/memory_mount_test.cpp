// The memory of a whole region mount, through real mounts: chunks that
// together take far more memory than burlfs may map are served one after
// another, a load that runs out of memory is tried again once the unchanged
// chunks are released, a changed chunk stays and is saved while the others
// come and go, and a change that the budget cannot hold is refused.
#include "bombs.h"
#include "chunk_spec.h"
#include "memory_limit.h"
#include "mount_test_support.h"

namespace {

// The node limit's worth (8 Mi): the root, v, the list and its compounds,
// some 940 MB in memory from some 8 KiB in the file.
constexpr uint32_t most_compounds = 8388605;

// Chunks 0 to count - 1, chunk i holding v = i and a list of compounds
// empty compounds, stored gzip.
std::vector<uint8_t> region_of(unsigned count, uint32_t compounds)
{
    std::vector<rb::chunk> chunks;
    uint32_t sector = 2;
    for (unsigned i = 0; i < count; i++) {
        std::vector<uint8_t> data = bombs::value_and_compounds(int32_t(i), compounds);
        auto sectors = uint8_t((data.size() + 5 + 4095) / 4096);
        chunks.push_back(chunk_spec(i, sector, sectors, std::move(data), 1));
        sector += sectors;
    }
    return rb::build(chunks);
}

const std::string released_log = R"(burlfs\[\d+\]: Chunk \d+ released from memory, to be read again at its next use)";
const std::string retried_log = R"(burlfs\[\d+\]: Chunk \d+: memory ran out while loading it; the unchanged chunks )"
                                R"(are released and it is loaded again)";
const std::string refused_log = R"(burlfs\[\d+\]: Chunk 1 cannot be changed: the changed chunks, which stay in memory )"
                                R"(until unmount, would take 22 MiB, over the budget of 16 MiB \(maxmemory=\))";

bool logged(const std::string &log, const std::string &line) { return log.find(line) != std::string::npos; }

// v and the number of compounds of chunk index of a saved region.
std::string chunk_summary(const std::vector<uint8_t> &file, unsigned index)
{
    tb::tree_ptr t(rb::read_chunk(file, index));
    if (!t)
        return "(none)";
    const nbt_node *v = nbt_find_by_name(t.get(), "v");
    const nbt_node *list = nbt_find_by_name(t.get(), "list");
    return (v ? std::to_string(v->payload.tag_int) : "no v") + " " + (list ? std::to_string(tb::count(list)) : "no list");
}

using MemoryMount = mt::MountTest;

// The sanitizers reserve terabytes of address space: no limit can apply.
#define REQUIRE_ADDRESS_SPACE_LIMIT()                                     \
    do {                                                                  \
        if (!memlimit::applies)                                           \
            GTEST_SKIP() << "no address-space limit under the sanitizers"; \
    } while (0)

// 32 chunks of 8 Mi nodes would take some 30 GB together; under a limit of
// 2 GiB of address space, with the default budget, one value of each is read
// in turn, and the file is left as it was.
TEST_F(MemoryMount, ThirtyTwoChunksOfEightMillionNodesUnderTwoGiB)
{
    REQUIRE_ADDRESS_SPACE_LIMIT();
    std::vector<uint8_t> region = region_of(32, most_compounds);
    mt::mounted fs;
    fs.limit_address_space(size_t(2) << 30);
    ASSERT_TRUE(fs.start(region, {"-o", "region"}, "r.mca"));
    for (unsigned i = 0; i < 32; i++) {
        proc::result r = mt::tool({"cat", fs.at(std::to_string(i) + "/v")});
        EXPECT_EQ(r.status, 0) << i << ": " << r.err;
        EXPECT_EQ(r.out, std::to_string(i) + "\n");
    }
    fs.finish(0, {released_log, retried_log});
    EXPECT_EQ(rb::read_file(fs.file()), region);
}

// With a budget of 2 GiB, loaded chunks stay until memory itself runs out:
// under a limit of 512 MiB of address space one chunk of 3 M nodes (some
// 330 MB) can be had, two cannot. Each load after the first runs out,
// releases the unchanged chunk and is tried again, and is served.
TEST_F(MemoryMount, LoadThatRunsOutOfMemoryIsTriedAgain)
{
    REQUIRE_ADDRESS_SPACE_LIMIT();
    mt::mounted fs;
    fs.limit_address_space(size_t(512) << 20);
    ASSERT_TRUE(fs.start(region_of(3, 3000000), {"-o", "region,ro,maxmemory=2G"}, "r.mca"));
    for (unsigned i : {0, 1, 2, 0}) {
        proc::result r = mt::tool({"cat", fs.at(std::to_string(i) + "/v")});
        EXPECT_EQ(r.status, 0) << i << ": " << r.err;
        EXPECT_EQ(r.out, std::to_string(i) + "\n");
    }
    // While a load has taken all there is, libfuse cannot start another
    // request thread; it says so and goes on with those it has.
    mf::outcome o = fs.finish(0, {released_log, retried_log, "fuse: error creating thread: .*"});
    for (unsigned i : {1, 2})
        EXPECT_TRUE(logged(o.log, "Chunk " + std::to_string(i) + ": memory ran out while loading it")) << o.log;
}

// Chunks of some 11 MB under a budget of 24 MiB: the changed chunk 0 stays
// while the others are released and read again, values intact; its change
// is saved and the other chunks are as they were.
TEST_F(MemoryMount, ChangedChunkStaysWhileOthersComeAndGo)
{
    std::vector<uint8_t> region = region_of(8, 100000);
    mt::mounted fs;
    ASSERT_TRUE(fs.start(region, {"-o", "region,maxmemory=24M"}, "r.mca"));
    EXPECT_EQ(sh(fs, "echo 100 > @/0/v && for i in 1 2 3 4 5 6 7 0 1; do cat @/$i/v; done"),
              "1\n2\n3\n4\n5\n6\n7\n100\n1\n");
    mf::outcome o = fs.finish(0, {released_log});
    EXPECT_TRUE(logged(o.log, "Chunk 1 released from memory")) << o.log;
    EXPECT_FALSE(logged(o.log, "Chunk 0 released from memory")) << o.log;
    std::vector<uint8_t> saved = rb::read_file(fs.file());
    EXPECT_EQ(chunk_summary(saved, 0), "100 100000");
    for (unsigned i = 1; i < 8; i++)
        EXPECT_EQ(chunk_summary(saved, i), std::to_string(i) + " 100000");
    // Only chunk 0 moved: every other chunk's sectors are as they were.
    EXPECT_TRUE(std::equal(region.begin() + 8192 + 4096, region.end(), saved.begin() + 8192 + 4096));
}

// Under a budget of 16 MiB one changed chunk of some 11 MB fits and a
// second does not: its changes are refused with ENOMEM, whatever makes
// them, and it is saved as it was.
TEST_F(MemoryMount, ChangeThatCannotBeHeldIsRefused)
{
    mt::mounted fs;
    ASSERT_TRUE(fs.start(region_of(3, 100000), {"-o", "region,maxmemory=16M"}, "r.mca"));
    EXPECT_EQ(sh(fs, "echo 5 > @/0/v && cat @/0/v @/1/v"), "5\n1\n");
    for (const char *change : {"echo 6 > @/1/v", "rm @/1/v", "mv @/0/v @/1/w", "rmdir @/1/list/0"}) {
        proc::result r = mt::tool({"bash", "-c", mt::substitute(change, fs.root())});
        EXPECT_NE(r.status, 0) << change;
        EXPECT_NE(r.err.find("Cannot allocate memory"), std::string::npos) << change << ": " << r.err;
    }
    EXPECT_EQ(sh(fs, "cat @/1/v; echo 7 > @/0/v; cat @/0/v"), "1\n7\n");
    fs.finish(0, {released_log, refused_log});
    std::vector<uint8_t> saved = rb::read_file(fs.file());
    EXPECT_EQ(chunk_summary(saved, 0), "7 100000");
    EXPECT_EQ(chunk_summary(saved, 1), "1 100000");
    EXPECT_EQ(chunk_summary(saved, 2), "2 100000");
}

// A file held open keeps its chunk while the budget releases others around
// it: its reads still find the value.
TEST_F(MemoryMount, OpenFileKeepsItsChunk)
{
    mt::mounted fs;
    ASSERT_TRUE(fs.start(region_of(5, 100000), {"-o", "region,ro,maxmemory=16M"}, "r.mca"));
    EXPECT_EQ(sh(fs, "exec 3< @/0/v; for i in 1 2 3; do cat @/$i/v; done; cat <&3; exec 3<&-; cat @/4/v"),
              "1\n2\n3\n0\n4\n");
    fs.finish(0, {released_log});
}

} // namespace
