// The library's decoding against zlib's own on the same bytes: every fixture,
// every chunk of the shared real region files, random trees, and damaged
// forms of each. Both must give the same tree or the same status, and
// whatever the library writes must inflate with zlib to the tree's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "raw_compress.h"
#include "region_builder.h"
#include "region_table.h"
#include "tree_builder.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

// zlib's verdict: the parse of what zlib inflates, or STATUS_ZLIB.
struct verdict {
    int status;
    bytes tree; // the tree written back, when status is STATUS_OK
};

verdict parse_result(nbt_node *tree)
{
    int status = errno;
    tb::tree_ptr owned(tree);
    return {tree ? STATUS_OK : status, tree ? tb::binary(tree) : bytes{}};
}

verdict by_zlib(const bytes &in)
{
    auto raw = rc::inflate(in.data(), in.size());
    if (!raw)
        return {STATUS_ZLIB, {}};
    return parse_result(nbt_parse(raw->data(), raw->size()));
}

verdict by_library(const bytes &in)
{
    errno = 999;
    return parse_result(nbt_parse_compressed(in.data(), in.size()));
}

// The damage done to every input: cuts, flipped bits, bytes behind the end.
std::vector<std::pair<std::string, bytes>> damaged(const bytes &in, std::mt19937 &rng)
{
    std::vector<std::pair<std::string, bytes>> out;
    for (size_t cut : {size_t(2), size_t(10), in.size() / 2, in.size() - 4, in.size() - 1}) {
        if (cut >= 2 && cut < in.size())
            out.emplace_back("cut at " + std::to_string(cut), bytes(in.begin(), in.begin() + long(cut)));
    }
    for (int i = 0; i < 4; i++) {
        bytes b = in;
        // Past the two header bytes, so that the data stays gzip or zlib.
        size_t at = 2 + rng() % (b.size() - 2);
        b[at] ^= uint8_t(1u << (rng() % 8));
        out.emplace_back("bit flipped at " + std::to_string(at), b);
    }
    bytes trailing = in;
    trailing.insert(trailing.end(), {0xde, 0xad, 0xbe, 0xef, 0x00});
    out.emplace_back("bytes after the end", trailing);
    bytes twice = in;
    twice.insert(twice.end(), in.begin(), in.end());
    out.emplace_back("stream twice", twice);
    return out;
}

// The same verdict from both for the input and each damaged form.
void expect_same(const bytes &in, const std::string &what, std::mt19937 &rng)
{
    ASSERT_GE(in.size(), 3u) << what;
    auto check = [&](const bytes &b, const std::string &how) {
        verdict z = by_zlib(b), lib = by_library(b);
        EXPECT_EQ(lib.status, z.status) << what << ", " << how;
        EXPECT_TRUE(lib.tree == z.tree) << what << ", " << how;
    };
    check(in, "as it is");
    for (const auto &[how, b] : damaged(in, rng))
        check(b, how);
}

// Both wrappers of the tree inflate with zlib to its uncompressed bytes.
void expect_written_inflates(const nbt_node *tree, const std::string &what)
{
    bytes bin = tb::binary(tree);
    for (nbt_compression c : {COMPRESSION_GZIP, COMPRESSION_ZLIB}) {
        auto packed = rb::compressed(tree, c);
        ASSERT_FALSE(packed.empty()) << what;
        EXPECT_EQ(packed[0], c == COMPRESSION_GZIP ? 0x1f : 0x78) << what;
        auto back = rc::inflate(packed.data(), packed.size());
        ASSERT_TRUE(back.has_value()) << what << ": zlib cannot inflate the output";
        EXPECT_TRUE(*back == bin) << what;
    }
}

std::vector<fs::path> files_in(const fs::path &dir)
{
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const auto &e : fs::directory_iterator(dir))
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(CodecDifferential, FuzzCorpus)
{
    std::mt19937 rng(1);
    auto files = files_in(fs::path(BURL_SOURCE_DIR) / "fuzz/corpus/parse_compressed");
    ASSERT_FALSE(files.empty());
    for (const auto &f : files) {
        bytes in = rb::read_file(f);
        if (in.size() >= 3)
            expect_same(in, f.filename(), rng);
        if (tb::tree_ptr tree{nbt_parse_compressed(in.data(), in.size())})
            expect_written_inflates(tree.get(), f.filename());
    }
}

// Every chunk of the shared real region files, and the gzip schematic.
TEST(CodecDifferential, RealFiles)
{
    auto files = files_in(BURL_SHARED_DATA);
    if (files.empty())
        GTEST_SKIP() << "no real files in " << BURL_SHARED_DATA;
    std::mt19937 rng(2);
    size_t chunks = 0;
    for (const auto &f : files) {
        bytes in = rb::read_file(f);
        if (f.extension() == ".schem") {
            expect_same(in, f.filename(), rng);
            tb::tree_ptr tree(nbt_parse_compressed(in.data(), in.size()));
            ASSERT_NE(tree, nullptr) << f;
            expect_written_inflates(tree.get(), f.filename());
            continue;
        }
        if (f.extension() != ".mca" || in.size() < region::header_size)
            continue;
        for (unsigned i = 0; i < region::chunk_count; i++) {
            auto c = region::inspect_chunk(in.data(), in.size(), i);
            if (c.state != region::chunk_state::ok || c.length < 3)
                continue;
            bytes data(c.data + 1, c.data + c.length);
            std::string what = f.filename().string() + " chunk " + std::to_string(i);
            verdict z = by_zlib(data), lib = by_library(data);
            ASSERT_EQ(lib.status, STATUS_OK) << what;
            EXPECT_TRUE(lib.tree == z.tree) << what;
            // Damage and rewriting on a sample: every chunk would take minutes
            // under the sanitizers.
            if (chunks++ % 16 == 0) {
                expect_same(data, what, rng);
                tb::tree_ptr tree(nbt_parse_compressed(data.data(), data.size()));
                expect_written_inflates(tree.get(), what);
            }
        }
    }
    EXPECT_GT(chunks, 1000u);
}

TEST(CodecDifferential, RandomTrees)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 60; i++) {
        tb::tree_ptr tree(tb::random_tree(rng, 5));
        std::string what = "random tree " + std::to_string(i);
        expect_written_inflates(tree.get(), what);
        for (bool gzip : {true, false})
            expect_same(rc::compress(tb::binary(tree.get()), gzip), what, rng);
    }
}

} // namespace
