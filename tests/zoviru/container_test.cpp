// What the first bytes show (nbt_detect_container) and what a load reports it
// read the data as (nbt_parse_file_container).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tree_builder.h"

namespace {

// Each case pairs a label for failure messages with the leading bytes given to
// nbt_detect_container and the container it must report.
struct detect_case {
    const char *what;
    std::vector<uint8_t> head;
    nbt_container expected;
};

// gzip needs both magic bytes in order, so one byte or the reversed pair gives NONE. A zlib pair
// passes the standard header check when it is divisible by 31: 0x789c is 30876, which is 31 × 996,
// and 0x081d is 2077, which is 31 × 67. 0x789d is 30877 and fails. 0x881c is 34844, which is 31 ×
// 1124, so it passes the check, yet it is still expected to be NONE.
const detect_case detect_cases[] = {
    {"empty", {}, NBT_CONTAINER_NONE},
    {"one gzip byte", {0x1f}, NBT_CONTAINER_NONE},
    {"gzip", {0x1f, 0x8b}, NBT_CONTAINER_GZIP},
    {"gzip magic reversed", {0x8b, 0x1f}, NBT_CONTAINER_NONE},
    {"zlib default", {0x78, 0x9c}, NBT_CONTAINER_ZLIB},
    {"zlib fastest", {0x78, 0x01}, NBT_CONTAINER_ZLIB},
    {"zlib best", {0x78, 0xda}, NBT_CONTAINER_ZLIB},
    {"zlib smallest window", {0x08, 0x1d}, NBT_CONTAINER_ZLIB},
    {"zlib check fails", {0x78, 0x9d}, NBT_CONTAINER_NONE},
    {"window past 32 KiB", {0x88, 0x1c}, NBT_CONTAINER_NONE},
    {"method other than deflate", {0x79, 0x9c}, NBT_CONTAINER_NONE},
    {"uncompressed compound", {0x0a, 0x00, 0x00}, NBT_CONTAINER_NONE},
    {"text", {'h', 'i'}, NBT_CONTAINER_NONE},
};

TEST(DetectContainer, Headers)
{
    for (const auto &c : detect_cases) {
        // errno is set to a marker before each call, so the next check proves detection leaves
        // errno untouched whether or not it matches.
        errno = 77;
        EXPECT_EQ(nbt_detect_container(c.head.data(), c.head.size()), c.expected) << c.what;
        EXPECT_EQ(errno, 77) << c.what;
    }
    // A null pointer with a nonzero length must give NONE.
    EXPECT_EQ(nbt_detect_container(nullptr, 2), NBT_CONTAINER_NONE);
}

// Copies the dumped buffer into a vector and frees the buffer, so callers only ever hold the
// vector.
std::vector<uint8_t> compressed(const nbt_node *tree, nbt_compression c)
{
    struct buffer b = nbt_dump_compressed(tree, c);
    std::vector<uint8_t> out(b.data, b.data + b.len);
    free(b.data);
    return out;
}

// A root string whose name is 7424 bytes long: its first bytes, 08 1d, are
// a valid zlib header.
std::vector<uint8_t> long_named_string()
{
    // Byte 08 is the tag type and 1d 00 is the big-endian name length 0x1d00 = 7424; after the
    // name come a value length of 00 01 and the single byte 'x'.
    std::vector<uint8_t> bytes = {0x08, 0x1d, 0x00};
    bytes.insert(bytes.end(), 0x1d00, 'n');
    bytes.insert(bytes.end(), {0x00, 0x01, 'x'});
    return bytes;
}

// loads says whether a tree must come back; container is what the call must store through its out
// parameter.
struct load_case {
    const char *what;
    std::vector<uint8_t> data;
    bool loads;
    int status; // errno after the call
    nbt_container container;
};

std::vector<load_case> load_cases()
{
    tb::tree_ptr tree(tb::compound("r", {tb::i32("i", 1)}));
    auto gz = compressed(tree.get(), COMPRESSION_GZIP), z = compressed(tree.get(), COMPRESSION_ZLIB);
    // Cutting the gzip stream in half keeps the valid magic bytes but ends the stream early, so
    // the case expects STATUS_ZLIB while the report still says GZIP.
    auto damaged = gz;
    damaged.resize(damaged.size() / 2);
    return {
        {"gzip", gz, true, STATUS_OK, NBT_CONTAINER_GZIP},
        {"zlib", z, true, STATUS_OK, NBT_CONTAINER_ZLIB},
        {"uncompressed", tb::binary(tree.get()), true, STATUS_OK, NBT_CONTAINER_NONE},
        {"root string that begins like zlib", long_named_string(), true, STATUS_OK, NBT_CONTAINER_NONE},
        {"damaged gzip", damaged, false, STATUS_ZLIB, NBT_CONTAINER_GZIP},
        {"no NBT", {'h', 'e', 'l', 'l', 'o'}, false, STATUS_ZLIB, NBT_CONTAINER_NONE},
        {"empty", {}, false, STATUS_ZLIB, NBT_CONTAINER_NONE},
    };
}

TEST(ParseFileContainer, ReportsWhatTheDataWereReadAs)
{
    for (const auto &c : load_cases()) {
        FILE *fp = tmpfile();
        ASSERT_NE(fp, nullptr);
        // An empty vector's data() may be NULL, which fwrite must not get.
        const void *bytes = c.data.empty() ? static_cast<const void *>("") : c.data.data();
        ASSERT_EQ(fwrite(bytes, 1, c.data.size(), fp), c.data.size());
        rewind(fp);
        // The report is preset, so the check below fails unless the call actually stores one.
        auto found = nbt_container(-5);
        tb::tree_ptr tree(nbt_parse_file_container(fp, nullptr, &found));
        // errno is read straight after the call, before any EXPECT macro can change it.
        int status = errno;
        EXPECT_EQ(tree != nullptr, c.loads) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(found, c.container) << c.what;
        // Without a place for the report it loads all the same.
        rewind(fp);
        tb::tree_ptr again(nbt_parse_file_container(fp, nullptr, nullptr));
        EXPECT_EQ(again != nullptr, c.loads) << c.what;
        // Trees are compared only when both loads succeeded.
        if (tree && again) {
            EXPECT_TRUE(nbt_eq(tree.get(), again.get())) << c.what;
        }
        fclose(fp);
    }
}

TEST(ParseFileContainer, UnreadableStream)
{
    FILE *fp = fopen("/dev/null", "w"); // open for writing only: reading fails
    ASSERT_NE(fp, nullptr);
    auto found = nbt_container(-5);
    EXPECT_EQ(nbt_parse_file_container(fp, nullptr, &found), nullptr);
    EXPECT_EQ(errno, STATUS_IO);
    // Even when the read fails, the report is set to NONE.
    EXPECT_EQ(found, NBT_CONTAINER_NONE);
    fclose(fp);
}

} // namespace
