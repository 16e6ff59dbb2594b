// Bounded loads: what one load may inflate and how many nodes it may build,
// exactly at each bound, by default, and against bombs with little memory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <functional>

#include "bombs.h"
#include "memory_limit.h"
#include "raw_compress.h"
#include "tree_builder.h"

namespace {

using tb::hex;

// A root byte array whose uncompressed form is exactly total bytes long.
std::vector<uint8_t> content_of_size(size_t total)
{
    return tb::binary(tb::tree_ptr(tb::bytes("", std::vector<uint8_t>(total - 7, 0x5a))).get());
}

// gzip with a header checksum, which zlib's streaming inflate reads.
std::vector<uint8_t> gzip_with_header_crc(const std::vector<uint8_t> &content)
{
    auto gz = rc::compress(content, true);
    std::vector<uint8_t> out = hex("1f8b 0802 00000000 00ff");
    uLong crc = crc32(0, out.data(), uInt(out.size()));
    out.push_back(uint8_t(crc));
    out.push_back(uint8_t(crc >> 8));
    out.insert(out.end(), gz.begin() + 10, gz.end());
    return out;
}

struct inflate_case {
    const char *name;
    std::vector<uint8_t> input;
    size_t inflated;
};

void PrintTo(const inflate_case &c, std::ostream *os) { *os << c.name; }

std::vector<inflate_case> inflate_cases()
{
    auto small = content_of_size(5000);
    auto large = content_of_size(300000);
    return {
        {"gzip", rc::compress(small, true), small.size()},
        {"zlib", rc::compress(small, false), small.size()},
        {"gzip_header_crc", gzip_with_header_crc(small), small.size()},
        {"gzip_large", rc::compress(large, true), large.size()},
        {"zlib_large", rc::compress(large, false), large.size()},
        {"gzip_header_crc_large", gzip_with_header_crc(large), large.size()},
    };
}

class InflateLimit : public testing::TestWithParam<inflate_case> {};

// Every decompressor path loads a stream of exactly the bound and refuses one
// byte more.
TEST_P(InflateLimit, HoldsAtTheExactSize)
{
    const auto &c = GetParam();
    const struct {
        uint64_t max_inflated;
        nbt_status status;
    } bounds[] = {{c.inflated, STATUS_OK}, {c.inflated - 1, STATUS_LIMIT}, {1, STATUS_LIMIT}, {UINT64_MAX, STATUS_OK}};
    for (const auto &b : bounds) {
        nbt_limits limits = {b.max_inflated, 0};
        errno = 999;
        tb::tree_ptr tree(nbt_parse_compressed_limited(c.input.data(), c.input.size(), &limits));
        EXPECT_EQ(errno, b.status) << b.max_inflated;
        EXPECT_EQ(tree != nullptr, b.status == STATUS_OK) << b.max_inflated;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, InflateLimit, testing::ValuesIn(inflate_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

struct node_case {
    const char *name;
    tb::tree_ptr (*make)();
};

void PrintTo(const node_case &c, std::ostream *os) { *os << c.name; }

const node_case node_cases[] = {
    {"list_of_bytes", [] { return tb::tree_ptr(tb::list("l", TAG_BYTE, {tb::i8(nullptr, 1), tb::i8(nullptr, 2), tb::i8(nullptr, 3)})); }},
    {"nested_compounds",
     [] {
         return tb::tree_ptr(tb::compound("a", {tb::i32("x", 1), tb::compound("b", {tb::compound("c", {tb::str("s", "v")})})}));
     }},
    {"lists_of_lists",
     [] {
         return tb::tree_ptr(tb::list("", TAG_LIST,
                                      {tb::list(nullptr, TAG_INT, {tb::i32(nullptr, 1)}),
                                       tb::list(nullptr, TAG_INT, {tb::i32(nullptr, 2), tb::i32(nullptr, 3)})}));
     }},
    {"root_alone", [] { return tb::tree_ptr(tb::i64("n", 7)); }},
};

class NodeLimit : public testing::TestWithParam<node_case> {};

// A tree of n nodes loads with a bound of n and fails with n - 1, from
// uncompressed and compressed data.
TEST_P(NodeLimit, HoldsAtTheExactCount)
{
    tb::tree_ptr tree = GetParam().make();
    uint64_t n = nbt_size(tree.get());
    auto bin = tb::binary(tree.get());
    auto gz = rc::compress(bin, true);
    for (uint64_t bound : {n, n - 1, uint64_t(UINT64_MAX)}) {
        if (bound == 0)
            continue; // 0 is the default, not a bound of no nodes
        nbt_status want = bound >= n ? STATUS_OK : STATUS_LIMIT;
        nbt_limits limits = {0, bound};
        errno = 999;
        tb::tree_ptr plain(nbt_parse_limited(bin.data(), bin.size(), &limits));
        EXPECT_EQ(errno, want) << bound;
        errno = 999;
        tb::tree_ptr packed(nbt_parse_compressed_limited(gz.data(), gz.size(), &limits));
        EXPECT_EQ(errno, want) << bound;
        if (want == STATUS_OK) {
            ASSERT_NE(plain, nullptr);
            ASSERT_NE(packed, nullptr);
            EXPECT_EQ(tb::binary(plain.get()), bin);
            EXPECT_EQ(tb::binary(packed.get()), bin);
        } else {
            EXPECT_EQ(plain, nullptr);
            EXPECT_EQ(packed, nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, NodeLimit, testing::ValuesIn(node_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The loaders without limits, a NULL record and a zero record all hold a
// load to the default number of nodes: a list one element over it fails
// before any element is built.
TEST(NodeLimit, DefaultBoundsEveryLoader)
{
    auto gz = bombs::byte_list(uint32_t(NBT_DEFAULT_MAX_NODES));
    auto bin = rc::inflate(gz.data(), gz.size());
    ASSERT_TRUE(bin);
    const nbt_limits zero = {0, 0};
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fwrite(gz.data(), 1, gz.size(), fp);
    const std::pair<const char *, std::function<nbt_node *()>> loads[] = {
        {"nbt_parse", [&] { return nbt_parse(bin->data(), bin->size()); }},
        {"nbt_parse_limited NULL", [&] { return nbt_parse_limited(bin->data(), bin->size(), nullptr); }},
        {"nbt_parse_limited zero", [&] { return nbt_parse_limited(bin->data(), bin->size(), &zero); }},
        {"nbt_parse_compressed", [&] { return nbt_parse_compressed(gz.data(), gz.size()); }},
        {"nbt_parse_compressed_limited zero", [&] { return nbt_parse_compressed_limited(gz.data(), gz.size(), &zero); }},
        {"nbt_parse_file", [&] { rewind(fp); return nbt_parse_file(fp); }},
        {"nbt_parse_file_limited NULL", [&] { rewind(fp); return nbt_parse_file_limited(fp, nullptr); }},
    };
    for (const auto &[name, load] : loads) {
        errno = 999;
        tb::tree_ptr tree(load());
        EXPECT_EQ(tree, nullptr) << name;
        EXPECT_EQ(errno, STATUS_LIMIT) << name;
    }
    fclose(fp);
}

// The default inflate bound holds for the loaders without limits too.
TEST(InflateLimit, DefaultBoundsEveryLoader)
{
    auto bomb = bombs::zeros(size_t(NBT_DEFAULT_MAX_INFLATED) + 1);
    errno = 999;
    EXPECT_EQ(nbt_parse_compressed(bomb.data(), bomb.size()), nullptr);
    EXPECT_EQ(errno, STATUS_LIMIT);
}

struct bomb_case {
    const char *name;
    std::vector<uint8_t> (*make)();
};

void PrintTo(const bomb_case &c, std::ostream *os) { *os << c.name; }

const bomb_case bomb_cases[] = {
    // Some hundred KB of gzip holding 320 MiB of zeros.
    {"zeros", [] { return bombs::zeros(size_t(320) << 20); }},
    // 20 KB of gzip holding a list of 20 Mi bytes.
    {"byte_list", [] { return bombs::byte_list(20u << 20); }},
    // Lists each under the bound whose sum passes it: 16 Mi nodes.
    {"nested_lists", [] { return bombs::nested_lists(4096, 4096); }},
};

class Bomb : public testing::TestWithParam<bomb_case> {};

// With 1 GiB to spare, where the list bombs unbounded would need more than
// that, each load fails with the limit's status, not out of memory.
TEST_P(Bomb, FailsCleanlyWithLittleMemory)
{
    auto bomb = GetParam().make();
    int code = memlimit::in_child(size_t(1) << 30, [&] {
        nbt_node *tree = nbt_parse_compressed(bomb.data(), bomb.size());
        int status = errno;
        nbt_free(tree);
        return tree ? 100 : -status;
    });
    EXPECT_EQ(code, -STATUS_LIMIT);
    EXPECT_STREQ(nbt_error_to_string(STATUS_LIMIT), "Over the load limit. Too large or too many nodes?");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Bomb, testing::ValuesIn(bomb_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
