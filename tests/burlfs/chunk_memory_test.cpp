// The memory budget of a region mount, in-process: what a tree is reckoned
// to take, which chunks are released when the loaded trees pass the budget
// (the least recently used that hold no change and that nothing refers
// into), and which changes are refused because the changed chunks, which
// stay, would pass it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>

#include <random>

#include "tree/chunk_reading.h"
#include "chunk_spec.h"
#include "in_process.h"
#include "region_builder.h"
#include "temp_dir.h"
#include "tree_builder.h"

namespace {

// A root compound of an int32 "v" and a list "list" of count empty compounds.
nbt_node *chunk_tree(int32_t value, unsigned count)
{
    nbt_node *list = tb::list("list", TAG_COMPOUND);
    for (unsigned i = 0; i < count; i++)
        tb::append(list, tb::compound(nullptr));
    return tb::compound("", {tb::i32("v", value), list});
}

constexpr unsigned compounds = 1000;
constexpr unsigned chunk_count = 6;

// Blocks of 16 bytes, a header of 8, 32 at least (glibc on a 64-bit host):
// a node takes 48, a cell or sentinel 32, a short name 32. The root with its
// sentinel and empty name, "v" with its cell and name, "list" with its cell,
// name, sentinel and element-type record, and each compound with its cell
// and sentinel.
constexpr uint64_t chunk_bytes = 112 + 112 + 192 + 112 * uint64_t(compounds);

class ChunkMemory : public testing::Test {
protected:
    tmp::dir dir;

    // Chunks 0 to chunk_count - 1, chunk i holding v = i, mounted with a
    // budget of budget bytes.
    std::unique_ptr<ip::installed_region> mount(uint64_t budget, bool read_only = true)
    {
        std::vector<rb::chunk> chunks;
        for (unsigned i = 0; i < chunk_count; i++) {
            tb::tree_ptr t(chunk_tree(int32_t(i), compounds));
            chunks.push_back(chunk_spec(i, 2 + i, 1, rb::compressed(t.get())));
        }
        rb::write_file(dir / "r.mca", rb::build(chunks));
        mount_settings s;
        s.read_only = read_only;
        s.memory_budget = budget;
        if (!read_only)
            s.write_file = dir / "w.mca";
        auto region = std::make_unique<ip::installed_region>(dir / "r.mca", s);
        EXPECT_TRUE(region->ok()) << region->messages();
        return region;
    }

    static std::string value(unsigned chunk) { return ip::read_whole("/" + std::to_string(chunk) + "/v").bytes; }

    // The chunks whose trees are loaded.
    static std::vector<unsigned> loaded()
    {
        std::vector<unsigned> found;
        for (unsigned i = 0; i < chunk_count; i++)
            if (ip::mounted().file().chunks[i].tree)
                found.push_back(i);
        return found;
    }

    static int write(const std::string &path, const std::string &text)
    {
        ip::handle h(path, O_WRONLY);
        if (h.result)
            return h.result;
        return ip::ops().write(path.c_str(), text.data(), text.size(), 0, h.fh);
    }
};

using chunks = std::vector<unsigned>;

TEST(TreeFootprint, ListOfEmptyCompounds)
{
    tb::tree_ptr t(chunk_tree(1, compounds));
    EXPECT_EQ(tree_footprint(t.get()), chunk_bytes);
}

// The reckoning is what malloc itself counts for the blocks of parsed trees
// of every type, within what its thread cache may give back unseen (blocks
// there count as in use).
TEST(TreeFootprint, MatchesWhatMallocCounts)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not count in mallinfo2";
#else
    std::mt19937 rng(7);
    for (int round = 0; round < 5; round++) {
        tb::tree_ptr source(tb::compound(""));
        for (uint64_t nodes = 1; nodes < 20000;) {
            nbt_node *child = tb::random_tree(rng, 6);
            nodes += nbt_size(child);
            tb::append(source.get(), child);
        }
        std::vector<uint8_t> bytes = tb::binary(source.get());
        size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
        tb::tree_ptr parsed(nbt_parse(bytes.data(), bytes.size()));
        size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
        ASSERT_TRUE(parsed);
        double counted = double(after - before), reckoned = double(tree_footprint(parsed.get()));
        EXPECT_NEAR(reckoned, counted, counted * 0.01) << round;
    }
#endif
}

