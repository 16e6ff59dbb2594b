// Region files through the library: every storage form a chunk may have,
// damaged entries and streams, planted external chunk files, cut and
// damaged files, and every chunk of the real regions against a reader of
// the format written here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "region_builder.h"
#include "temp_dir.h"
#include "tree_builder.h"

namespace {

using bytes = std::vector<uint8_t>;

// Deleter that makes region_ptr call nbt_region_close when the pointer leaves scope.
struct region_closer {
    void operator()(nbt_region *r) const { nbt_region_close(r); }
};
using region_ptr = std::unique_ptr<nbt_region, region_closer>;

// Scan callback that adds one to the uint64_t behind aux for each tag and always continues. The
// tests compare the total with nbt_size, so one call is expected per node.
nbt_scan_action count_tag(const nbt_scan_tag *, void *aux)
{
    ++*static_cast<uint64_t *>(aux);
    return NBT_SCAN_CONTINUE;
}

// DataVersion, the section's Y and the 37 heightmap longs all depend on n, so each chunk index
// gives a tree distinct from its neighbours that a read can be matched against.
nbt_node *chunk_tree(int n)
{
    return tb::compound("", {tb::i32("DataVersion", 3337 + n), tb::str("Status", "full"),
                             tb::list("sections", TAG_COMPOUND, {tb::compound(nullptr, {tb::i8("Y", int8_t(n))})}),
                             tb::longs("Heightmap", std::vector<int64_t>(37, n))});
}

bytes lz4_cut_short()
{
    tb::tree_ptr t(chunk_tree(9));
    // Compression 4 is the lz4 form in chunk_cases. After the cut, the stream is incomplete, and
    // chunk 8 expects STATUS_CORRUPT from it.
    bytes s = rb::stored(t.get(), 4);
    s.resize(s.size() - 21); // the end block is gone
    return s;
}

// What the library must make of one chunk of the built region.
struct chunk_case {
    const char *name;
    // Slot in the 32 by 32 table, whose column and row are index % 32 and index / 32.
    unsigned index;
    uint8_t compression;   // as stored
    // What nbt_region_chunk must report as decodable for the stored compression byte.
    bool decodable;
    nbt_status listed;     // the chunk record's status
    nbt_status read;       // of reading it (STATUS_OK: it gives chunk_tree(index))
    nbt_status read_in_memory_unnamed; // the same without a file name
};

void PrintTo(const chunk_case &c, std::ostream *os) { *os << c.name; }

// External chunks read by path or in memory with a name, but give STATUS_IO without one. The
// too-big external file gives STATUS_LIMIT only where it can be found at all.
const std::vector<chunk_case> chunk_cases = {
    {"zlib", 0, 2, true, STATUS_OK, STATUS_OK, STATUS_OK},
    {"gzip", 1, 1, true, STATUS_OK, STATUS_OK, STATUS_OK},
    {"none", 2, 3, true, STATUS_OK, STATUS_OK, STATUS_OK},
    {"lz4", 3, 4, true, STATUS_OK, STATUS_OK, STATUS_OK},
    {"external_zlib", 33, 130, true, STATUS_OK, STATUS_OK, STATUS_IO},
    {"external_lz4", 34, 132, true, STATUS_OK, STATUS_OK, STATUS_IO},
    {"custom", 5, 127, false, STATUS_OK, STATUS_CORRUPT, STATUS_CORRUPT},
    {"unknown_compression", 6, 9, false, STATUS_OK, STATUS_CORRUPT, STATUS_CORRUPT},
    {"damaged_zlib_stream", 7, 2, true, STATUS_OK, STATUS_ZLIB, STATUS_ZLIB},
    {"lz4_without_end_block", 8, 4, true, STATUS_OK, STATUS_CORRUPT, STATUS_CORRUPT},
    {"offset_past_the_end", 9, 0, false, STATUS_CORRUPT, STATUS_CORRUPT, STATUS_CORRUPT},
    {"length_past_its_sectors", 10, 0, false, STATUS_CORRUPT, STATUS_CORRUPT, STATUS_CORRUPT},
    {"external_file_missing", 35, 130, true, STATUS_OK, STATUS_IO, STATUS_IO},
    {"external_file_a_fifo", 36, 130, true, STATUS_OK, STATUS_IO, STATUS_IO},
    {"external_file_a_link", 37, 130, true, STATUS_OK, STATUS_IO, STATUS_IO},
    {"external_file_too_big", 38, 130, true, STATUS_OK, STATUS_LIMIT, STATUS_IO},
};

// Where the built region lies: r.2.-3.mca, its external chunk files beside it.
class RegionFiles : public ::testing::TestWithParam<chunk_case> {
protected:
    // Built once for the whole suite and kept in the heap-allocated statics below, so every
    // instance reads the same file and directory.
    static void SetUpTestSuite()
    {
        dir_ = new tmp::dir;
        auto tree = [](int n) { return tb::tree_ptr(chunk_tree(n)); };
        auto stored = [&](int n, uint8_t c) { return rb::stored(tree(n).get(), c); };
        bytes damaged = stored(7, 2);
        // Two bytes are flipped in the middle of a stored zlib stream, so inflating chunk 7 must
        // fail with STATUS_ZLIB.
        damaged[damaged.size() / 2] ^= 0xff;
        damaged[damaged.size() / 2 + 1] ^= 0xff;
        // External entries store no bytes in the region file, only the compression byte 130 or
        // 132. Their data is written to .mcc files below. Chunk 0's extra 1000 is the timestamp
        // expected for it, and chunk 10's 9000 belongs to the case length_past_its_sectors.
        std::vector<rb::chunk> chunks = {
            {0, 2, 1, stored(0, 2), 2, 1000},
            {1, 3, 1, stored(1, 1), 1},
            {2, 4, 1, stored(2, 3), 3},
            {3, 5, 1, stored(3, 4), 4},
            {33, 6, 1, {}, 130},
            {34, 7, 1, {}, 132},
            {5, 8, 1, rb::custom("zstd", {1, 2, 3}), 127},
            {6, 9, 1, stored(6, 2), 9},
            {7, 10, 1, damaged, 2},
            {8, 11, 1, lz4_cut_short(), 4},
            {9, 17, 1, stored(9, 2), 2},
            {10, 12, 1, stored(10, 2), 2, 0, 9000},
            {35, 13, 1, {}, 130},
            {36, 14, 1, {}, 130},
            {37, 15, 1, {}, 130},
            {38, 16, 1, {}, 130},
        };
        file_ = new bytes(rb::build(chunks));
        // Chunk 9's entry names sector 0xffff, far past the end.
        (*file_)[4 * 9 + 1] = 0xff;
        (*file_)[4 * 9 + 2] = 0xff;
        // Region x 2 and z -3 put its first chunk at x 64 = 2 * 32 and z -96 = -3 * 32.
        path_ = new std::string(*dir_ / "r.2.-3.mca");
        rb::write_file(*path_, *file_);
        // Chunk 33 lies at x 65, z -95; 34 at 66, -95; and so on.
        auto external = [](unsigned index) {
            // Column index % 32 is added to 64 and row index / 32 to -96; for 33, that gives 64 +
            // 1 and -96 + 1.
            return *dir_ / ("c." + std::to_string(64 + index % 32) + "." + std::to_string(-96 + int(index / 32)) + ".mcc");
        };
        rb::write_file(external(33), stored(33, 2));
        rb::write_file(external(34), stored(34, 4));
        // Chunk 36's external file is a FIFO, which must give STATUS_IO and not block.
        ASSERT_EQ(mkfifo(external(36).c_str(), 0600), 0);
        rb::write_file(*dir_ / "real", stored(37, 2));
        // Chunk 37's external file is a symlink to a file holding valid data, and it is still
        // expected to give STATUS_IO.
        std::filesystem::create_symlink("real", external(37));
        // 2 << 20 bytes is twice the 1 << 20 bound from limits().
        rb::write_file(external(38), bytes(2 << 20, 0x78));
    }
    static void TearDownTestSuite()
    {
        delete file_;
        delete path_;
        delete dir_;
    }

