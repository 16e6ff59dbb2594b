// The LZ4 block stream of region chunks: round trips, streams laid out block
// by block here (with liblz4 and libxxhash directly, as another writer of
// the format would), damaged streams, and real chunks recompressed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include <lz4.h>
#include <xxhash.h>

#include "lz4_blocks.h"
#include "raw_compress.h"
#include "region_builder.h"
#include "region_table.h"
#include "tree_builder.h"

namespace fs = std::filesystem;
using region::lz4_error;

namespace {

using bytes = std::vector<unsigned char>;

// The head of each block is eight bytes "LZ4Block", one token byte and three little-endian 32-bit
// fields, as stream() writes them: 8 + 1 + 12 = 21.
constexpr size_t head_size = 21;
// The largest block the encoder writes; the round trip cases show inputs split at this size.
constexpr size_t block_size = 65536;
constexpr uint64_t no_limit = UINT64_MAX;

// One block as it lies in the stream.
struct block {
    // 0x16 for a stored block and 0x20 | level for an LZ4-compressed one, as stored() and packed()
    // set it.
    uint8_t token;
    uint32_t compressed;
    uint32_t decompressed;
    uint32_t check;
    bytes data;
};

// Only the low 28 bits of the hash are kept; the checksum_unmasked case shows that the decoder
// compares this masked value, not the full hash.
uint32_t checksum(const bytes &raw) { return XXH32(raw.data(), raw.size(), 0x9747B28C) & 0x0FFFFFFF; }

// A stored block keeps the raw bytes, so its two lengths are equal.
block stored(const bytes &raw) { return {0x16, uint32_t(raw.size()), uint32_t(raw.size()), checksum(raw), raw}; }

block packed(const bytes &raw, uint8_t level = 6)
{
    // LZ4_compressBound is the worst-case output size, so compression cannot run out of room; the
    // buffer is then cut to the n bytes written.
    bytes data(size_t(LZ4_compressBound(int(raw.size()))));
    int n = LZ4_compress_default(reinterpret_cast<const char *>(raw.data()), reinterpret_cast<char *>(data.data()),
                                 int(raw.size()), int(data.size()));
    data.resize(size_t(n));
    return {uint8_t(0x20 | level), uint32_t(n), uint32_t(raw.size()), checksum(raw), data};
}

// The end block has no data, zero lengths and a zero checksum; the end_block_with_a_checksum case
// shows the decoder requires that zero.
block end_block() { return {0x16, 0, 0, 0, {}}; }

void put_le32(bytes &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Each block's head is followed directly by its data, with nothing between blocks.
bytes stream(const std::vector<block> &blocks)
{
    bytes out;
    for (const block &b : blocks) {
        for (char c : std::string_view("LZ4Block"))
            out.push_back(uint8_t(c));
        out.push_back(b.token);
        put_le32(out, b.compressed);
        put_le32(out, b.decompressed);
        put_le32(out, b.check);
        out.insert(out.end(), b.data.begin(), b.data.end());
    }
    return out;
}

// Text that LZ4 compresses well, and bytes it cannot compress.
bytes text(size_t n)
{
    static const std::string_view words = "Level.Sections[3].BlockStates palette minecraft:stone ";
    bytes out(n);
    for (size_t i = 0; i < n; i++)
        out[i] = uint8_t(words[i % words.size()] + (i / 4093) % 3);
    return out;
}

bytes noise(size_t n, unsigned seed)
{
    // A fixed seed makes the noise, and so the expected tokens, the same on every run.
    std::mt19937 rng(seed);
    bytes out(n);
    for (auto &b : out)
        b = uint8_t(rng());
    return out;
}

bytes join(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct decoded {
    lz4_error error;
    bytes out;
};

decoded decode(const bytes &in, uint64_t limit = no_limit)
{
    // Copied to a block of its own size, so that AddressSanitizer catches a
    // read past the end of the input.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[std::max<size_t>(in.size(), 1)]);
    std::copy(in.begin(), in.end(), exact.get());
    decoded d{lz4_error::none, {0xee, 0xee}}; // a leftover the decoder must clear
    // The length passed is in.size(), not the buffer's, since an empty input still gets a one-byte
    // buffer.
    d.error = region::lz4_blocks_decode(exact.get(), in.size(), d.out, limit);
    return d;
}

// The tokens of the blocks of a well-formed stream, end block included.
std::vector<uint8_t> tokens(const bytes &s)
{
    std::vector<uint8_t> out;
    // Walks from head to head, skipping each block's data by the compressed length in bytes 9 to
    // 12. A block with 40 compressed bytes moves pos on by 61. The walk stops when fewer than
    // head_size bytes remain.
    for (size_t pos = 0; pos + head_size <= s.size();) {
        out.push_back(s[pos + 8]);
        pos += head_size + (s[pos + 9] | s[pos + 10] << 8 | s[pos + 11] << 16 | size_t(s[pos + 12]) << 24);
    }
    return out;
}

struct round_trip_case {
    const char *name;
    bytes data;
    std::vector<uint8_t> tokens; // of the encoded stream
};

void PrintTo(const round_trip_case &c, std::ostream *os) { *os << c.name; }

class Lz4RoundTrip : public testing::TestWithParam<round_trip_case> {};

TEST_P(Lz4RoundTrip, EncodesBlockByBlockAndDecodesBack)
{
    const auto &c = GetParam();
    bytes s = region::lz4_blocks_encode(c.data.data(), c.data.size());
    EXPECT_EQ(tokens(s), c.tokens);
    decoded d = decode(s);
    ASSERT_EQ(d.error, lz4_error::none);
    EXPECT_TRUE(d.out == c.data);
}

// The tokens show how the data was split. 65537 bytes of text is one packed 65536-byte block, one
// stored byte and the end block. A single byte or noise does not shrink, so it is stored.
const std::vector<round_trip_case> round_trips = {
    {"empty", {}, {0x16}},
    {"one_byte", {42}, {0x16, 0x16}},
    {"short_text", text(1000), {0x26, 0x16}},
    {"exactly_one_block", text(block_size), {0x26, 0x16}},
    {"one_block_and_a_byte", text(block_size + 1), {0x26, 0x16, 0x16}},
    {"four_blocks", text(3 * block_size + 5000), {0x26, 0x26, 0x26, 0x26, 0x16}},
    {"noise_stored_raw", noise(2 * block_size + 3, 1), {0x16, 0x16, 0x16, 0x16}},
    {"text_noise_text", join({text(block_size), noise(block_size, 2), text(100)}), {0x26, 0x16, 0x26, 0x16}},
};

INSTANTIATE_TEST_SUITE_P(Sizes, Lz4RoundTrip, testing::ValuesIn(round_trips),
                         [](const auto &info) { return std::string(info.param.name); });

// The encoder lays out exactly what the format says, byte for byte.
TEST(Lz4Encode, MatchesTheFormatLaidOutByHand)
{
    bytes a = text(block_size), b = noise(block_size, 3), c = text(777);
    bytes all = join({a, b, c});
    // A 65536-byte text block is packed, noise of the same size is stored, the 777-byte tail is
    // packed, and the end block follows.
    EXPECT_TRUE(region::lz4_blocks_encode(all.data(), all.size()) ==
                stream({packed(a), stored(b), packed(c), end_block()}));
    EXPECT_TRUE(region::lz4_blocks_encode(nullptr, 0) == stream({end_block()}));
}

// Other writers may choose other block sizes; the token's level says which.
TEST(Lz4Decode, ReadsBlocksOfEverySizeTheirLevelAllows)
{
    bytes big = text(4 * block_size), small = noise(10, 4);
    // packed(big, 8) is one block of 262144 bytes, four times the encoder's block size, accepted
    // because its token carries level 8. packed(small, 0) shows that a level-0 token is accepted
    // even on data that did not shrink.
    decoded d = decode(stream({packed(big, 8), stored(small), packed(small, 0), end_block()}));
    ASSERT_EQ(d.error, lz4_error::none);
    EXPECT_TRUE(d.out == join({big, small, small}));
}

TEST(Lz4Decode, StopsAtTheLimit)
{
    bytes data = text(3 * block_size);
    bytes s = region::lz4_blocks_encode(data.data(), data.size());
    // The limit is inclusive: exactly data.size() bytes pass and one fewer fails. With limit 0 the
    // empty stream still decodes, since its end block produces nothing.
    EXPECT_EQ(decode(s, data.size()).error, lz4_error::none);
    EXPECT_EQ(decode(s, data.size() - 1).error, lz4_error::limit);
    EXPECT_EQ(decode(s, 0).error, lz4_error::limit);
    bytes empty = region::lz4_blocks_encode(nullptr, 0);
    decoded d = decode(empty, 0);
    EXPECT_EQ(d.error, lz4_error::none);
    EXPECT_TRUE(d.out.empty());
}

struct damage_case {
    const char *name;
    bytes stream;
    lz4_error expected;
};

void PrintTo(const damage_case &c, std::ostream *os) { *os << c.name; }

class Lz4Damage : public testing::TestWithParam<damage_case> {};

TEST_P(Lz4Damage, IsRefused)
{
    EXPECT_EQ(decode(GetParam().stream).error, GetParam().expected);
}

// A pointer to member lets one helper change any of the three 32-bit fields of a copy.
block with(block b, uint32_t block::*field, uint32_t value)
{
    b.*field = value;
    return b;
}

block with_token(block b, uint8_t token)
{
    b.token = token;
    return b;
}

// An LZ4 block of ten literals and one long match, its first literal
// changed: the token's literal count (10) leaves the literals right after it.
block literal_changed()
{
    bytes raw;
    for (int i = 0; i < 30; i++)
        raw.insert(raw.end(), {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'});
    block b = packed(raw);
    // Confirms that the token's high nibble is the literal count 10, so data[1] is the first
    // literal and not a length or offset.
    EXPECT_EQ(b.data.at(0) >> 4, 10);
    // Flipping a literal keeps the block valid LZ4 of the same length, so only the checksum can
    // catch the change.
    b.data.at(1) ^= 0x01;
    return b;
}

bytes cut(bytes s, size_t n)
{
    s.resize(s.size() - n);
    return s;
}

// Shared by the damage cases: a 3000-byte packed block, a 500-byte stored block and the end block.
const bytes t = text(3000);
const bytes n = noise(500, 5);
const block good = packed(t);
const bytes whole = stream({good, stored(n), end_block()});

// Every case that breaks the framing or the lengths reports corrupt. Only data that decompresses
// to its stated length but fails the checksum reports checksum. Cutting whole to 15 bytes stops
// inside the first head, and to 8 bytes leaves only the magic. Token 0x36 is neither stored() nor
// packed().
const std::vector<damage_case> damage = {
    {"nothing", {}, lz4_error::corrupt},
    {"no_end_block", stream({good, stored(n)}), lz4_error::corrupt},
    {"cut_in_the_end_block", cut(whole, 1), lz4_error::corrupt},
    {"cut_in_a_head", bytes(whole.begin(), whole.begin() + 15), lz4_error::corrupt},
    {"cut_in_a_block", cut(stream({good, stored(n)}), 1), lz4_error::corrupt},
    {"cut_after_the_magic", bytes(whole.begin(), whole.begin() + 8), lz4_error::corrupt},
    {"bad_magic", [] { bytes s = whole; s[3] = 'b'; return s; }(), lz4_error::corrupt},
    {"unknown_method", stream({with_token(good, 0x36), end_block()}), lz4_error::corrupt},
    {"compressed_length_past_the_input", stream({with(good, &block::compressed, 0xffffffff), end_block()}),
     lz4_error::corrupt},
    {"decompressed_length_above_the_block_size",
     stream({with(stored(n), &block::decompressed, block_size + 1), end_block()}), lz4_error::corrupt},
    {"above_the_largest_block_size", stream({with(with_token(good, 0x2f), &block::decompressed, 1u << 26), end_block()}),
     lz4_error::corrupt},
    {"decompressed_length_above_the_data", stream({with(good, &block::decompressed, 3001), end_block()}),
     lz4_error::corrupt},
    {"decompressed_length_below_the_data", stream({with(good, &block::decompressed, 2999), end_block()}),
     lz4_error::corrupt},
    {"data_but_decompressed_length_0", stream({with(good, &block::decompressed, 0), end_block()}),
     lz4_error::corrupt},
    {"stored_lengths_differ", stream({with(stored(n), &block::decompressed, 499), end_block()}), lz4_error::corrupt},
    {"end_block_with_a_checksum", stream({good, with(end_block(), &block::check, 1)}), lz4_error::corrupt},
    {"not_lz4_data", stream({{0x26, 40, 3000, checksum(t), noise(40, 6)}, end_block()}), lz4_error::corrupt},
    {"bad_checksum", stream({good, with(stored(n), &block::check, checksum(n) ^ 4), end_block()}),
     lz4_error::checksum},
    {"checksum_unmasked", stream({with(good, &block::check, XXH32(t.data(), t.size(), 0x9747B28C)), end_block()}),
     lz4_error::checksum},
    {"changed_literal", stream({literal_changed(), end_block()}), lz4_error::checksum},
    {"bytes_after_the_end_are_ignored", join({whole, noise(30, 7)}), lz4_error::none},
};

INSTANTIATE_TEST_SUITE_P(Streams, Lz4Damage, testing::ValuesIn(damage),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Lz4Decode, IgnoresBytesAfterTheEndBlock)
{
    // Two whole streams joined decode as the first alone: t then n.
    decoded d = decode(join({whole, whole}));
    ASSERT_EQ(d.error, lz4_error::none);
    EXPECT_TRUE(d.out == join({t, n}));
}

// Real chunks, inflated from zlib, go through LZ4 and back unchanged.
TEST(Lz4RealChunks, RecompressedAndBackEqual)
{
    std::vector<fs::path> regions;
    // Without region files in the BURL_SHARED_DATA directory the test is skipped, not failed.
    if (fs::is_directory(BURL_SHARED_DATA))
        for (const auto &e : fs::directory_iterator(BURL_SHARED_DATA))
            if (e.path().extension() == ".mca")
                regions.push_back(e.path());
    if (regions.empty())
        GTEST_SKIP() << "no region files in " << BURL_SHARED_DATA;
    // Sorted so that chunks are visited in the same order on every run, since directory_iterator
    // order is unspecified.
    std::sort(regions.begin(), regions.end());
    size_t chunks = 0, several_blocks = 0;
    for (const auto &f : regions) {
        bytes file = rb::read_file(f);
        ASSERT_GE(file.size(), region::header_size) << f;
        // Every seventh of the chunk_count slots is sampled; a slot whose state is not ok is
        // skipped.
        for (unsigned i = 0; i < region::chunk_count; i += 7) {
            auto c = region::inspect_chunk(file.data(), file.size(), i);
            if (c.state != region::chunk_state::ok)
                continue;
            std::string what = f.filename().string() + " chunk " + std::to_string(i);
            ASSERT_EQ(c.compression, region::compression_zlib) << what;
            // The first byte of the chunk data is its compression byte, so the zlib stream starts
            // after it and is one byte shorter than length.
            auto raw = rc::inflate(c.data + 1, size_t(c.length) - 1);
            ASSERT_TRUE(raw) << what;
            bytes s = region::lz4_blocks_encode(raw->data(), raw->size());
            decoded d = decode(s);
            ASSERT_EQ(d.error, lz4_error::none) << what;
            ASSERT_TRUE(d.out == *raw) << what;
            // Parsing both sides shows that the bytes still form the same NBT tree, not just equal
            // buffers.
            tb::tree_ptr before(nbt_parse(raw->data(), raw->size())), after(nbt_parse(d.out.data(), d.out.size()));
            ASSERT_TRUE(before && after) << what;
            EXPECT_TRUE(nbt_eq(before.get(), after.get())) << what;
            chunks++;
            // More than two tokens means at least two data blocks plus the end block.
            several_blocks += tokens(s).size() > 2;
        }
    }
    // At least 100 sampled chunks and at least one stream of several blocks must be seen, so a
    // nearly empty data set cannot pass quietly.
    EXPECT_GT(chunks, 100u);
    EXPECT_GT(several_blocks, 0u);
}

} // namespace