TEST_F(ChunkMemory, ChunkIsReckonedAtItsLoad)
{
    auto region = mount(0);
    EXPECT_EQ(loaded_chunk_bytes(ip::mounted()), 0u);
    EXPECT_EQ(value(3), "3\n");
    EXPECT_EQ(ip::mounted().file().chunks[3].footprint, chunk_bytes);
    EXPECT_EQ(loaded_chunk_bytes(ip::mounted()), chunk_bytes);
}

// Past the budget the least recently used chunk goes, and is read again,
// whole, at its next use.
TEST_F(ChunkMemory, LeastRecentlyUsedChunkGoes)
{
    auto region = mount(chunk_bytes * 5 / 2);
    EXPECT_EQ(value(0), "0\n");
    EXPECT_EQ(value(1), "1\n");
    EXPECT_EQ(loaded(), (chunks{0, 1}));
    EXPECT_EQ(value(2), "2\n");
    EXPECT_EQ(loaded(), (chunks{1, 2}));
    EXPECT_EQ(value(1), "1\n");
    EXPECT_EQ(value(3), "3\n");
    EXPECT_EQ(loaded(), (chunks{1, 3}));
    EXPECT_EQ(value(0), "0\n");
    EXPECT_EQ(loaded(), (chunks{0, 3}));
    EXPECT_EQ(ip::list("/0/list").names.size(), compounds + 1); // and ".type"
    EXPECT_LE(loaded_chunk_bytes(ip::mounted()), chunk_bytes * 5 / 2);
}

// A chunk larger than the budget is served; it goes before the next load.
TEST_F(ChunkMemory, ChunkOverTheBudgetIsServed)
{
    auto region = mount(chunk_bytes / 2);
    for (unsigned i = 0; i < chunk_count; i++) {
        EXPECT_EQ(value(i), std::to_string(i) + "\n");
        EXPECT_EQ(loaded(), (chunks{i}));
    }
}

// Open handles on a value and on a directory keep their chunks, over the
// budget; closed, the chunks may go.
TEST_F(ChunkMemory, OpenHandlesKeepTheirChunks)
{
    auto region = mount(chunk_bytes * 3 / 2);
    {
        ip::handle file("/0/v");
        ip::handle directory("/1/list", O_RDONLY, true);
        ASSERT_EQ(file.result, 0);
        ASSERT_EQ(directory.result, 0);
        for (unsigned i = 2; i < chunk_count; i++)
            EXPECT_EQ(value(i), std::to_string(i) + "\n");
        EXPECT_EQ(loaded(), (chunks{0, 1, chunk_count - 1}));
        char text[8] = {};
        EXPECT_EQ(ip::ops().read("/0/v", text, sizeof text, 0, file.fh), 2);
        EXPECT_STREQ(text, "0\n");
        size_t entries = 0;
        auto count = [&entries](const char *) { ++entries; };
        EXPECT_EQ(ip::ops().readdir("/1/list", entry_sink(count), directory.fh), 0);
        EXPECT_EQ(entries, compounds + 1); // and ".type"
    }
    EXPECT_EQ(value(2), "2\n");
    EXPECT_EQ(loaded(), (chunks{2}));
}