    // The bound that makes chunk 38's external file too big and no other.
    static nbt_limits limits() { return nbt_limits{1 << 20, 0}; }

    // Pointers, so the shared state is built in SetUpTestSuite and released in TearDownTestSuite.
    static tmp::dir *dir_;
    static bytes *file_;
    static std::string *path_;
};

tmp::dir *RegionFiles::dir_;
bytes *RegionFiles::file_;
std::string *RegionFiles::path_;

// Reads one chunk every way and checks each against the tree it was built
// from, or against the status expected.
void expect_chunk(const nbt_region *r, const chunk_case &c, nbt_status expected, const std::string &how)
{
    // Failures are tagged with how the region was opened.
    SCOPED_TRACE(how);
    tb::tree_ptr want(chunk_tree(int(c.index)));
    // nbt_region_read reports failure through errno, so errno is preset to a value no status uses.
    errno = 12345;
    struct buffer b = nbt_region_read(r, c.index);
    // The returned data belongs to the caller and is released with free.
    std::unique_ptr<unsigned char, decltype(&free)> data(b.data, free);
    if (expected == STATUS_OK) {
        ASSERT_NE(b.data, nullptr) << nbt_error_to_string(nbt_status(errno));
        // A read gives the uncompressed binary, byte for byte what the writer makes of the source
        // tree.
        EXPECT_EQ(bytes(b.data, b.data + b.len), tb::binary(want.get()));
    } else {
        EXPECT_EQ(b.data, nullptr);
        EXPECT_EQ(errno, expected);
    }
    errno = 12345;
    tb::tree_ptr tree(nbt_region_parse(r, c.index));
    if (expected == STATUS_OK) {
        ASSERT_NE(tree, nullptr);
        EXPECT_TRUE(nbt_eq(tree.get(), want.get()));
    } else {
        EXPECT_EQ(tree, nullptr);
        EXPECT_EQ(errno, expected);
    }
    // Into a buffer too small at first, then reused as it came back.
    struct buffer reused = {static_cast<unsigned char *>(malloc(1)), 77, 1};
    // The second round reuses the buffer exactly as the first round left it, which covers growing
    // once and then reuse.
    for (int round = 0; round < 2; round++) {
        errno = 12345;
        EXPECT_EQ(nbt_region_read_into(r, c.index, &reused), expected);
        // Unlike read and parse, read_into returns its status and leaves errno untouched.
        EXPECT_EQ(errno, 12345);
        if (expected == STATUS_OK) {
            EXPECT_EQ(bytes(reused.data, reused.data + reused.len), tb::binary(want.get()));
        } else {
            // On failure the length is reset to 0, even in the round that starts with a stale
            // length.
            EXPECT_EQ(reused.len, 0u);
        }
    }
    free(reused.data);
    uint64_t tags = 0;
    errno = 12345;
    // Scan returns its status like read_into. On success, the number of callbacks must equal the
    // tree's node count.
    EXPECT_EQ(nbt_region_scan(r, c.index, count_tag, &tags), expected);
    EXPECT_EQ(errno, 12345);
    if (expected == STATUS_OK) {
        EXPECT_EQ(tags, nbt_size(want.get()));
    }
}

TEST_P(RegionFiles, ListsAndDecodesTheChunk)
{
    const chunk_case &c = GetParam();
    nbt_limits l = limits();
    region_ptr by_path(nbt_region_open(path_->c_str(), &l));
    ASSERT_NE(by_path, nullptr);
    nbt_chunk_info info;
    // Filling info with 0xa5 makes any field that nbt_region_chunk fails to set show up as a wrong
    // value.
    memset(&info, 0xa5, sizeof info);
    // Every built slot is listed, including the corrupt ones, whose damage shows in info.status.
    ASSERT_TRUE(nbt_region_chunk(by_path.get(), c.index, &info));
    EXPECT_EQ(info.index, c.index);
    EXPECT_TRUE(info.has_position);
    EXPECT_EQ(info.x, 64 + int64_t(c.index % 32));
    EXPECT_EQ(info.z, -96 + int64_t(c.index / 32));
    EXPECT_EQ(info.status, c.listed);
    EXPECT_EQ(info.compression, c.compression);
    EXPECT_EQ(info.decodable, c.decodable);
    // Only chunk 0 was built with a timestamp.
    EXPECT_EQ(info.timestamp, c.index == 0 ? 1000u : 0u);
    expect_chunk(by_path.get(), c, c.read, "by path");

    // In memory with the path as name: the position comes from the name, and external files are
    // looked for beside it.
    region_ptr named(nbt_region_open_memory(file_->data(), file_->size(), path_->c_str(), &l));
    ASSERT_NE(named, nullptr);
    expect_chunk(named.get(), c, c.read, "in memory with its name");

    region_ptr unnamed(nbt_region_open_memory(file_->data(), file_->size(), nullptr, &l));
    ASSERT_NE(unnamed, nullptr);
    // Without a name there is no position, and external chunks cannot be found, hence
    // read_in_memory_unnamed.
    ASSERT_TRUE(nbt_region_chunk(unnamed.get(), c.index, &info));
    EXPECT_FALSE(info.has_position);
    expect_chunk(unnamed.get(), c, c.read_in_memory_unnamed, "in memory without a name");
}

INSTANTIATE_TEST_SUITE_P(Chunks, RegionFiles, ::testing::ValuesIn(chunk_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RegionFiles, EmptySlotsAndIndicesPastTheTable)
{
    region_ptr r(nbt_region_open(path_->c_str(), nullptr));
    ASSERT_NE(r, nullptr);
    unsigned listed = 0;
    // Two indices past the table are asked too, and they must not be listed.
    for (uint32_t i = 0; i < NBT_REGION_CHUNKS + 2; i++) {
        nbt_chunk_info info;
        listed += nbt_region_chunk(r.get(), i, &info);
    }
    EXPECT_EQ(listed, chunk_cases.size());
    // 4 is an empty slot, 1023 is the last slot (also empty), and 1024 and UINT32_MAX lie past the
    // table. All must give STATUS_CORRUPT, and scan must not call the callback.
    for (uint32_t i : {4u, 1023u, 1024u, UINT32_MAX}) {
        errno = 0;
        EXPECT_EQ(nbt_region_read(r.get(), i).data, nullptr);
        EXPECT_EQ(errno, STATUS_CORRUPT);
        uint64_t tags = 0;
        EXPECT_EQ(nbt_region_scan(r.get(), i, count_tag, &tags), STATUS_CORRUPT);
        EXPECT_EQ(tags, 0u);
    }
}

// Files that are no region: missing, too short, a FIFO (never waited for), a
// directory.
TEST(RegionOpen, RefusesWhatIsNoRegionFile)
{
    tmp::dir d;
    // 8191 bytes is one short of the 8192 read as the two 4096-byte tables, entries and
    // timestamps.
    rb::write_file(d / "short.mca", bytes(8191, 0));
    ASSERT_EQ(mkfifo((d / "fifo.mca").c_str(), 0600), 0);
    struct {
        std::string path;
        int error;
    } cases[] = {{d / "missing.mca", ENOENT}, {d / "short.mca", STATUS_CORRUPT}, {d / "fifo.mca", EINVAL},
                 {d.path(), EINVAL}};
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(nbt_region_open(c.path.c_str(), nullptr), nullptr) << c.path;
        // A missing file gives the system's ENOENT, a FIFO or a directory gives EINVAL, and a
        // short file gives STATUS_CORRUPT.
        EXPECT_EQ(errno, c.error) << c.path;
    }
    errno = 0;
    // Empty memory with no name is too short to be a region.
    EXPECT_EQ(nbt_region_open_memory("", 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, STATUS_CORRUPT);
}

// Every call on every slot of cut and damaged copies of the built region,
// each in a block of exactly its size: nothing is read outside it.
TEST_F(RegionFiles, CutAndDamagedFilesAreReadWithinTheirBytes)
{
    // A fixed seed makes the damaged copies the same on every run.
    std::mt19937 rng(28);
    std::vector<bytes> inputs;
    // The cuts keep just the header, the header plus 100 bytes, part of a sector, nine whole
    // sectors, and all but the last byte. Each keeps at least 8192 bytes, so each must still open.
    for (size_t cut : {size_t(8192), size_t(8192 + 100), size_t(3 * 4096 + 7), size_t(9 * 4096), file_->size() - 1})
        inputs.emplace_back(file_->begin(), file_->begin() + long(cut));
    for (int i = 0; i < 20; i++) {
        bytes b = *file_;
        // Each of the 20 full-size copies gets 8 bytes overwritten at random places.
        for (int k = 0; k < 8; k++)
            b[rng() % b.size()] = uint8_t(rng());
        inputs.push_back(b);
    }
    for (const bytes &in : inputs) {
        // An exact-sized heap copy, so any read past the input's end falls outside its allocation.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[in.size()]);
        memcpy(exact.get(), in.data(), in.size());
        region_ptr r(nbt_region_open_memory(exact.get(), in.size(), path_->c_str(), nullptr));
        ASSERT_NE(r, nullptr);
        for (uint32_t i = 0; i < NBT_REGION_CHUNKS; i++) {
            nbt_chunk_info info;
            if (!nbt_region_chunk(r.get(), i, &info))
                continue;
            // Results are released unchecked: these calls only have to return without touching
            // bytes outside the block.
            free(nbt_region_read(r.get(), i).data);
            nbt_free(nbt_region_parse(r.get(), i));
            uint64_t tags = 0;
            nbt_status s = nbt_region_scan(r.get(), i, count_tag, &tags);
            // A chunk listed as OK may still fail to scan, but only with a negative status.
            EXPECT_TRUE(s == STATUS_OK || info.status != STATUS_OK || s < 0) << i;
        }
    }
}

// A reader of the format written for this test alone: the chunk's entry,
// length and compression byte, then zlib's own inflate.
bool independent_read(const bytes &file, unsigned index, bytes &out, uint32_t &timestamp)
{
    // Reads 4 bytes at at as one big-endian value.
    auto be32 = [&](size_t at) {
        return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
    };
    // Entries lie from byte 0 and timestamps from byte 4096, 4 bytes per slot each.
    uint32_t entry = be32(4 * index);
    timestamp = be32(4096 + 4 * index);
    if (entry == 0)
        return false;
    // The high 24 bits count 4096-byte sectors; for example, entry 0x00000201 gives offset 8192.
    size_t offset = size_t(entry >> 8) * 4096;
    // The length counts the compression byte, so the stream starts at offset + 5 and is length - 1
    // bytes long.
    uint32_t length = be32(offset);
    // Every chunk of the real files is expected to be zlib, compression 2.
    EXPECT_EQ(file[offset + 4], 2);
    // A 16 MiB output buffer, whose size uncompress replaces with the bytes it wrote, and the
    // vector is cut to that.
    out.assign(16 << 20, 0);
    uLongf size = out.size();
    EXPECT_EQ(uncompress(out.data(), &size, file.data() + offset + 5, length - 1), Z_OK);
    out.resize(size);
    return true;
}

TEST(RegionReal, EveryChunkAsAnIndependentReaderSeesIt)
{
    // The test is skipped when the shared data directory is absent.
    if (!std::filesystem::is_directory(BURL_SHARED_DATA))
        GTEST_SKIP() << "no real files in " << BURL_SHARED_DATA;
    // The shared files' names carry a prefix before r.X.Z.mca.
    const std::pair<const char *, unsigned> files[] = {
        {"anvil-1.8.9-r.-1.0.mca", 300}, {"anvil-1.14.4-r.0.-1.mca", 299}, {"anvil-1.19.4-r.0.0.mca", 529}};
    for (const auto &[name, count] : files) {
        std::string path = std::string(BURL_SHARED_DATA) + "/" + name;
        bytes file = rb::read_file(path);
        // Cutting the name at "r." gives the plain region name, so the memory-opened region knows
        // its position, while by_path keeps the prefixed name.
        std::string region_name = std::string(name).substr(std::string(name).find("r."));
        region_ptr r(nbt_region_open_memory(file.data(), file.size(), region_name.c_str(), nullptr));
        region_ptr by_path(nbt_region_open(path.c_str(), nullptr));
        ASSERT_NE(r, nullptr);
        ASSERT_NE(by_path, nullptr);
        unsigned listed = 0;
        for (uint32_t i = 0; i < NBT_REGION_CHUNKS; i++) {
            bytes want;
            uint32_t timestamp;
            bool present = independent_read(file, i, want, timestamp);
            nbt_chunk_info info, info_by_path;
            ASSERT_EQ(nbt_region_chunk(r.get(), i, &info), present) << name << " " << i;
            ASSERT_EQ(nbt_region_chunk(by_path.get(), i, &info_by_path), present);
            if (!present)
                continue;
            listed++;
            EXPECT_EQ(info.status, STATUS_OK);
            EXPECT_EQ(info.compression, 2);
            EXPECT_EQ(info.timestamp, timestamp);
            EXPECT_TRUE(info.has_position);
            EXPECT_FALSE(info_by_path.has_position); // its name has the prefix
            // Both ways of opening must give the same bytes as the independent reader.
            for (const nbt_region *from : {r.get(), by_path.get()}) {
                struct buffer b = nbt_region_read(from, i);
                ASSERT_NE(b.data, nullptr);
                EXPECT_EQ(bytes(b.data, b.data + b.len), want) << name << " " << i;
                free(b.data);
            }
            tb::tree_ptr tree(nbt_region_parse(r.get(), i));
            ASSERT_NE(tree, nullptr);
            uint64_t tags = 0;
            // Scanning by path must visit as many tags as parsing the memory copy yields nodes.
            EXPECT_EQ(nbt_region_scan(by_path.get(), i, count_tag, &tags), STATUS_OK);
            EXPECT_EQ(tags, nbt_size(tree.get()));
        }
        EXPECT_EQ(listed, count) << name;
    }
}

} // namespace
