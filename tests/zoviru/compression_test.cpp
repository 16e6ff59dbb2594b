// Loading and saving compressed data: the edge cases of the containers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "raw_compress.h"
#include "tree_builder.h"

namespace {

using tb::hex;

// Compresses raw bytes with zlib directly (gzip wrapper when gzip is set).
std::vector<uint8_t> deflate_raw(const std::vector<uint8_t> &in, bool gzip) { return rc::compress(in, gzip); }

// This is the compressed counterpart of tree building. It copies the dump into a vector and frees
// the buffer, and a refused dump gives an empty vector.
std::vector<uint8_t> packed(const nbt_node *tree, nbt_compression c)
{
    struct buffer b = nbt_dump_compressed(tree, c);
    std::vector<uint8_t> v(b.data, b.data + b.len);
    free(b.data);
    return v;
}

// A root byte array whose uncompressed form is exactly total bytes long.
nbt_node *tree_of_size(size_t total) { return tb::bytes("", std::vector<uint8_t>(total - 7, 0x5a)); }

struct load_case {
    const char *name;
    std::vector<uint8_t> input;
    nbt_status status;
};

// GoogleTest prints a parameter with this function, so a failing case shows its name and not its
// bytes.
void PrintTo(const load_case &c, std::ostream *os) { *os << c.name; }

std::vector<load_case> load_cases()
{
    auto empty_root = hex("0a 0000 00");
    auto gz = deflate_raw(empty_root, true);
    auto truncated = gz;
    // Dropping the last 6 bytes cuts into the 8-byte gzip trailer (CRC-32 and ISIZE), so inflation
    // fails with STATUS_ZLIB.
    truncated.resize(gz.size() - 6);
    auto trailing = gz;
    // The bytes after the member begin with the gzip magic but form no member, and the first
    // member must still load.
    for (uint8_t b : hex("1f8b 0000 dead beef"))
        trailing.push_back(b);
    auto bad_crc = gz;
    // The offset size - 8 is the first byte of the trailer's CRC-32, so one flipped bit gives a
    // checksum error.
    bad_crc[bad_crc.size() - 8] ^= 1;
    auto zl = deflate_raw(empty_root, false);
    auto zlib_trailing = zl;
    zlib_trailing.push_back(0x0a);
    // Two gzip members: the first one alone is read, as zlib reads it.
    auto second = deflate_raw(hex("0a 0001 78 00"), true);
    auto members = gz;
    members.insert(members.end(), second.begin(), second.end());
    // A header checksum (FHCRC) that does not match the header.
    auto header_crc = hex("1f8b 0802 00000000 00ff ffff");
    // This builds a 12-byte header: a 10-byte header with the FHCRC flag set, plus two CRC bytes
    // that cannot match. It is followed by the deflate data and trailer of gz from its offset 10.
    header_crc.insert(header_crc.end(), gz.begin() + 10, gz.end());
    // An ISIZE that understates the size: the output must grow past it.
    auto small_isize = packed(tb::tree_ptr(tree_of_size(100000)).get(), COMPRESSION_GZIP);
    // The appended gzip member ends the input, so the last four bytes give an ISIZE of 1. The
    // first member holds a 100000-byte tree.
    small_isize.insert(small_isize.end(), {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 0xff, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0});
    // A root string whose name length makes its first two bytes a zlib header.
    std::vector<uint8_t> string_root = hex("08 1d01");
    // The name length 0x1d01 = 7425, so the resize fills the name after the 3-byte prefix. After
    // it come a string length of 1 and one byte, for 7431 bytes in all.
    string_root.resize(3 + 0x1d01, 'n');
    for (uint8_t b : hex("0001 41"))
        string_root.push_back(b);
    // A single 0a byte is read as uncompressed NBT that ends too soon, so it is corrupt, while
    // empty input fails as a container.
    return {
        {"empty_input", {}, STATUS_ZLIB},
        {"one_byte", hex("0a"), STATUS_CORRUPT},
        {"uncompressed_nbt", empty_root, STATUS_OK},
        {"uncompressed_with_bytes_after", hex("0a 0000 00 ffff"), STATUS_OK},
        {"uncompressed_truncated", hex("0a 0000 01 0001"), STATUS_CORRUPT},
        {"uncompressed_root_string_like_zlib_header", string_root, STATUS_OK},
        {"plain_text", hex("68656c6c6f0a"), STATUS_ZLIB},
        {"zero_byte_then_text", hex("00 68656c6c6f0a"), STATUS_ZLIB},
        {"zlib_header_then_garbage", hex("789c ffffffff"), STATUS_ZLIB},
        {"zlib_bytes_after_stream", zlib_trailing, STATUS_OK},
        {"gzip_members", members, STATUS_OK},
        {"gzip_header_checksum_wrong", header_crc, STATUS_ZLIB},
        {"gzip_header_checksum_right", rc::gzip_with_header_crc(empty_root), STATUS_OK},
        {"gzip_trailer_understates_size", small_isize, STATUS_OK},
        {"gzip", gz, STATUS_OK},
        {"zlib", deflate_raw(empty_root, false), STATUS_OK},
        {"bytes_after_stream", trailing, STATUS_OK},
        {"truncated_stream", truncated, STATUS_ZLIB},
        {"checksum_error", bad_crc, STATUS_ZLIB},
        {"content_truncated_nbt", deflate_raw(hex("0a 0000 01 0001 78"), true), STATUS_CORRUPT},
        {"content_not_nbt", deflate_raw(hex("0d 0000"), false), STATUS_CORRUPT},
        {"uncompressed_4096", packed(tb::tree_ptr(tree_of_size(4096)).get(), COMPRESSION_GZIP), STATUS_OK},
        {"uncompressed_8192", packed(tb::tree_ptr(tree_of_size(8192)).get(), COMPRESSION_ZLIB), STATUS_OK},
    };
}

class Load : public testing::TestWithParam<load_case> {};

TEST_P(Load, FromMemoryAndStream)
{
    const auto &c = GetParam();
    // errno is set to 999 beforehand, so each check proves the call itself set errno.
    errno = 999;
    tb::tree_ptr tree(nbt_parse_compressed(c.input.data(), c.input.size()));
    EXPECT_EQ(errno, c.status);
    EXPECT_EQ(tree != nullptr, c.status == STATUS_OK);

    // Unpacked alone, into a buffer that must grow: damage to the content
    // shows only when the bytes are parsed.
    struct buffer b = {static_cast<unsigned char *>(malloc(1)), 55, 1};
    // b starts as a one-byte block with a length of 55. The unpacker must grow the block and
    // replace the length, and the length must be 0 after a container failure.
    errno = 999;
    // Only container failures show here. Damaged content unpacks without error and is reported
    // later, by parsing the unpacked bytes.
    EXPECT_EQ(nbt_uncompress_into(c.input.data(), c.input.size(), nullptr, &b),
              c.status == STATUS_ZLIB ? STATUS_ZLIB : STATUS_OK);
    // The unpacker returns its status and leaves errno as the caller set it.
    EXPECT_EQ(errno, 999);
    if (c.status != STATUS_ZLIB) {
        tb::tree_ptr unpacked(nbt_parse(b.data, b.len));
        EXPECT_EQ(errno, c.status);
        if (tree && unpacked) {
            EXPECT_TRUE(nbt_eq(tree.get(), unpacked.get()));
        }
    } else {
        EXPECT_EQ(b.len, 0u);
    }
    // The block stays the caller's to free, whether unpacking succeeded or failed.
    free(b.data);

    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    // Empty input writes nothing, so the stream case sees an empty file too.
    if (!c.input.empty())
        fwrite(c.input.data(), 1, c.input.size(), fp);
    rewind(fp);
    errno = 999;
    tb::tree_ptr from_stream(nbt_parse_file(fp));
    EXPECT_EQ(errno, c.status);
    if (tree && from_stream) {
        EXPECT_EQ(tb::binary(tree.get()), tb::binary(from_stream.get()));
    }
    fclose(fp);
}

INSTANTIATE_TEST_SUITE_P(Table, Load, testing::ValuesIn(load_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The two members name their compounds "a" and "b", so the name of the tree shows which member was
// read.
TEST(Load, FirstGzipMemberAlone)
{
    auto first = deflate_raw(hex("0a 0001 61 00"), true);
    auto second = deflate_raw(hex("0a 0001 62 00"), true);
    first.insert(first.end(), second.begin(), second.end());
    tb::tree_ptr tree(nbt_parse_compressed(first.data(), first.size()));
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(tree->name, "a");
}

TEST(Load, UncompressedFileFromPath)
{
    tb::tree_ptr tree(tb::compound("level", {tb::i32("x", 5), tb::str("s", "text")}));
    auto bin = tb::binary(tree.get());
    // The process id in the name keeps runs in parallel processes from sharing one file.
    auto path = std::filesystem::temp_directory_path() / ("zoviru_raw_" + std::to_string(getpid()));
    FILE *fp = fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(bin.data(), 1, bin.size(), fp);
    fclose(fp);
    errno = 999;
    tb::tree_ptr back(nbt_parse_path(path.c_str()));
    EXPECT_EQ(errno, STATUS_OK);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(tb::binary(back.get()), bin);
    std::filesystem::remove(path);
}

// A stream positioned inside a file is read from there to the end.
TEST(Load, StreamFromItsPosition)
{
    // The 70000-byte tree is written after four bytes of junk. Seeking to 4 makes the read start
    // at the gzip data, not at the start of the file.
    tb::tree_ptr tree(tree_of_size(70000));
    auto gz = packed(tree.get(), COMPRESSION_GZIP);
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fwrite("junk", 1, 4, fp);
    fwrite(gz.data(), 1, gz.size(), fp);
    fseek(fp, 4, SEEK_SET);
    tb::tree_ptr back(nbt_parse_file(fp));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(tb::binary(back.get()), tb::binary(tree.get()));
    fclose(fp);
}

TEST(Load, ExactStepSizesKeepTheirContent)
{
    // A root byte array has a 7-byte head (type, name length, count), so 4095 holds 4088 payload
    // bytes. These sizes sit on and around 4096 and 8192.
    for (size_t size : {4095, 4096, 4097, 8192}) {
        tb::tree_ptr tree(tree_of_size(size));
        auto bytes = packed(tree.get(), COMPRESSION_GZIP);
        tb::tree_ptr back(nbt_parse_compressed(bytes.data(), bytes.size()));
        ASSERT_NE(back, nullptr) << size;
        EXPECT_EQ(tb::binary(back.get()).size(), size);
    }
}

// Loads inflate into a buffer kept from the previous load: a stream whose
// bytes are a cut-off copy of the previous load's must still end where its
// own bytes end.
TEST(Load, KeptBufferHoldsOnlyTheCurrentStream)
{
    // The whole tree is 3 + 20006 + 8 + 1 = 20018 bytes. Cutting 8 leaves the int tag's type byte
    // but removes the rest of it and the end tag, so the cut stream must fail as corrupt even
    // where a longer buffer held the rest.
    tb::tree_ptr whole(tb::compound("", {tb::str("a", std::string(20000, 'x')), tb::i32("b", 7)}));
    auto bin = tb::binary(whole.get());
    for (bool gzip : {true, false}) {
        auto full = deflate_raw(bin, gzip);
        tb::tree_ptr first(nbt_parse_compressed(full.data(), full.size()));
        ASSERT_NE(first, nullptr);
        auto cut = deflate_raw(std::vector<uint8_t>(bin.begin(), bin.end() - 8), gzip);
        errno = 999;
        EXPECT_EQ(nbt_parse_compressed(cut.data(), cut.size()), nullptr) << gzip;
        EXPECT_EQ(errno, STATUS_CORRUPT) << gzip;
        // Loading the full stream again shows that the failed load left nothing that breaks the
        // next one.
        tb::tree_ptr again(nbt_parse_compressed(full.data(), full.size()));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(tb::binary(again.get()), bin);
    }
}

// Threads load and save at the same time (burlfs serves requests from
// several); each gets its own tree and its own bytes back.
TEST(Load, ConcurrentLoadsAndSavesKeepTheirOwnData)
{
    constexpr int threads = 4;
    std::vector<std::vector<uint8_t>> expected(threads);
    std::vector<tb::tree_ptr> trees;
    for (int t = 0; t < threads; t++) {
        std::mt19937 rng(100 + t);
        // The padding is t × 30000 bytes, from 0 to 90000, so each thread's output has a different
        // size.
        trees.emplace_back(tb::compound("", {tb::random_tree(rng, 5), tb::bytes("pad", std::vector<uint8_t>(
                                                                              size_t(t) * 30000, uint8_t(t)))}));
        expected[t] = tb::binary(trees.back().get());
    }
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 100; i++) {
                // Even passes use zlib and odd passes use gzip.
                auto c = i % 2 ? COMPRESSION_GZIP : COMPRESSION_ZLIB;
                auto bytes = packed(trees[t].get(), c);
                tb::tree_ptr back(nbt_parse_compressed(bytes.data(), bytes.size()));
                // Mismatches are counted in each thread's own slot and checked only after all
                // threads have joined.
                if (!back || tb::binary(back.get()) != expected[t])
                    mismatches[t]++;
            }
        });
    for (auto &w : workers)
        w.join();
    EXPECT_EQ(mismatches, std::vector<int>(threads, 0));
}

