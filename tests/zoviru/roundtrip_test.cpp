// Random trees of every type survive writing and reading, uncompressed and
// compressed, in memory, through streams and through paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "raw_compress.h"
#include "region_builder.h"
#include "tree_builder.h"

namespace {

// Number of seeds the binary round trip runs; the compressed in-memory test takes every third one,
// 1, 4, … 298, so it checks 100 trees.
constexpr int seeds = 300;

// Takes over a buffer returned by the library: copies its len bytes into a vector and frees data,
// so the caller must not use or free the buffer after this call.
std::vector<uint8_t> bytes_of(struct buffer b)
{
    std::vector<uint8_t> v(b.data, b.data + b.len);
    free(b.data);
    return v;
}

TEST(RoundTrip, BinaryIsByteIdentical)
{
    // Each seed builds its own generator, so a failing seed can be rerun alone; the second
    // argument of random_tree cycles through 1 to 8 as the seed grows.
    for (int seed = 1; seed <= seeds; seed++) {
        std::mt19937 rng(seed);
        tb::tree_ptr tree(tb::random_tree(rng, 1 + seed % 8));
        auto bin = tb::binary(tree.get());
        // An empty result counts as failure, and the status is then read from errno for the
        // message.
        ASSERT_FALSE(bin.empty()) << "seed " << seed << ": " << nbt_error_to_string(nbt_status(errno));
        tb::tree_ptr back(nbt_parse(bin.data(), bin.size()));
        ASSERT_NE(back, nullptr) << "seed " << seed;
        EXPECT_EQ(nbt_size(back.get()), nbt_size(tree.get()));
        // Writing the parsed tree must give back the very same bytes, which checks every name,
        // type, order and value in one comparison.
        ASSERT_EQ(tb::binary(back.get()), bin) << "seed " << seed;
    }
}

TEST(RoundTrip, NestingUpToTheLimit)
{
    // A tree exactly NBT_MAX_DEPTH deep must still parse and write back unchanged.
    tb::tree_ptr tree(tb::nested(NBT_MAX_DEPTH));
    auto bin = tb::binary(tree.get());
    tb::tree_ptr back(nbt_parse(bin.data(), bin.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(tb::binary(back.get()), bin);
}

class Compressed : public testing::TestWithParam<nbt_compression> {};

TEST_P(Compressed, InMemory)
{
    for (int seed = 1; seed <= seeds; seed += 3) {
        std::mt19937 rng(seed);
        tb::tree_ptr tree(tb::random_tree(rng, 6));
        auto packed = bytes_of(nbt_dump_compressed(tree.get(), GetParam()));
        ASSERT_FALSE(packed.empty());
        // A gzip stream opens with the bytes 0x1f 0x8b; a zlib stream opens with 0x78, and its two
        // header bytes read as a big-endian 16-bit number must be a multiple of 31.
        if (GetParam() == COMPRESSION_GZIP) {
            EXPECT_EQ(packed[0], 0x1f);
            EXPECT_EQ(packed[1], 0x8b);
        } else {
            EXPECT_EQ(packed[0], 0x78);
            EXPECT_EQ((packed[0] << 8 | packed[1]) % 31, 0) << "zlib header check";
        }
        tb::tree_ptr back(nbt_parse_compressed(packed.data(), packed.size()));
        ASSERT_NE(back, nullptr) << nbt_error_to_string(nbt_status(errno));
        // Success must also leave errno at STATUS_OK, not at a value left by an earlier call.
        EXPECT_EQ(errno, STATUS_OK);
        EXPECT_EQ(tb::binary(back.get()), tb::binary(tree.get())) << "seed " << seed;
    }
}

TEST_P(Compressed, ThroughStreamsAndPaths)
{
    // The process id in the file name keeps concurrent test processes from writing to the same
    // file.
    auto path = std::filesystem::temp_directory_path() /
                ("zoviru_roundtrip_" + std::to_string(getpid()) + ".nbt");
    for (int seed = 1; seed <= 40; seed++) {
        std::mt19937 rng(seed);
        tb::tree_ptr tree(tb::random_tree(rng, 5));
        // Mode "wb" truncates, so each seed starts from an empty file.
        FILE *fp = fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(nbt_dump_file(tree.get(), fp, GetParam()), STATUS_OK);
        // Closing before reading flushes the bytes; the path and stream readers below are not told
        // the compression and must recognise it themselves.
        ASSERT_EQ(fclose(fp), 0);

        tb::tree_ptr from_path(nbt_parse_path(path.c_str()));
        ASSERT_NE(from_path, nullptr) << nbt_error_to_string(nbt_status(errno));
        EXPECT_EQ(tb::binary(from_path.get()), tb::binary(tree.get()));

        fp = fopen(path.c_str(), "rb");
        tb::tree_ptr from_stream(nbt_parse_file(fp));
        fclose(fp);
        ASSERT_NE(from_stream, nullptr);
        EXPECT_EQ(tb::binary(from_stream.get()), tb::binary(tree.get()));
    }
    // Reached only when every seed passes; a failed ASSERT returns earlier and leaves the file in
    // the temp directory.
    std::filesystem::remove(path);
}

// Any nonzero parameter is named zlib, so the names are right only while COMPRESSION_GZIP is the
// zero value.
INSTANTIATE_TEST_SUITE_P(Both, Compressed, testing::Values(COMPRESSION_GZIP, COMPRESSION_ZLIB),
                         [](const auto &info) { return info.param ? "zlib" : "gzip"; });

// The empty lists of element type End in a tree.
size_t end_lists(const nbt_node *node)
{
    // Only lists and compounds have children; every other tag adds nothing.
    if (node->type != TAG_LIST && node->type != TAG_COMPOUND)
        return 0;
    const struct nbt_list *sentinel = node->payload.tag_list;
    // A list counts once when its element type, kept on the sentinel's data node, is End; the bool
    // converts to 0 or 1. A compound adds only what its children hold.
    size_t n = node->type == TAG_LIST && sentinel->data->type == TAG_END;
    // The children form a circular list through the sentinel's entry, so the walk ends on coming
    // back to it; an empty list or compound loops zero times.
    for (const struct list_head *pos = sentinel->entry.next; pos != &sentinel->entry; pos = pos->next)
        n += end_lists(list_cell(const_cast<struct list_head *>(pos))->data);
    return n;
}

// Every chunk of the shared real region files, found through the header and
// inflated by zlib itself, reads and writes back to its very bytes, the
// game's empty lists of element type End among them.
TEST(RoundTrip, RealChunksAreByteIdentical)
{
    std::vector<std::filesystem::path> regions;
    // A missing directory, or one with no .mca files, skips the test instead of failing it.
    if (std::filesystem::is_directory(BURL_SHARED_DATA))
        for (const auto &e : std::filesystem::directory_iterator(BURL_SHARED_DATA))
            if (e.path().extension() == ".mca")
                regions.push_back(e.path());
    if (regions.empty())
        GTEST_SKIP() << "no region files in " << BURL_SHARED_DATA;
    size_t chunks = 0, untyped = 0;
    for (const auto &path : regions) {
        std::vector<uint8_t> file = rb::read_file(path);
        ASSERT_GE(file.size(), 8192u) << path;
        for (unsigned i = 0; i < 1024; i++) {
            // Each of the 1024 four-byte header entries locates one chunk; when its first three
            // bytes are all zero the slot holds no chunk.
            if (file[4 * i] == 0 && file[4 * i + 1] == 0 && file[4 * i + 2] == 0)
                continue; // an empty slot
            std::string what = path.filename().string() + " chunk " + std::to_string(i);
            auto raw = rc::region_chunk(file, i);
            ASSERT_TRUE(raw) << what;
            tb::tree_ptr tree(nbt_parse(raw->data(), raw->size()));
            ASSERT_NE(tree, nullptr) << what;
            struct buffer written = nbt_dump_binary(tree.get());
            ASSERT_NE(written.data, nullptr) << what;
            // The bytes written from the parsed tree must equal the inflated chunk exactly.
            EXPECT_TRUE(bytes_of(written) == *raw) << what;
            untyped += end_lists(tree.get());
            chunks++;
        }
    }
    // Both counts must exceed 1000, so a data directory with too few chunks, or with no End-typed
    // lists, fails instead of passing with nothing checked.
    EXPECT_GT(chunks, 1000u);
    EXPECT_GT(untyped, 1000u) << "the real chunks hold empty lists of element type End";
}

} // namespace
