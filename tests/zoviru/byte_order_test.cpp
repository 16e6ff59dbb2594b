// Little-endian NBT and the level.dat form: the same tags in the other byte
// order, the 8-byte header, and what the loaders detect from the content.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tree_builder.h"

namespace {

// Takes ownership of the dumped buffer: copies its bytes into a vector and frees them. When data
// is null and len is zero, it gives an empty vector, because free of null does nothing.
std::vector<uint8_t> bytes_of(struct buffer b)
{
    std::vector<uint8_t> v(b.data, b.data + b.len);
    free(b.data);
    return v;
}

// Every type as a root named "a": its bytes in both orders.
struct type_case {
    const char *what;
    nbt_node *(*make)();
    // Hex text for tb::hex, with spaces between the tag type, the name length, the name and the
    // payload. Only multi-byte numbers swap between the two orders. For example, the name length 1
    // is 0001 big and 0100 little, and the int 0x01020304 becomes 04030201. Type bytes, single
    // bytes, byte-array bytes and string bytes stay as they are.
    const char *big;
    const char *little;
};

// The empty list is the same in both orders, since a zero count reads the same either way. In the
// list, the element type byte 02 is one byte and does not swap.
const type_case type_cases[] = {
    {"byte", [] { return tb::i8("a", -2); }, "01 0001 61 fe", "01 0100 61 fe"},
    {"short", [] { return tb::i16("a", 0x0102); }, "02 0001 61 0102", "02 0100 61 0201"},
    {"int", [] { return tb::i32("a", 0x01020304); }, "03 0001 61 01020304", "03 0100 61 04030201"},
    {"long", [] { return tb::i64("a", 0x0102030405060708); }, "04 0001 61 0102030405060708",
     "04 0100 61 0807060504030201"},
    {"float", [] { return tb::f32("a", 1.5f); }, "05 0001 61 3fc00000", "05 0100 61 0000c03f"},
    {"double", [] { return tb::f64("a", -2.0); }, "06 0001 61 c000000000000000", "06 0100 61 00000000000000c0"},
    {"byte array", [] { return tb::bytes("a", {1, 0xff}); }, "07 0001 61 00000002 01ff",
     "07 0100 61 02000000 01ff"},
    {"string", [] { return tb::str("a", "hi"); }, "08 0001 61 0002 6869", "08 0100 61 0200 6869"},
    {"list", [] { return tb::list("a", TAG_SHORT, {tb::i16(nullptr, 1), tb::i16(nullptr, 0x0203)}); },
     "09 0001 61 02 00000002 0001 0203", "09 0100 61 02 02000000 0100 0302"},
    {"empty list", [] { return tb::list("a", TAG_END); }, "09 0001 61 00 00000000", "09 0100 61 00 00000000"},
    {"compound", [] { return tb::compound("a", {tb::i16("bc", 1)}); }, "0a 0001 61 02 0002 6263 0001 00",
     "0a 0100 61 02 0200 6263 0100 00"},
    {"int array", [] { return tb::ints("a", {1, -2}); }, "0b 0001 61 00000002 00000001 fffffffe",
     "0b 0100 61 02000000 01000000 feffffff"},
    {"long array", [] { return tb::longs("a", {-1, 0x0102}); },
     "0c 0001 61 00000002 ffffffffffffffff 0000000000000102",
     "0c 0100 61 02000000 ffffffffffffffff 0201000000000000"},
};

// Each case must dump to exactly the table's bytes in each order, and parse back to an equal tree
// that uses every byte.
TEST(ByteOrder, EveryTypeReadsAndWritesInBothOrders)
{
    for (const auto &c : type_cases) {
        tb::tree_ptr tree(c.make());
        for (auto [order, text] : {std::pair{NBT_BIG_ENDIAN, c.big}, std::pair{NBT_LITTLE_ENDIAN, c.little}}) {
            auto bin = tb::hex(text);
            EXPECT_EQ(bytes_of(nbt_dump_binary_order(tree.get(), order)), bin) << c.what << " " << order;
            // The value is seeded to something that never equals the input size, so the check
            // below proves the parser wrote the consumed count.
            size_t consumed = 12345;
            tb::tree_ptr back(nbt_parse_order(bin.data(), bin.size(), order, nullptr, &consumed));
            ASSERT_NE(back, nullptr) << c.what << " " << order;
            // Success is checked through errno as well as the returned tree, so the parse must
            // leave STATUS_OK there.
            EXPECT_EQ(errno, STATUS_OK);
            EXPECT_EQ(consumed, bin.size()) << c.what;
            EXPECT_TRUE(nbt_eq(back.get(), tree.get())) << c.what << " " << order;
        }
    }
}

// What a scan of the little-endian form reads back, as text per tag.
nbt_scan_action note_value(const struct nbt_scan_tag *tag, void *aux)
{
    // aux is the caller's std::string, and each value is appended to it followed by a semicolon.
    auto &seen = *static_cast<std::string *>(aux);
    // The branch order decides what is recorded. Floats and doubles go through nbt_scan_real. Any
    // other tag with a positive count, except a list, gives only its last element. Byte through
    // long give their value. Compounds, lists and empty arrays add nothing.
    if (tag->type == TAG_FLOAT || tag->type == TAG_DOUBLE)
        seen += std::to_string(nbt_scan_real(tag)) + ";";
    else if (tag->count > 0 && tag->type != TAG_LIST)
        seen += std::to_string(nbt_scan_element(tag, tag->count - 1)) + ";";
    else if (tag->type >= TAG_BYTE && tag->type <= TAG_LONG)
        seen += std::to_string(nbt_scan_integer(tag)) + ";";
    // The scan continues so that every tag of the tree reaches this callback.
    return NBT_SCAN_CONTINUE;
}

// A scan of the big-endian bytes and a scan of the little-endian bytes must give the same text. So
// the scanner decodes numbers in the order it is given, not in a fixed order.
TEST(ByteOrder, ScanReadsValuesInTheOrderScanned)
{
    for (const auto &c : type_cases) {
        std::string big_seen, little_seen;
        auto big = tb::hex(c.big), little = tb::hex(c.little);
        ASSERT_EQ(nbt_scan(big.data(), big.size(), nullptr, note_value, &big_seen), STATUS_OK) << c.what;
        ASSERT_EQ(nbt_scan_order(little.data(), little.size(), NBT_LITTLE_ENDIAN, nullptr, note_value,
                                 &little_seen),
                  STATUS_OK)
            << c.what;
        EXPECT_EQ(little_seen, big_seen) << c.what;
    }
    // This is an int root with an empty name. The order value 7 is outside the enumeration, and
    // the scan must refuse it as corrupt.
    auto bin = tb::hex("03 0000 01000000");
    EXPECT_EQ(nbt_scan_order(bin.data(), bin.size(), nbt_byte_order(7), nullptr, note_value, nullptr),
              STATUS_CORRUPT);
}

// There are 200 seeded trees, with depth 1 + seed % 6, which runs from 1 to 6 (seed 5 gives 6,
// seed 6 gives 1). The trees are compared through tb::binary, so a mistake shared by the
// little-endian writer and reader cannot hide itself.
TEST(ByteOrder, RandomTreesRoundTripLittleEndian)
{
    for (int seed = 1; seed <= 200; seed++) {
        // The seed is the loop index and is printed on failure, so any failing tree can be
        // rebuilt.
        std::mt19937 rng(seed);
        tb::tree_ptr tree(tb::random_tree(rng, 1 + seed % 6));
        auto little = bytes_of(nbt_dump_binary_order(tree.get(), NBT_LITTLE_ENDIAN));
        ASSERT_FALSE(little.empty()) << "seed " << seed;
        tb::tree_ptr back(nbt_parse_order(little.data(), little.size(), NBT_LITTLE_ENDIAN, nullptr, nullptr));
        ASSERT_NE(back, nullptr) << "seed " << seed;
        EXPECT_EQ(tb::binary(back.get()), tb::binary(tree.get())) << "seed " << seed;
        std::string seen;
        EXPECT_EQ(nbt_scan_order(little.data(), little.size(), NBT_LITTLE_ENDIAN, nullptr, note_value, &seen),
                  STATUS_OK);
    }
}

TEST(ByteOrder, LimitsHoldInBothOrders)
{
    // The compound and its two bytes make three nodes, one more than the limit of two set below.
    tb::tree_ptr tree(tb::compound("", {tb::i8("a", 1), tb::i8("b", 2)}));
    nbt_limits two = {0, 2};
    for (nbt_byte_order order : {NBT_BIG_ENDIAN, NBT_LITTLE_ENDIAN}) {
        auto bin = bytes_of(nbt_dump_binary_order(tree.get(), order));
        EXPECT_EQ(nbt_parse_order(bin.data(), bin.size(), order, &two, nullptr), nullptr);
        EXPECT_EQ(errno, STATUS_LIMIT);
    }
    // A tree one level deeper than NBT_MAX_DEPTH cannot be written in this order either. The
    // writer reports it as corrupt, not as a limit.
    tb::tree_ptr deep(tb::nested(NBT_MAX_DEPTH + 1));
    EXPECT_EQ(nbt_dump_binary_order(deep.get(), NBT_LITTLE_ENDIAN).data, nullptr);
    EXPECT_EQ(errno, STATUS_CORRUPT);
}

// The loaders that detect the order accept NBT_ANY_ENDIAN, but a plain parse needs a definite
// order, and so does a dump.
TEST(ByteOrder, UnknownOrderIsRefused)
{
    tb::tree_ptr tree(tb::compound(""));
    auto bin = tb::binary(tree.get());
    EXPECT_EQ(nbt_parse_order(bin.data(), bin.size(), NBT_ANY_ENDIAN, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, STATUS_CORRUPT);
    EXPECT_EQ(nbt_dump_binary_order(tree.get(), nbt_byte_order(-1)).data, nullptr);
    EXPECT_EQ(errno, STATUS_CORRUPT);
}

// A small level.dat tree as the game writes it.
tb::tree_ptr level_tree()
{
    // The little-endian dump of this tree is 68 bytes. That is 3 for the root, 21 for
    // StorageVersion, 22 for LevelName, 21 for RandomSeed and 1 for the end tag. It fits the
    // single length byte that the header test builds.
    return tb::tree_ptr(tb::compound("", {tb::i32("StorageVersion", 10), tb::str("LevelName", "My World"),
                                          tb::i64("RandomSeed", -42)}));
}

// The form is taken by value, so whatever nbt_dump_form does through the pointer leaves the
// caller's form untouched.
std::vector<uint8_t> written(const nbt_node *tree, nbt_form form)
{
    return bytes_of(nbt_dump_form(tree, &form));
}

// With the 68-byte tree, the file must start 09 00 00 00 44 00 00 00: the version, then the tree
// length, both as little-endian 32-bit values. The ambiguous flag and the trailing count of 77 are
// passed but add nothing to the output.
TEST(LevelHeader, IsWrittenWithItsVersionAndTheLength)
{
    tb::tree_ptr tree = level_tree();
    auto little = bytes_of(nbt_dump_binary_order(tree.get(), NBT_LITTLE_ENDIAN));
    auto file = written(tree.get(), {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 9, true, 77});
    std::vector<uint8_t> expected = {9, 0, 0, 0, uint8_t(little.size()), 0, 0, 0};
    expected.insert(expected.end(), little.begin(), little.end());
    EXPECT_EQ(file, expected);
}

struct form_case {
    const char *what;
    nbt_form form;
};

// Index 6, the level.dat with version 10, is reused by the stream and node-limit tests, so
// reordering this table changes what they cover. The large version checks that all 32 bits of the
// header version survive.
const form_case form_cases[] = {
    {"big-endian", {NBT_CONTAINER_NONE, NBT_BIG_ENDIAN, false, 0, false, 0}},
    {"big-endian gzip", {NBT_CONTAINER_GZIP, NBT_BIG_ENDIAN, false, 0, false, 0}},
    {"big-endian zlib", {NBT_CONTAINER_ZLIB, NBT_BIG_ENDIAN, false, 0, false, 0}},
    {"little-endian", {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, false, 0, false, 0}},
    {"little-endian gzip", {NBT_CONTAINER_GZIP, NBT_LITTLE_ENDIAN, false, 0, false, 0}},
    {"little-endian zlib", {NBT_CONTAINER_ZLIB, NBT_LITTLE_ENDIAN, false, 0, false, 0}},
    {"level.dat 10", {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 10, false, 0}},
    {"level.dat 8", {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 8, false, 0}},
    {"level.dat 0", {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 0, false, 0}},
    {"level.dat of a large version", {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 0xfedcba98, false, 0}},
    {"level.dat gzip", {NBT_CONTAINER_GZIP, NBT_LITTLE_ENDIAN, true, 3, false, 0}},
    {"header before big-endian", {NBT_CONTAINER_NONE, NBT_BIG_ENDIAN, true, 10, false, 0}},
};

// Each field is compared on its own, so a failure names the field that differs.
void expect_form(const nbt_form &found, const nbt_form &want, const char *what)
{
    EXPECT_EQ(found.container, want.container) << what;
    EXPECT_EQ(found.byte_order, want.byte_order) << what;
    EXPECT_EQ(found.has_header, want.has_header) << what;
    EXPECT_EQ(found.header_version, want.header_version) << what;
    EXPECT_EQ(found.ambiguous, want.ambiguous) << what;
    EXPECT_EQ(found.trailing, want.trailing) << what;
}

// These values are ones no detection gives, including out-of-range enumerations. A field the
// loader leaves unset therefore shows as a mismatch, and the failure test can see has_header and
// trailing reset.
nbt_form garbage_form() { return {nbt_container(-3), nbt_byte_order(-3), true, 99, true, 99}; }

// Detection must recover every field of the form, because writing the tree back with the found
// form must give the same bytes as the file.
TEST(DetectForm, EveryFormIsFoundAndWrittenBackAsItWas)
{
    tb::tree_ptr tree = level_tree();
    for (const auto &c : form_cases) {
        auto file = written(tree.get(), c.form);
        ASSERT_FALSE(file.empty()) << c.what;
        nbt_form found = garbage_form();
        tb::tree_ptr back(nbt_parse_compressed_form(file.data(), file.size(), NBT_ANY_ENDIAN, nullptr, &found));
        ASSERT_NE(back, nullptr) << c.what << ": " << nbt_error_to_string(nbt_status(errno));
        EXPECT_EQ(errno, STATUS_OK);
        EXPECT_TRUE(nbt_eq(back.get(), tree.get())) << c.what;
        expect_form(found, c.form, c.what);
        EXPECT_EQ(written(back.get(), found), file) << c.what;
    }
}

TEST(DetectForm, ThroughAStream)
{
    tb::tree_ptr tree = level_tree();
    auto file = written(tree.get(), form_cases[6].form);
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fwrite(file.data(), 1, file.size(), fp), file.size());
    // The stream is rewound so that reading starts at the header, not at the end left by fwrite.
    rewind(fp);
    nbt_form found = garbage_form();
    tb::tree_ptr back(nbt_parse_file_form(fp, NBT_ANY_ENDIAN, nullptr, &found));
    fclose(fp);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(nbt_eq(back.get(), tree.get()));
    expect_form(found, form_cases[6].form, "stream");
}

// Inputs whose reading is decided by the rule rather than by the writer.
struct rule_case {
    const char *what;
    std::string bytes;
    nbt_byte_order order; // asked for
    nbt_form form;        // found
    const char *snbt;     // the tree read
};

// The case "03 0000 00000001" reads as 1 big-endian and as 0x01000000 = 16777216 little-endian.
// Both read whole, so with any order it is marked ambiguous and big-endian wins. In the first
// header case, the length 0x0c = 12 matches the 12 bytes that follow. With 0x0f = 15 there is no
// header, and the big-endian empty compound leaves 20 - 4 = 16 bytes trailing. In the last case,
// the little-endian name length is 0x1d = 29 and the string after it is empty. Big-endian, the
// length would be 0x1d00 = 7424, which runs past the end.
const rule_case rule_cases[] = {
    {"empty compound reads both ways", "0a 0000 00", NBT_ANY_ENDIAN,
     {NBT_CONTAINER_NONE, NBT_BIG_ENDIAN, false, 0, true, 0}, "{}"},
    {"an int reads both ways, big-endian first", "03 0000 00000001", NBT_ANY_ENDIAN,
     {NBT_CONTAINER_NONE, NBT_BIG_ENDIAN, false, 0, true, 0}, "1"},
    {"little-endian asked for", "03 0000 00000001", NBT_LITTLE_ENDIAN,
     {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, false, 0, false, 0}, "16777216"},
    {"only little-endian reads whole", "08 0100 61 0300 787978", NBT_ANY_ENDIAN,
     {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, false, 0, false, 0}, "\"xyx\""},
    {"bytes after a big-endian tree", "01 0000 05 ffff", NBT_ANY_ENDIAN,
     {NBT_CONTAINER_NONE, NBT_BIG_ENDIAN, false, 0, false, 2}, "5b"},
    {"big-endian asked for, bytes after", "03 0000 00000001 02", NBT_BIG_ENDIAN,
     {NBT_CONTAINER_NONE, NBT_BIG_ENDIAN, false, 0, false, 1}, "1"},
    // Read big-endian, its first four bytes are an empty compound named "",
    // followed by the rest: the header rule goes first.
    {"level.dat that also begins like a big-endian tree", "0a000000 0c000000 0a 0000 03 0100 78 07000000 00",
     NBT_ANY_ENDIAN, {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 10, false, 0}, "{x:7}"},
    // After the header, an empty compound named "" reads whole both ways.
    {"level.dat that reads whole both ways", "0a000000 04000000 0a 0000 00", NBT_ANY_ENDIAN,
     {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 10, true, 0}, "{}"},
    {"level.dat of a root int that reads whole both ways", "08000000 07000000 03 0000 01000000", NBT_ANY_ENDIAN,
     {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 8, true, 0}, "1"},
    {"level.dat read big-endian as asked", "08000000 07000000 03 0000 01000000", NBT_BIG_ENDIAN,
     {NBT_CONTAINER_NONE, NBT_BIG_ENDIAN, true, 8, false, 0}, "16777216"},
    {"header length that does not fit is no header", "0a000000 0f000000 0a 0000 03 0100 78 07000000 00",
     NBT_ANY_ENDIAN, {NBT_CONTAINER_NONE, NBT_BIG_ENDIAN, false, 0, false, 16}, "{}"},
    {"little-endian root string whose first bytes are a zlib header", "08 1d00 6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e6e 0000",
     NBT_ANY_ENDIAN, {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, false, 0, false, 0}, "\"\""},
};

// The SNBT text shows which order was used, because the same bytes give different numbers in the
// two orders.
TEST(DetectForm, TheRuleDecides)
{
    for (const auto &c : rule_cases) {
        auto bin = tb::hex(c.bytes);
        nbt_form found = garbage_form();
        tb::tree_ptr tree(nbt_parse_compressed_form(bin.data(), bin.size(), c.order, nullptr, &found));
        ASSERT_NE(tree, nullptr) << c.what << ": " << nbt_error_to_string(nbt_status(errno));
        expect_form(found, c.form, c.what);
        char *snbt = nbt_dump_snbt(tree.get(), 0);
        EXPECT_STREQ(snbt, c.snbt) << c.what;
        free(snbt);
    }
}

struct failure_case {
    const char *what;
    std::string bytes;
    nbt_byte_order order;
    nbt_status status;
};

// Empty input and text fail as containers, with STATUS_ZLIB, while bytes that look like NBT fail
// as corrupt. In "0a 0005 61", the name length is 5 or 0x0500 = 1280, and both run past the end.
// The header case has a length of 3 that fits the 3 bytes after it, but the compound name overruns
// in both orders. A stream that inflates without error but holds no NBT is corrupt, not a zlib
// failure.
const failure_case failure_cases[] = {
    {"text", "68656c6c6f", NBT_ANY_ENDIAN, STATUS_ZLIB},
    {"empty", "", NBT_ANY_ENDIAN, STATUS_ZLIB},
    {"tag type, then neither order", "0a 0005 61", NBT_ANY_ENDIAN, STATUS_CORRUPT},
    {"header that fits, tree in neither order", "0d000000 03000000 0a 0500", NBT_ANY_ENDIAN, STATUS_CORRUPT},
    {"little-endian data read as big-endian", "08 0100 61 0300 787978", NBT_BIG_ENDIAN, STATUS_CORRUPT},
    {"unknown order", "0a 0000 00", nbt_byte_order(3), STATUS_CORRUPT},
    {"damaged gzip", "1f8b 0800 0000", NBT_ANY_ENDIAN, STATUS_ZLIB},
    {"sound zlib stream of text", "789ccb48cdc9c90700062c0215", NBT_ANY_ENDIAN, STATUS_CORRUPT},
};

// Even when the load fails, the found form must have its header flag and trailing count cleared
// from the garbage values.
TEST(DetectForm, WhatIsNeitherIsRefused)
{
    for (const auto &c : failure_cases) {
        auto bin = tb::hex(c.bytes);
        nbt_form found = garbage_form();
        EXPECT_EQ(nbt_parse_compressed_form(bin.data(), bin.size(), c.order, nullptr, &found), nullptr) << c.what;
        EXPECT_EQ(errno, c.status) << c.what;
        EXPECT_FALSE(found.has_header) << c.what;
        EXPECT_EQ(found.trailing, 0u) << c.what;
    }
}

// The level tree has four nodes, more than the limit of two. The limit must come through detection
// as STATUS_LIMIT and not turn into a corrupt status. A null form pointer is accepted.
TEST(DetectForm, NodeLimitGivesLimit)
{
    tb::tree_ptr tree = level_tree();
    auto file = written(tree.get(), form_cases[6].form);
    nbt_limits two = {0, 2};
    EXPECT_EQ(nbt_parse_compressed_form(file.data(), file.size(), NBT_ANY_ENDIAN, &two, nullptr), nullptr);
    EXPECT_EQ(errno, STATUS_LIMIT);
}

// Container 9 and NBT_ANY_ENDIAN cannot be written, and both are refused as corrupt. A null tree
// or a null form only gives null data; errno is not checked for those two calls.
TEST(DumpForm, RefusesWhatItCannotWrite)
{
    tb::tree_ptr tree = level_tree();
    nbt_form form = {nbt_container(9), NBT_BIG_ENDIAN, false, 0, false, 0};
    EXPECT_EQ(nbt_dump_form(tree.get(), &form).data, nullptr);
    EXPECT_EQ(errno, STATUS_CORRUPT);
    form = {NBT_CONTAINER_NONE, NBT_ANY_ENDIAN, false, 0, false, 0};
    EXPECT_EQ(nbt_dump_form(tree.get(), &form).data, nullptr);
    EXPECT_EQ(errno, STATUS_CORRUPT);
    EXPECT_EQ(nbt_dump_form(nullptr, &form).data, nullptr);
    EXPECT_EQ(nbt_dump_form(tree.get(), nullptr).data, nullptr);
}

} // namespace
