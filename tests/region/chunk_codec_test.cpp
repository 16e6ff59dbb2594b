// The chunk forms of region files: each writable form round-trips a tree,
// the forms that cannot be decoded say why, and external chunks are named
// by their region's position.
#include <gtest/gtest.h>

#include "chunk_codec.h"
#include "external_chunks.h"
#include "region_builder.h"
#include "tree_builder.h"

namespace {

// One writable codec as the round trip needs it: the codec, the byte that selects it when
// decoding, its name, and the leading bytes its encoder must produce.
struct form_case {
    const char *name;
    region::codec codec;
    uint8_t byte;
    std::vector<uint8_t> magic; // the first bytes of the stored form
};

// gtest calls this to print a parameter, so a failure shows the form's name instead of the
// struct's raw bytes.
void PrintTo(const form_case &c, std::ostream *os) { *os << c.name; }

const form_case form_cases[] = {
    {"gzip", region::codec::gzip, 1, {0x1f, 0x8b}},
    {"zlib", region::codec::zlib, 2, {0x78}},
    {"none", region::codec::none, 3, {0x0a, 0x00, 0x01, 'r'}},
    {"lz4", region::codec::lz4, 4, {'L', 'Z', '4', 'B', 'l', 'o', 'c', 'k'}},
};

class ChunkForm : public testing::TestWithParam<form_case> {};

TEST_P(ChunkForm, RoundTripsATree)
{
    const auto &c = GetParam();
    // The 200000-byte array makes the tree far larger than the 1000 limit used below, so every
    // compressed form has to inflate past that limit.
    tb::tree_ptr tree(tb::compound("r", {tb::i32("v", 1), tb::bytes("b", std::vector<uint8_t>(200000, 7))}));
    std::vector<unsigned char> stored;
    ASSERT_EQ(region::encode_chunk(tree.get(), c.codec, stored), STATUS_OK);
    EXPECT_EQ(region::codec_of(c.byte), c.codec);
    // Setting the external flag must not change which codec a byte selects.
    EXPECT_EQ(region::codec_of(uint8_t(c.byte | region::external_flag)), c.codec);
    EXPECT_EQ(region::compression_byte(c.codec), c.byte);
    EXPECT_EQ(region::codec_name(c.codec), std::string(c.name));
    // Checked first so that std::equal below never reads past the end of stored.
    ASSERT_GE(stored.size(), c.magic.size());
    EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), stored.begin()));
    region::decoded d = region::decode_chunk(c.byte, stored.data(), stored.size(), nullptr);
    ASSERT_TRUE(d.tree) << d.reason;
    tb::tree_ptr back(d.tree);
    EXPECT_TRUE(nbt_eq(back.get(), tree.get()));
    // Inflating past a limit fails as a limit, in every compressed form;
    // uncompressed data inflate nothing.
    nbt_limits small{1000, 0};
    region::decoded limited = region::decode_chunk(c.byte, stored.data(), stored.size(), &small);
    // Takes ownership of whatever tree the limited decode returned, so the uncompressed case,
    // which does return one, frees it.
    tb::tree_ptr held(limited.tree);
    EXPECT_EQ(limited.tree != nullptr, c.codec == region::codec::none);
    EXPECT_EQ(limited.status, c.codec == region::codec::none ? STATUS_OK : STATUS_LIMIT) << limited.reason;
}