// Records count in the chunk they point into, and move with a renamed node
// to its new chunk; none is left once the operations and handles are done.
TEST_F(ChunkMemory, RecordsCountInTheirChunk)
{
    auto region = mount(0, false);
    {
        ip::handle value("/0/v");
        ip::handle list("/0/list", O_RDONLY, true);
        ASSERT_EQ(value.result, 0);
        EXPECT_EQ(ip::mounted().file().chunks[0].records, 2);
        EXPECT_EQ(ip::ops().rename("/0/v", "/1/w"), 0);
        EXPECT_EQ(ip::mounted().file().chunks[0].records, 1);
        EXPECT_EQ(ip::mounted().file().chunks[1].records, 1);
        char text[8] = {};
        EXPECT_EQ(ip::ops().read("/1/w", text, sizeof text, 0, value.fh), 2);
        EXPECT_STREQ(text, "0\n");
    }
    for (unsigned i = 0; i < chunk_count; i++)
        EXPECT_EQ(ip::mounted().file().chunks[i].records, 0) << i;
}

// A changed chunk stays, also once saved (into a write file: the mounted
// file still holds the old value), and counts in the budget; unchanged
// chunks come and go around it.
TEST_F(ChunkMemory, ChangedChunkStays)
{
    auto region = mount(chunk_bytes * 5 / 2, false);
    EXPECT_EQ(write("/0/v", "70"), 2);
    for (unsigned i = 1; i < chunk_count; i++)
        EXPECT_EQ(value(i), std::to_string(i) + "\n");
    EXPECT_EQ(ip::ops().fsync(), 0);
    EXPECT_EQ(ip::mounted().file().chunks[0].modified, 0);
    for (unsigned i = 1; i < chunk_count; i++)
        EXPECT_EQ(value(i), std::to_string(i) + "\n");
    EXPECT_EQ(loaded(), (chunks{0, chunk_count - 1}));
    EXPECT_EQ(value(0), "70\n");
}

// With one changed chunk filling the budget, a first change to any other
// is refused, whichever operation makes it; the changed chunk still takes
// changes, and the refused chunk is as it was.
TEST_F(ChunkMemory, ChangeOverTheBudgetIsRefused)
{
    auto region = mount(chunk_bytes * 3 / 2, false);
    EXPECT_EQ(write("/0/v", "70"), 2);
    EXPECT_EQ(value(1), "1\n");
    const auto &ops = ip::ops();
    EXPECT_EQ(write("/1/v", "71"), -ENOMEM);
    EXPECT_EQ(ops.truncate("/1/v", 0), -ENOMEM);
    EXPECT_EQ(ops.unlink("/1/v"), -ENOMEM);
    EXPECT_EQ(ops.rmdir("/1/list/0"), -ENOMEM);
    EXPECT_EQ(ops.mkdir("/1/list/1000", 0755), -ENOMEM);
    EXPECT_EQ(ip::handle("/1/w", O_WRONLY | O_CREAT).result, -ENOMEM);
    EXPECT_EQ(ip::handle("/1/v", O_WRONLY | O_TRUNC).result, -ENOMEM);
    EXPECT_EQ(ops.rename("/1/v", "/0/w"), -ENOMEM);
    EXPECT_EQ(ops.rename("/0/v", "/1/w"), -ENOMEM);
    EXPECT_EQ(value(1), "1\n");
    EXPECT_EQ(ip::mounted().file().chunks[1].modified, 0);
    EXPECT_EQ(ops.rename("/0/v", "/0/w"), 0);
    EXPECT_EQ(ip::read_whole("/0/w").bytes, "70\n");
    EXPECT_EQ(ops.unlink("/0/list/5"), 0);
}

// A budget that holds both lets the change through.
TEST_F(ChunkMemory, ChangesWithinTheBudgetAreTaken)
{
    auto region = mount(chunk_bytes * 2, false);
    EXPECT_EQ(write("/0/v", "70"), 2);
    EXPECT_EQ(write("/1/v", "71"), 2);
    EXPECT_EQ(write("/2/v", "72"), -ENOMEM);
    EXPECT_EQ(value(0), "70\n");
    EXPECT_EQ(value(1), "71\n");
}

} // namespace
