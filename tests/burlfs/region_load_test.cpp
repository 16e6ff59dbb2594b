// Region files in-process: the checks at load, chunk numbers and links,
// attributes, and malformed files walked from end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "in_process.h"
#include "temp_dir.h"
#include "mount_fixture.h"
#include "chunk_spec.h"
#include "region_builder.h"
#include "tree_builder.h"

namespace {

// The chunk's tree is an unnamed compound holding one int named v, so a chunk built from
// chunk_data(n) reads back as "n\n" through /<chunk>/v.
std::vector<uint8_t> chunk_data(int32_t value)
{
    tb::tree_ptr t(tb::compound("", {tb::i32("v", value)}));
    return rb::compressed(t.get());
}

// One damaged chunk 2 and what each mount must make of it; the region also holds a good chunk 0 at
// sector 2 (see file()).
struct load_case {
    const char *name;
    rb::chunk damaged;   // chunk 2, next to a good chunk 0
    size_t file_size;    // 0: as built
    // Accepted cases are recognised by the first character being '\0', so the empty string here is
    // what separates accepted from refused.
    const char *message; // "" when the chunk is accepted or empty
    bool listed;         // whether chunk 2 shows in a read-only mount
    // Set only for chunks that cannot be decoded: these are reported, yet a read-write mount still
    // starts and lists chunk 0 alone.
    bool kept = false;   // no damage: a read-write mount takes the file
};

void PrintTo(const load_case &c, std::ostream *os) { *os << c.name; }

// Chunk 2's data in every case built with c2, so a listed chunk 2 must read "2\n".
const std::vector<uint8_t> small = chunk_data(2);

rb::chunk with_length(rb::chunk c, int32_t length)
{
    c.length = length;
    return c;
}

// Chunk 2 at sector 3, right after chunk 0's sector 2, so its data starts at byte 3 * 4096 =
// 12288, the offset the messages quote.
rb::chunk c2(uint8_t sectors, uint8_t compression = 2) { return chunk_spec(2, 3, sectors, small, compression); }

// Sizes are traced from byte 12288. 3 * 4096 - 1 ends the file before the sector starts. 3 * 4096
// + 2 leaves only two of the four length bytes, read as size 0. 3 * 4096 + 4 keeps the length but
// not the byte it counts. For length_past_file_end, 5000 fits two sectors (8192), but the file
// ends at 12388, short of 12288 + 4 + 5000. Because 4 + 4092 = 4096, 4092 is the largest length
// that fits one sector.
const load_case load_cases[] = {
    {"good", c2(1), 0, "", true},
    {"gzip", c2(1, 1), 0, "", true},
    {"count_zero_is_empty", c2(0), 0, "", false},
    {"sector_zero_is_empty", chunk_spec(2, 0, 5, {}), 0, "", false},
    {"offset_beyond_file", c2(1), 3 * 4096 - 1, "Chunk 2 has invalid offset 12288 that's out of file length\n", false},
    {"offset_at_file_end", c2(1), 3 * 4096, "Chunk 2 has invalid size 0\n", false},
    {"length_beyond_sectors", with_length(c2(1), 4097), 0, "Chunk 2 has invalid size 4097\n", false},
    {"length_negative", with_length(c2(1), int32_t(0x80000001)), 0, "Chunk 2 has invalid size -2147483647\n", false},
    {"length_past_file_end", with_length(c2(2), 5000), 3 * 4096 + 100, "Chunk 2 has invalid size 5000\n", false},
    {"length_field_cut_by_file_end", c2(1), 3 * 4096 + 2, "Chunk 2 has invalid size 0\n", false},
    {"compression_byte_past_file_end", with_length(c2(1), 1), 3 * 4096 + 4, "Chunk 2 has invalid size 1\n", false},
    {"length_zero", with_length(c2(1), 0), 0, "Chunk 2 has invalid size 0\n", false},
    // Its head is a piece of the timestamp table: what is wrong is where it lies.
    {"in_header_sectors", with_length(chunk_spec(2, 1, 1, small), 5000), 0, "Chunk 2 lies in the header sectors\n",
     false},
    {"length_zero_unknown_compression", with_length(c2(1, 7), 0), 0, "Chunk 2 has invalid size 0\n", false},
    {"length_fits_sectors", with_length(c2(1), 4092), 0, "", true},
    // The length field lies in front of the L bytes: these end past the
    // sectors, in the next chunk's; read-only still serves them.
    {"length_passes_sectors", with_length(c2(1), 4093), 5 * 4096, "Chunk 2 has invalid size 4093\n", true},
    {"length_fills_sectors", with_length(c2(1), 4096), 5 * 4096, "Chunk 2 has invalid size 4096\n", true},
    // Here past the end of the file as well.
    {"length_fills_sectors_at_file_end", with_length(c2(1), 4096), 0, "Chunk 2 has invalid size 4096\n", false},
    // Chunks that cannot be decoded are no damage: left out, kept as they are.
    {"compression_zero", c2(1, 0), 0, "Chunk 2 cannot be decoded, unknown compression type 0\n", false, true},
    {"compression_five", c2(1, 5), 0, "Chunk 2 cannot be decoded, unknown compression type 5\n", false, true},
    {"compression_custom", chunk_spec(2, 3, 1, rb::custom("a:b", small), 127), 0,
     "Chunk 2 cannot be decoded, custom compression 'a:b'\n", false, true},
    {"custom_name_escaped", chunk_spec(2, 3, 1, rb::custom("a\x1b]0;x\a\n", small), 127), 0,
     "Chunk 2 cannot be decoded, custom compression 'a\\x1b]0;x\\x07\\n'\n", false, true},
    {"custom_name_past_its_data", chunk_spec(2, 3, 1, {0, 9, 'a'}, 127), 0,
     "Chunk 2 cannot be decoded, custom compression\n", false, true},
    {"external_custom", chunk_spec(2, 3, 1, {}, 255), 0, "Chunk 2 cannot be decoded, custom compression\n", false, true},
    // The region is named r.mca: no external chunk can have a file.
    {"external_unplaced", chunk_spec(2, 3, 1, {}, 130), 0,
     "Chunk 2 cannot be decoded, it is stored in a file of its own, which a region file not named r.X.Z.mca cannot "
     "have\n",
     false, true},
};

class RegionLoad : public testing::TestWithParam<load_case> {
protected:
    tmp::dir dir;