INSTANTIATE_TEST_SUITE_P(Forms, ChunkForm, testing::ValuesIn(form_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Each codec of the table, as the readers and the command lines see it.
struct table_case {
    region::codec codec;
    const char *name;
    int byte; // -1: none of its own
    // Of the writable codecs, lz4 is the only one marked region-only in this table.
    bool writable, region_only;
};

void PrintTo(const table_case &c, std::ostream *os) { *os << c.name; }

const table_case table_cases[] = {
    {region::codec::gzip, "gzip", 1, true, false},    {region::codec::zlib, "zlib", 2, true, false},
    {region::codec::none, "none", 3, true, false},    {region::codec::lz4, "lz4", 4, true, true},
    {region::codec::custom, "custom", 127, false, false}, {region::codec::unknown, "unknown", -1, false, false},
};

class CodecTable : public testing::TestWithParam<table_case> {};

TEST_P(CodecTable, NamesAndBytesRoundTrip)
{
    const auto &c = GetParam();
    const region::codec_entry &e = region::entry_of(c.codec);
    EXPECT_EQ(e.id, c.codec);
    EXPECT_STREQ(e.name, c.name);
    EXPECT_EQ(e.writable(), c.writable);
    EXPECT_EQ(e.region_only, c.region_only);
    // A name is accepted only for a writable codec, so custom and unknown give nullopt even though
    // they have names.
    EXPECT_EQ(region::writable_codec(c.name), c.writable ? std::optional(c.codec) : std::nullopt);
    if (c.byte >= 0) {
        EXPECT_EQ(region::codec_of(uint8_t(c.byte)), c.codec);
        EXPECT_EQ(region::codec_of(uint8_t(c.byte | region::external_flag)), c.codec);
        // A custom byte names a codec yet cannot be decoded; every other named byte can.
        EXPECT_EQ(region::decodable(uint8_t(c.byte)), c.codec != region::codec::custom);
    }
    // A form nothing writes is refused, not written as another.
    tb::tree_ptr tree(tb::compound("", {tb::i32("x", 1)}));
    // Only encode_chunk's status is checked here, not what it leaves in out.
    std::vector<unsigned char> out{9};
    EXPECT_EQ(region::encode_chunk(tree.get(), c.codec, out) == STATUS_OK, c.writable);
}

INSTANTIATE_TEST_SUITE_P(Table, CodecTable, testing::ValuesIn(table_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every byte that names no codec of the table is unknown, and no name but
// those of writable codecs is taken.
TEST(CodecTable, OtherBytesAndNamesAreUnknown)
{
    for (unsigned byte = 0; byte < 256; byte++) {
        // Only the low seven bits choose the codec: byte 131 has the same low bits as 3, so it
        // counts as named.
        unsigned own = byte & 0x7f;
        bool named = (own >= 1 && own <= 4) || own == 127;
        EXPECT_EQ(region::codec_of(uint8_t(byte)) == region::codec::unknown, !named) << byte;
    }
    // The table has exactly as many entries as table_cases, so no codec goes untested.
    EXPECT_EQ(region::codec_table().size(), std::size(table_cases));
    // Names are matched exactly: other case, a prefix, trailing space or an unlisted name are all
    // refused.
    for (const char *name : {"", "GZIP", "lz", "gzip ", "lzma"})
        EXPECT_EQ(region::writable_codec(name), std::nullopt) << name;
}

struct undecodable_case {
    const char *name;
    uint8_t byte;
    std::vector<uint8_t> data;
    const char *reason;
};

void PrintTo(const undecodable_case &c, std::ostream *os) { *os << c.name; }

// The reason names the custom codec only when its name can be read; a name cut short or empty data
// gives the bare "custom compression". Byte 255 has the same low seven bits as 127.
const undecodable_case undecodable_cases[] = {
    {"custom_named", 127, rb::custom("acme:squash", {1, 2}), "custom compression 'acme:squash'"},
    {"custom_external", 255, rb::custom("a:b"), "custom compression 'a:b'"},
    {"custom_name_cut", 127, {0, 5, 'a', 'b'}, "custom compression"},
    {"custom_empty", 127, {}, "custom compression"},
    {"unknown_zero", 0, {1, 2, 3}, "unknown compression type 0"},
    {"unknown_high", 126, {}, "unknown compression type 126"},
    {"none_not_nbt", 3, {0x0a, 0x00}, "NBT tree is corrupt."},
    {"lz4_not_a_stream", 4, {1, 2, 3}, "corrupt LZ4 block stream"},
};

class Undecodable : public testing::TestWithParam<undecodable_case> {};

TEST_P(Undecodable, SaysWhy)
{
    const auto &c = GetParam();
    region::decoded d = region::decode_chunk(c.byte, c.data.data(), c.data.size(), nullptr);
    // A failed decode returns no tree, so nothing here needs freeing.
    EXPECT_EQ(d.tree, nullptr);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_NE(d.status, STATUS_OK);
}

INSTANTIATE_TEST_SUITE_P(Forms, Undecodable, testing::ValuesIn(undecodable_cases),
                         [](const auto &info) { return std::string(info.param.name); });

struct name_case {
    const char *path;
    bool placed;
    const char *chunk_33_file; // of chunk 33 (1,1)
};

void PrintTo(const name_case &c, std::ostream *os) { *os << '"' << c.path << '"'; }

// Chunk 33 lies at (1,1) in its region, since 33 = 1 + 32 * 1. In r.-1.2 its file is named by -1 *
// 32 + 1 = -31 and 2 * 32 + 1 = 65. Any other shape gets no position: a sign, an empty, missing or
// extra part, another extension, a trailing slash, or a number too large.
const name_case name_cases[] = {
    {"r.0.0.mca", true, "c.1.1.mcc"},
    {"/w/region/r.-1.2.mca", true, "/w/region/c.-31.65.mcc"},
    {"dir/r.-20.-3.mca", true, "dir/c.-639.-95.mcc"},
    {"r.1.mca", false, ""},
    {"r.a.b.mca", false, ""},
    {"r.+1.2.mca", false, ""},
    {"r.1.2.mcr", false, ""},
    {"r..1.mca", false, ""},
    {"r.1.2.3.mca", false, ""},
    {"x/r.1.2.mca/", false, ""},
    {"r.99999999999999999999.0.mca", false, ""},
    {"world.mca", false, ""},
};

class RegionName : public testing::TestWithParam<name_case> {};

TEST_P(RegionName, PlacesExternalChunks)
{
    const auto &c = GetParam();
    // position_of gates the test: external_path is called only for a path it placed.
    auto at = region::position_of(c.path);
    ASSERT_EQ(at.has_value(), c.placed);
    if (at) {
        EXPECT_EQ(region::external_path(c.path, *at, 33), c.chunk_33_file);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, RegionName, testing::ValuesIn(name_cases));

} // namespace