TEST(Load, MissingPathIsIoError)
{
    errno = 0;
    EXPECT_EQ(nbt_parse_path("/nonexistent/dir/file.nbt"), nullptr);
    EXPECT_EQ(errno, STATUS_IO);
}

TEST(Load, StreamReadErrorIsIoError)
{
    auto path = std::filesystem::temp_directory_path() / ("zoviru_wo_" + std::to_string(getpid()));
    // The stream is opened for writing only, so the parse's read fails and must report STATUS_IO.
    FILE *fp = fopen(path.c_str(), "wb"); // reading from it fails
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(nbt_parse_file(fp), nullptr);
    EXPECT_EQ(errno, STATUS_IO);
    fclose(fp);
    std::filesystem::remove(path);
}

TEST(Save, AnyNonZeroCompressionIsZlib)
{
    tb::tree_ptr tree(tb::compound("level"));
    // An out-of-range compression value must give bytes identical to COMPRESSION_ZLIB, starting
    // with the usual 0x78 zlib byte.
    auto z = packed(tree.get(), nbt_compression(7));
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z, packed(tree.get(), COMPRESSION_ZLIB));
    uLongf len = 64;
    std::vector<uint8_t> raw(len);
    ASSERT_EQ(uncompress(raw.data(), &len, z.data(), z.size()), Z_OK);
    raw.resize(len);
    // zlib's own uncompress must give the 9-byte compound named level: 3 head bytes, 5 name bytes
    // and the end tag.
    EXPECT_EQ(raw, hex("0a 0005 6c6576656c 00"));
}

TEST(Save, ReadOnlyStreamIsIoError)
{
    tb::tree_ptr tree(tb::compound(""));
    // The stream is opened read-only, so writing to it fails and the dump must return STATUS_IO.
    FILE *fp = fopen("/dev/null", "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(nbt_dump_file(tree.get(), fp, COMPRESSION_GZIP), STATUS_IO);
    fclose(fp);
}

TEST(Save, RefusedTreeWritesNothing)
{
    // The list is declared as ints but holds a string. The dump refuses it as corrupt, and the
    // file stays at position 0, with no partial output.
    tb::tree_ptr tree(tb::list("", TAG_INT, {tb::i32(nullptr, 1), tb::str(nullptr, "x")}));
    errno = 0;
    struct buffer b = nbt_dump_compressed(tree.get(), COMPRESSION_GZIP);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(errno, STATUS_CORRUPT);
    FILE *fp = tmpfile();
    EXPECT_EQ(nbt_dump_file(tree.get(), fp, COMPRESSION_ZLIB), STATUS_CORRUPT);
    EXPECT_EQ(ftell(fp), 0);
    fclose(fp);
}

} // namespace