    // A nonzero file_size truncates the built file or pads it with zeros. With 5 * 4096, the bytes
    // of a length such as 4093 run into sector 4 but stay inside the file, which is why read-only
    // still lists those chunks.
    std::string file(const load_case &c)
    {
        auto bytes = rb::build({chunk_spec(0, 2, 1, chunk_data(0)), c.damaged});
        if (c.file_size)
            bytes.resize(c.file_size);
        rb::write_file((dir / "r.mca"), bytes);
        return (dir / "r.mca");
    }
};

TEST_P(RegionLoad, ReadOnlyLeavesDamagedChunksOut)
{
    // Every case, even a refused one, must still load read-only; only the chunk listing and the
    // messages differ.
    const auto &c = GetParam();
    mount_settings s;
    s.read_only = 1;
    ip::installed_region r(file(c), s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.messages(), c.message);
    // Chunk 0 is always listed first, whatever happened to chunk 2.
    std::vector<std::string> expected{"0"};
    if (c.listed)
        expected.push_back("2");
    EXPECT_EQ(ip::list("/").names, expected);
    if (c.listed) {
        EXPECT_EQ(ip::read_whole("/2/v").bytes, "2\n");
    }
}

// Read-write starts only when nothing was reported, or when the report is a chunk that cannot be
// decoded.
TEST_P(RegionLoad, ReadWriteRefusesDamagedFiles)
{
    const auto &c = GetParam();
    ip::installed_region r(file(c), {});
    // A case with no message and kept false must start, and its messages are not checked.
    EXPECT_EQ(r.ok(), *c.message == '\0' || c.kept);
    if (c.kept) {
        EXPECT_EQ(r.messages(), c.message);
        EXPECT_EQ(ip::list("/").names, std::vector<std::string>{"0"});
    } else if (*c.message) {
        // Damage ends with the refusal line appended after the chunk's own message.
        EXPECT_EQ(r.messages(), std::string(c.message) + "Cannot continue in read-write mode\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, RegionLoad, testing::ValuesIn(load_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// 8192 bytes is the size of the two 4096-byte tables. One byte less is refused; 8192 zero bytes is
// a valid region with no chunks.
TEST(RegionLoadSize, SmallestFiles)
{
    tmp::dir dir;
    rb::write_file((dir / "small.mca"), std::vector<uint8_t>(8191, 0));
    rb::write_file((dir / "empty.mca"), std::vector<uint8_t>(8192, 0));
    {
        ip::installed_region r((dir / "small.mca"));
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.messages(), "File is too small to be a valid region file\n");
    }
    ip::installed_region r((dir / "empty.mca"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.messages(), "");
    // An empty root lists with result 0 and no names, not with an error.
    ip::listing l = ip::list("/");
    EXPECT_EQ(l.result, 0);
    EXPECT_TRUE(l.names.empty());
}

// Chunks 0, 5 and 37, with timestamps.
class Region : public testing::Test {
protected:
    tmp::dir dir;
    std::unique_ptr<ip::installed_region> region;

    // The earlier region is released before the file is rewritten, because ListsPresentChunks
    // loads twice in one test. read_only is forced whatever settings are passed.
    void load(mount_settings s = {})
    {
        region.reset();
        s.read_only = 1;
        // Timestamp 4000000000 is above the int32 maximum, so Attributes checks that the table
        // entry is read as unsigned.
        rb::write_file((dir / "r.mca"), rb::build({chunk_spec(0, 2, 1, chunk_data(100), 2, 1000),
                                                     chunk_spec(5, 3, 1, chunk_data(105), 1, 1005),
                                                     chunk_spec(37, 4, 2, chunk_data(137), 2, 4000000000u)}));
        region = std::make_unique<ip::installed_region>((dir / "r.mca"), s);
        ASSERT_TRUE(region->ok()) << region->messages();
    }
};

struct region_name_case {
    const char *name;
    int result;
    const char *value_or_link; // content of name/v, or the link's target
};

void PrintTo(const region_name_case &c, std::ostream *os) { *os << '"' << c.name << '"'; }

// Names are taken as decimal or 0x-prefixed numbers up to 1023, so "0x25" is 37. A pair x,z is a
// link to x + 32 * z: "5,1" gives 37 and "31,31" gives 1023. A coordinate of 32 or trailing text
// fails. "6,0" resolves although chunk 6 is absent, and "5," is taken as "5,0".
const region_name_case region_name_cases[] = {
    {"5", 0, "105\n"},
    {"05", 0, "105\n"},
    {"0x25", 0, "137\n"},
    {"37", 0, "137\n"},
    {"6", -ENOENT, nullptr},
    {"1024", -ENOENT, nullptr},
    {"-1", -ENOENT, nullptr},
    {"5x", -ENOENT, nullptr},
    {"int32:5", -ENOENT, nullptr},
    {"5,1", 0, "37"},
    {"5,", 0, "5"},
    {"0,0", 0, "0"},
    {"31,31", 0, "1023"},
    {"6,0", 0, "6"},
    {"32,0", -ENOENT, nullptr},
    {"0,32", -ENOENT, nullptr},
    {"5,1x", -ENOENT, nullptr},
    {"5,1,2", -ENOENT, nullptr},
};

class RegionName : public Region, public testing::WithParamInterface<region_name_case> {};

TEST_P(RegionName, Resolves)
{
    const auto &c = GetParam();
    load();
    struct stat st;
    // Links and chunk directories both answer getattr. The mode then picks which of the two checks
    // below applies.
    ASSERT_EQ(ip::getattr(std::string("/") + c.name, st), c.result);
    if (c.result != 0)
        return;
    if (S_ISLNK(st.st_mode)) {
        char target[16];
        ASSERT_EQ(ip::ops().readlink((std::string("/") + c.name).c_str(), target, sizeof target), 0);
        EXPECT_STREQ(target, c.value_or_link);
        // A link's size is the length of its target text, e.g. 2 for "37".
        EXPECT_EQ(st.st_size, off_t(strlen(c.value_or_link)));
    } else {
        EXPECT_EQ(ip::read_whole(std::string("/") + c.name + "/v").bytes, c.value_or_link);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, RegionName, testing::ValuesIn(region_name_cases));

TEST_F(Region, ListsPresentChunks)
{
    load();
    EXPECT_EQ(ip::list("/").names, (std::vector<std::string>{"0", "5", "37"}));
    mount_settings s;
    s.chunk_links_visible = 1;
    load(s);
    // Each present chunk is followed by its x,z link: 37 = 5 + 32 * 1 gives "5,1".
    EXPECT_EQ(ip::list("/").names, (std::vector<std::string>{"0", "0,0", "5", "5,0", "37", "5,1"}));
}

TEST_F(Region, Attributes)
{
    mount_settings s;
    // A write-allowing umask still yields 0555 on the root, so write bits come from the read-only
    // setting and not from the umask.
    s.fs_umask = 022;
    load(s);
    struct stat st;
    ASSERT_EQ(ip::getattr("/", st), 0);
    EXPECT_EQ(st.st_ino, 1u);
    EXPECT_EQ(st.st_mode, 040555u); // read-only: no write bits
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_nlink, 1u);
    ASSERT_EQ(ip::getattr("/5", st), 0);
    EXPECT_EQ(st.st_mtime, 1005);
    EXPECT_EQ(st.st_mode, 040555u);
    EXPECT_EQ(st.st_size, 2); // the chunk's compound and its value
    ASSERT_EQ(ip::getattr("/37", st), 0);
    EXPECT_EQ(st.st_mtime, time_t(4000000000u));
    // Only a chunk's root carries the chunk's time.
    ASSERT_EQ(ip::getattr("/5/v", st), 0);
    EXPECT_EQ(st.st_mtime, 0);
    ASSERT_EQ(ip::getattr("/5,1", st), 0);
    EXPECT_EQ(st.st_mode, 0120444u);
    EXPECT_EQ(st.st_mtime, 0);
}

TEST_F(Region, LinksAndRootRefuseWhatTheyAreNot)
{
    load();
    char buf[8];
    // A buffer of 2 holds one character of "37" and the terminator, so the target is cut to "3".
    EXPECT_EQ(ip::ops().readlink("/5,1", buf, 2), 0);
    EXPECT_STREQ(buf, "3");
    // A zero-sized buffer, a directory, and the root are all refused with EINVAL, while an absent
    // name gives ENOENT.
    EXPECT_EQ(ip::ops().readlink("/5,1", buf, 0), -EINVAL);
    EXPECT_EQ(ip::ops().readlink("/5", buf, sizeof buf), -EINVAL);
    EXPECT_EQ(ip::ops().readlink("/", buf, sizeof buf), -EINVAL);
    EXPECT_EQ(ip::ops().readlink("/6", buf, sizeof buf), -ENOENT);
    EXPECT_EQ(ip::read("/", 0, 10).result, -EISDIR);
    EXPECT_EQ(ip::read("/5,1", 0, 10).result, -EIO);
    EXPECT_EQ(ip::list("/5,1").result, -ENOTDIR);
    EXPECT_EQ(ip::read("/5", 0, 10).result, -EISDIR);
}

TEST(RegionChunk, UnparsableChunkIsAnIoErrorUntilUnmounted)
{
    // Chunk 9 holds bytes that do not decompress; the failure is remembered,
    // so that its bytes are not read again even once they would parse.
    tmp::dir dir;
    auto good = chunk_data(109);
    auto bad = good;
    // Only the bytes from index 2 on are overwritten, and good and bad keep the same size, so the
    // length field written by rb::build still fits the repaired data later.
    std::fill(bad.begin() + 2, bad.end(), 0xde);
    rb::write_file((dir / "r.mca"), rb::build({chunk_spec(0, 2, 1, chunk_data(100)), chunk_spec(9, 3, 1, bad)}));
    mount_settings s;
    s.read_only = 1;
    ip::installed_region r((dir / "r.mca"), s);
    ASSERT_TRUE(r.ok()) << r.messages();
    struct stat st;
    EXPECT_EQ(ip::getattr("/9", st), -EIO);
    EXPECT_EQ(ip::getattr("/9/v", st), -EIO);
    EXPECT_EQ(ip::list("/9").result, -EIO);
    // No tree is kept for the failed chunk; the failure itself is what answers EIO later.
    EXPECT_EQ(ip::mounted().file().chunks[9].tree, nullptr);
    auto file = rb::read_file((dir / "r.mca"));
    // Byte 3 * 4096 + 5 is just past chunk 9's 4-byte length and its compression byte, so the good
    // data replaces the bad one in place.
    std::copy(good.begin(), good.end(), file.begin() + 3 * 4096 + 5);
    rb::write_file((dir / "r.mca"), file);
    EXPECT_EQ(ip::read_whole("/9/v").result, -EIO);
    EXPECT_EQ(ip::getattr("/9", st), -EIO);
    EXPECT_EQ(ip::mounted().file().chunks[9].tree, nullptr);
    // The remembered failure is per chunk: chunk 0 still reads.
    EXPECT_EQ(ip::read_whole("/0/v").bytes, "100\n");
}

// Walks everything below path through the operations, as a user's tools
// would; returns the number of objects seen.
size_t walk(const std::string &path, int depth = 0)
{
    size_t seen = 1;
    struct stat st;
    // The path is counted even when getattr fails. The depth limit stops the walk through link
    // cycles such as "0,0" pointing back to chunk 0.
    if (ip::getattr(path, st) != 0 || depth > 64)
        return seen;
    char link[64];
    // Results are ignored: readlink, read and list are called on every object, whatever its type,
    // only to exercise each operation.
    ip::ops().readlink(path.c_str(), link, sizeof link);
    ip::read_whole(path, 509);
    ip::listing l = ip::list(path);
    for (const auto &name : l.names)
        seen += walk(path + "/" + name, depth + 1);
    return seen;
}

// Seeded damage to a valid region file: flipped bytes in the tables and in
// the chunks. Loading and walking must never read outside the file (the
// sanitizer build checks) nor crash.
TEST(RegionMalformed, DamagedFilesAreWalkedSafely)
{
    tmp::dir dir;
    std::vector<rb::chunk> chunks;
    // Twelve chunks on sectors 2 to 13, at scattered indexes i * 37 % 1024, with a string of i *
    // 50 bytes so that some data sizes vary.
    for (unsigned i = 0; i < 12; i++) {
        tb::tree_ptr t(tb::compound("", {tb::i32("v", int32_t(i)), tb::str("s", std::string(i * 50, 'q')),
                                         tb::list("l", TAG_LONG, {tb::i64(nullptr, i)})}));
        chunks.push_back(chunk_spec(i * 37 % 1024, 2 + i, 1,
                                    rb::compressed(t.get(), i % 2 ? COMPRESSION_GZIP : COMPRESSION_ZLIB), uint8_t(1 + i % 2), i));
    }
    const auto valid = rb::build(chunks);
    // A fixed seed makes every run damage the file in the same way, so a failure can be repeated.
    std::mt19937 rng(20240601);
    size_t objects = 0;
    for (int round = 0; round < 300; round++) {
        auto bytes = valid;
        std::uniform_int_distribution<int> flips(1, 8);
        for (int f = flips(rng); f > 0; f--) {
            // Half the damage in the tables, half anywhere.
            size_t limit = rng() % 2 ? 8192 : bytes.size();
            bytes[rng() % limit] = uint8_t(rng());
        }
        // One round in four truncates the file to between 8192 bytes and one byte short, so both
        // tables stay whole.
        if (rng() % 4 == 0)
            bytes.resize(8192 + rng() % (bytes.size() - 8192));
        std::string path = (dir / "m.mca");
        rb::write_file(path, bytes);
        mount_settings s;
        s.read_only = 1;
        s.chunk_links_visible = 1;
        ip::installed_region r(path, s);
        // A read-only load must accept every damaged file; only chunks are left out.
        ASSERT_TRUE(r.ok()) << r.messages();
        objects += walk("");
    }
    // Damage leaves most of the file readable, so the walks must find on average more than ten
    // objects per round.
    EXPECT_GT(objects, 300u * 10);
}

// The region files of the fuzz corpus and every input that ever made the
// region fuzz target fail.
TEST(RegionMalformed, FuzzCorpusIsWalkedSafely)
{
    size_t files = 0;
    for (const char *dir : {"/fuzz/corpus/region", "/fuzz/crashes/region"}) {
        std::error_code ec;
        // The error code keeps a missing directory from throwing; such a directory yields no
        // entries, and the count check below catches it.
        for (const auto &e : std::filesystem::directory_iterator(std::string(BURL_SOURCE_DIR) + dir, ec)) {
            if (!e.is_regular_file())
                continue;
            mount_settings s;
            s.read_only = 1;
            s.chunk_links_visible = 1;
            ip::installed_region r(e.path().string(), s);
            // Files refused at load are still counted, but they are not walked.
            if (r.ok())
                walk("");
            files++;
        }
    }
    EXPECT_GE(files, 6u);
}

} // namespace
