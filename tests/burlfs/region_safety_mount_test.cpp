// What a region save does to what others have, mounted for real: chunks
// deleted with rm and rmdir, external chunks whose type changes under
// kill -9 and on a full disk, another program that changes the file in
// place or replaces it, and a name planted where an external chunk's file
// goes. Files are read back with the test's own reader: the table entries
// as bytes, chunks through the region builder's reader.
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "chunk_spec.h"
#include "killed_save.h"
#include "mount_test_support.h"
#include "raw_compress.h"
#include "region_builder.h"
#include "tiny_tmpfs.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

uint32_t be32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

uint32_t location_entry(const std::vector<uint8_t> &file, unsigned i) { return be32(file, 4 * i); }
uint32_t timestamp_entry(const std::vector<uint8_t> &file, unsigned i) { return be32(file, 4096 + 4 * i); }
uint8_t type_byte(const std::vector<uint8_t> &file, unsigned i) { return file[size_t(location_entry(file, i) >> 8) * 4096 + 4]; }

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string chunk_text(const std::vector<uint8_t> &file, unsigned i, const std::string &path = "")
{
    tb::tree_ptr chunk(rb::read_chunk(file, i, path));
    return chunk ? tree_text(chunk.get()) : "(none)";
}

// A tree too big for a region entry: stored in a file of its own.
constexpr size_t external_noise = 1100000;

tb::tree_ptr big_tree(int32_t v, unsigned seed)
{
    return tb::tree_ptr(tb::compound("", {tb::i32("v", v), tb::bytes("b", random_bytes(external_noise, seed))}));
}

int32_t v_of(const nbt_node *chunk)
{
    const nbt_node *v = chunk ? nbt_find_by_name(const_cast<nbt_node *>(chunk), "v") : nullptr;
    return v ? v->payload.tag_int : -1;
}

class RegionSafety : public mt::MountTest {};

// Chunks 1, 35 and 40 of r.mca, one sector each from sector 2 on.
std::vector<uint8_t> three_chunks()
{
    std::vector<rb::chunk> chunks;
    uint32_t sector = 2;
    for (unsigned i : {1u, 35u, 40u}) {
        tb::tree_ptr t(tb::compound("", {tb::i32("v", int32_t(i)), tb::compound("c", {tb::i32("k", 1)})}));
        chunks.push_back(chunk_spec(i, sector++, 1, rb::compressed(t.get()), 2, 1000 + i));
    }
    return rb::build(chunks);
}

// rm -r of a chunk, or rmdir of it once emptied, deletes it: gone from the
// root at once, its entries 0 after the save, the others as they were. A
// chunk only emptied stays, an empty compound.
struct deletion_case {
    const char *name;
    const char *command;
    const char *listed; // ls of the root afterwards
    bool deleted;
};

void PrintTo(const deletion_case &c, std::ostream *os) { *os << c.name; }

const deletion_case deletion_cases[] = {
    {"rm_rf", "rm -rf @/35", "1\n40\n", true},
    {"rmdir_after_rm_r_of_children", "rm -r @/35/* && rmdir @/35", "1\n40\n", true},
    {"children_only", "rm -r @/35/*", "1\n35\n40\n", false},
    {"rmdir_of_a_full_chunk", "rmdir @/35 2>/dev/null || echo refused", "refused\n1\n35\n40\n", false},
};

class ChunkDeletion : public mt::MountTestWith<deletion_case> {};

TEST_P(ChunkDeletion, EntriesBecomeZero)
{
    const auto &c = GetParam();
    auto bytes = three_chunks();
    mt::mounted fs;
    ASSERT_TRUE(fs.start(bytes, {"-o", "region"}, "r.mca"));
    EXPECT_EQ(sh(fs, std::string(c.command) + " && ls @"), c.listed);
    fs.finish();
    auto saved = rb::read_file(fs.file());
    ASSERT_GE(saved.size(), 5 * 4096u);
    if (c.deleted) {
        EXPECT_EQ(location_entry(saved, 35), 0u);
        EXPECT_EQ(timestamp_entry(saved, 35), 0u);
        EXPECT_EQ(saved, [&] {
            auto expected = bytes;
            std::fill(expected.begin() + 4 * 35, expected.begin() + 4 * 36, 0);
            std::fill(expected.begin() + 4096 + 4 * 35, expected.begin() + 4096 + 4 * 36, 0);
            return expected;
        }()); // nothing else changed
    } else if (std::string(c.listed).find("refused") == std::string::npos) {
        EXPECT_EQ(chunk_text(saved, 35), "{}");
    } else {
        EXPECT_EQ(saved, bytes);
    }
    EXPECT_EQ(chunk_text(saved, 1), "{v=1,c={k=1}}");
    EXPECT_EQ(chunk_text(saved, 40), "{v=40,c={k=1}}");
}

INSTANTIATE_TEST_SUITE_P(RegionSafety, ChunkDeletion, testing::ValuesIn(deletion_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Once the deletion is saved its sector is free: the next chunk that moves
// takes it.
TEST_F(RegionSafety, DeletedChunksSectorsAreReused)
{
    mt::mounted fs;
    ASSERT_TRUE(fs.start(three_chunks(), {"-o", "region"}, "r.mca"));
    sh(fs, "rm -rf @/35 && sync @/1/v && echo 9 > @/40/v");
    fs.finish();
    auto saved = rb::read_file(fs.file());
    EXPECT_EQ(location_entry(saved, 35), 0u);
    EXPECT_EQ(location_entry(saved, 40), 3u << 8 | 1); // chunk 35's sector
    EXPECT_EQ(chunk_text(saved, 40), "{v=9,c={k=1}}");
    EXPECT_EQ(saved.size(), 5 * 4096u);
}

// A deleted external chunk's file goes, after its entries.
TEST_F(RegionSafety, DeletedExternalChunkLosesItsFile)
{
    mt::mounted fs;
    tb::tree_ptr five(tb::compound("", {tb::i32("v", 5)}));
    std::string mcc = fs.scratch_path("c.37.64.mcc"); // chunk 5 of region 1,2
    rb::write_file(mcc, rb::stored(five.get(), 2));
    tb::tree_ptr zero(tb::compound("", {tb::i32("v", 0)}));
    ASSERT_TRUE(fs.start(rb::build({chunk_spec(0, 2, 1, rb::compressed(zero.get())), chunk_spec(5, 3, 1, {}, 128 + 2)}),
                         {"-o", "region"}, "r.1.2.mca"));
    EXPECT_EQ(sh(fs, "cat @/5/v && rm -rf @/5 && ls @"), "5\n0\n");
    EXPECT_TRUE(exists(mcc)); // until the save
    fs.finish();
    auto saved = rb::read_file(fs.file());
    EXPECT_EQ(location_entry(saved, 5), 0u);
    EXPECT_FALSE(exists(mcc));
    EXPECT_EQ(chunk_text(saved, 0), "{v=0}");
}

// Deletions and changes saved at once, burlfs killed at random moments:
// each deleted chunk is whole or deleted, each changed one old or new.
TEST_F(RegionSafety, KilledDuringSaveOfDeletions)
{
    constexpr unsigned count = 200, deleted = 100;
    auto tree = [](unsigned i, int32_t v) {
        return tb::tree_ptr(tb::compound("", {tb::i32("v", v), tb::bytes("noise", random_bytes(3000, i))}));
    };
    std::vector<rb::chunk> list;
    for (unsigned i = 0; i < count; i++)
        list.push_back(chunk_spec(i, 2 + i, 1, rb::compressed(tree(i, int32_t(i)).get()), 2, 5000 + i));
    auto bytes = rb::build(list);
    std::string change = "for i in $(seq 0 " + std::to_string(deleted - 1) + "); do rm -rf @/$i; done; for i in $(seq " +
                         std::to_string(deleted) + " " + std::to_string(count - 1) +
                         "); do echo $((i + 1000)) > @/$i/v; done";
    auto check = [&](const std::vector<uint8_t> &saved, bool all_new, int round) {
        ASSERT_GE(saved.size(), 8192u) << "round " << round;
        unsigned gone = 0;
        for (unsigned i = 0; i < count; i++) {
            if (i < deleted && location_entry(saved, i) == 0) {
                EXPECT_EQ(timestamp_entry(saved, i), 0u) << "round " << round << ", chunk " << i;
                gone++;
                continue;
            }
            tb::tree_ptr chunk(rb::read_chunk(saved, i));
            ASSERT_TRUE(chunk) << "round " << round << ", chunk " << i;
            int32_t v = v_of(chunk.get());
            bool is_new = i >= deleted && v == int32_t(i + 1000);
            EXPECT_TRUE(nbt_eq(chunk.get(), tree(i, is_new ? int32_t(i + 1000) : int32_t(i)).get()))
                << "round " << round << ", chunk " << i;
            EXPECT_FALSE(all_new && !is_new) << "round " << round << ", chunk " << i;
        }
        if (all_new) {
            EXPECT_EQ(gone, deleted);
        }
    };
    killed_save k;
    check(k.round(false, bytes, {"-o", "region"}, "r.mca", change, std::to_string(deleted) + "/v"), true, 0);
    for (int i = 1; i <= 6; i++)
        check(k.round(true, bytes, {"-o", "region"}, "r.mca", change, std::to_string(deleted) + "/v"), false, i);
}

// Four external chunks of region 1,2 stored as zlib, in c.X.64.mcc for
// chunk numbers 0 to 3, each holding v = its number.
struct external_region {
    std::vector<uint8_t> bytes;
    std::vector<tb::tree_ptr> old_trees, new_trees;
    static constexpr unsigned count = 4;

    external_region()
    {
        std::vector<rb::chunk> stubs;
        for (unsigned i = 0; i < count; i++) {
            old_trees.push_back(big_tree(int32_t(i), 40 + i));
            new_trees.push_back(big_tree(int32_t(i + 10), 40 + i));
            stubs.push_back(chunk_spec(i, 2 + i, 1, {}, 128 + 2, 7000 + i));
        }
        bytes = rb::build(stubs);
    }

    static std::string mcc(unsigned i) { return "c." + std::to_string(32 + i) + ".64.mcc"; }

    void write_files(const mt::mounted &fs) const
    {
        for (unsigned i = 0; i < count; i++)
            rb::write_file(fs.scratch_path(mcc(i)), rb::stored(old_trees[i].get(), 2));
    }

    // Every chunk is whole, old or new; how many are new.
    unsigned check(const mt::mounted &fs, const std::string &when) const
    {
        auto saved = rb::read_file(fs.file());
        unsigned fresh = 0;
        for (unsigned i = 0; i < count; i++) {
            // By hand first: a zlib stub over a file that zlib itself reads.
            EXPECT_EQ(type_byte(saved, i), 128 + 2) << when << ", chunk " << i;
            auto data = rb::read_file(fs.scratch_path(mcc(i)));
            EXPECT_TRUE(rc::inflate(data.data(), data.size())) << when << ", chunk " << i << ": no zlib data";
            tb::tree_ptr chunk(rb::read_chunk(saved, i, fs.file()));
            EXPECT_TRUE(chunk) << when << ", chunk " << i << " cannot be read";
            if (!chunk)
                continue;
            bool is_new = v_of(chunk.get()) == int32_t(i + 10);
            EXPECT_TRUE(nbt_eq(chunk.get(), (is_new ? new_trees : old_trees)[i].get())) << when << ", chunk " << i;
            fresh += is_new;
        }
        return fresh;
    }
};

const char *const type_kept =
    R"(burlfs\[\d+\]: Chunk \d stays in a file of its own and keeps its compression zlib: the type of such a chunk )"
    R"(cannot change safely \(the same for any other such chunk of this mount\))";

// compression= asks for another type than the external chunks have: they
// keep theirs, and whenever burlfs is killed each is old or new.
TEST_F(RegionSafety, KilledWhileExternalChunksAskForAnotherType)
{
    external_region r;
    std::string change = "for i in 0 1 2 3; do echo $((i + 10)) > @/$i/v; done";
    killed_save k;
    unsigned fresh = 0;
    killed_save::extras with;
    with.prepare = [&](const mt::mounted &fs) { r.write_files(fs); };
    with.allowed = {type_kept};
    with.inspect = [&](const mt::mounted &fs) { fresh = r.check(fs, "unkilled"); };
    k.round(false, r.bytes, {"-o", "region,compression=lz4"}, "r.1.2.mca", change, "0/v", with);
    EXPECT_EQ(fresh, r.count);
    for (int round = 1; round <= 8; round++) {
        with.inspect = [&](const mt::mounted &fs) { r.check(fs, "round " + std::to_string(round)); };
        k.round(true, r.bytes, {"-o", "region,compression=lz4"}, "r.1.2.mca", change, "0/v", with);
    }
}

// The same save on a disk with a few pages too few, or just enough: each
// external chunk is old or new, and no temporary file stays.
TEST_F(RegionSafety, FullDiskWhileExternalChunkIsSaved)
{
    external_region r;
    size_t pages = (rb::stored(r.new_trees[0].get(), 2).size() + 4095) / 4096;
    for (size_t left : {size_t(0), pages - 2, pages, pages + 1, pages + 3, 2 * pages + 4}) {
        mt::mounted fs;
        tiny_tmpfs space(fs.scratch_path("space"), 12 << 20);
        REQUIRE_TMPFS(space);
        std::string file = fs.scratch_path("space/r.1.2.mca");
        rb::write_file(file, r.bytes);
        for (unsigned i = 0; i < r.count; i++)
            rb::write_file(fs.scratch_path("space/" + r.mcc(i)), rb::stored(r.old_trees[i].get(), 2));
        space.fill(left);
        ASSERT_TRUE(fs.start_file(file, {"-o", "region,compression=lz4"}));
        sh(fs, "echo 10 > @/0/v && echo 11 > @/1/v");
        mf::outcome o = fs.finish(mt::mounted::any_status,
                                  {type_kept, R"(burlfs\[\d+\]: Chunk \d cannot be stored in .*, No space left on device)",
                                   R"(burlfs\[\d+\]: Failed to save region file, .*: No space left on device)",
                                   R"(burlfs\[\d+\]: No record of the mount for burlfs -u: .*)"});
        EXPECT_EQ(o.status, left == 0 ? 1 : o.status) << o.log;
        auto saved = rb::read_file(file);
        for (unsigned i = 0; i < r.count; i++) {
            tb::tree_ptr chunk(rb::read_chunk(saved, i, file));
            ASSERT_TRUE(chunk) << left << " pages left, chunk " << i;
            bool is_new = v_of(chunk.get()) == int32_t(i + 10);
            EXPECT_TRUE(nbt_eq(chunk.get(), (is_new ? r.new_trees : r.old_trees)[i].get())) << left << ", chunk " << i;
            EXPECT_EQ(type_byte(saved, i), 128 + 2) << left << ", chunk " << i;
        }
        EXPECT_EQ(mt::tool({"sh", "-c", "ls -A " + fs.scratch_path("space") + " | grep -v -e '^c\\.' -e filler -e r.1.2.mca"}).out,
                  "");
    }
}

// Another program writes a new version of chunk 2 after the end of the
// file, as the game does, and points chunk 2's entries to it (or has not
// yet); it may then reuse chunk 2's old sector for a new chunk 5. The mount
// changes chunk 1. A save must neither undo the other program's entries nor
// put a chunk on the sectors it wrote: with the entries changed the mount's
// changes go beside the file, into a copy of the file as it is now with
// those changes, and the file stays as the other program left it.
struct other_writer_case {
    const char *name;
    const char *before, *after; // through the mount, before and after the other program's writes
    bool entries_written;
    bool sector_reused;
    int status;
    const char *file;  // chunks 1, 2 and 5 of the file afterwards
    const char *aside; // of r.mca.burlfs-unsaved
};

void PrintTo(const other_writer_case &c, std::ostream *os) { *os << c.name; }

const other_writer_case other_writer_cases[] = {
    {"entries_written", "cat @/1/v", "echo 7 > @/1/v", true, false, 1, "{v=1} {v=222} (none)",
     "{v=7} {v=222} (none)"},
    {"entries_written_after_a_save", "echo 6 > @/1/v && sync @/1/v", "echo 7 > @/1/v", true, false, 1,
     "{v=6} {v=222} (none)", "{v=7} {v=222} (none)"},
    {"old_sector_reused", "cat @/1/v @/2/v", "echo 7 > @/1/v", true, true, 1, "{v=1} {v=222} {v=555}",
     "{v=7} {v=222} {v=555}"},
    {"data_only", "cat @/1/v", "echo 7 > @/1/v", false, false, 0, "{v=7} {v=2} (none)", "(none)"},
};

class OtherWriter : public mt::MountTestWith<other_writer_case> {};

// A sector holding the tree {v=v} as a zlib chunk.
std::vector<uint8_t> chunk_sector(int32_t v)
{
    tb::tree_ptr t(tb::compound("", {tb::i32("v", v)}));
    auto data = rb::compressed(t.get());
    std::vector<uint8_t> sector(4096, 0);
    sector[2] = uint8_t((data.size() + 1) >> 8);
    sector[3] = uint8_t(data.size() + 1);
    sector[4] = 2;
    std::copy(data.begin(), data.end(), sector.begin() + 5);
    return sector;
}

// Writes the entries of chunk i, by hand: at sector, one sector long.
bool write_entries(int fd, unsigned i, uint32_t sector, uint32_t when)
{
    uint8_t entry[4] = {uint8_t(sector >> 16), uint8_t(sector >> 8), uint8_t(sector), 1};
    uint8_t stamp[4] = {uint8_t(when >> 24), uint8_t(when >> 16), uint8_t(when >> 8), uint8_t(when)};
    return pwrite(fd, entry, 4, 4 * i) == 4 && pwrite(fd, stamp, 4, 4096 + 4 * i) == 4;
}

std::string chunks_1_2_5(const std::vector<uint8_t> &file)
{
    return chunk_text(file, 1) + " " + chunk_text(file, 2) + " " + chunk_text(file, 5);
}

TEST_P(OtherWriter, ItsChangeSurvives)
{
    const auto &c = GetParam();
    tb::tree_ptr one(tb::compound("", {tb::i32("v", 1)})), two(tb::compound("", {tb::i32("v", 2)}));
    auto bytes = rb::build({chunk_spec(1, 2, 1, rb::compressed(one.get()), 2, 100),
                            chunk_spec(2, 3, 1, rb::compressed(two.get()), 2, 200)});
    mt::mounted fs;
    ASSERT_TRUE(fs.start(bytes, {"-o", "region"}, "r.mca"));
    sh(fs, c.before);
    // The other program, with plain writes into the file.
    int fd = open(fs.file().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    off_t end = lseek(fd, 0, SEEK_END);
    ASSERT_EQ(end % 4096, 0);
    auto sector = chunk_sector(222);
    ASSERT_EQ(pwrite(fd, sector.data(), sector.size(), end), 4096);
    if (c.entries_written) {
        ASSERT_TRUE(write_entries(fd, 2, uint32_t(end / 4096), 2222));
    }
    if (c.sector_reused) {
        auto five = chunk_sector(555);
        ASSERT_EQ(pwrite(fd, five.data(), five.size(), 3 * 4096), 4096);
        ASSERT_TRUE(write_entries(fd, 5, 3, 5555));
    }
    close(fd);
    auto theirs = rb::read_file(fs.file());
    sh(fs, c.after);
    std::string aside = fs.file() + ".burlfs-unsaved";
    std::vector<std::string> allowed;
    if (c.status)
        allowed.push_back(R"(burlfs\[\d+\]: .*/r\.mca was changed by another program while mounted; it is left as it is, )"
                          R"(and the changes were saved to .*/r\.mca\.burlfs-unsaved)");
    mf::outcome o = fs.finish(c.status, allowed);
    if (c.status) {
        EXPECT_NE(o.log.find(fs.file() + " was changed by another program while mounted; it is left as it is, and the "
                             "changes were saved to " + aside + "\n"),
                  std::string::npos)
            << o.log;
        EXPECT_EQ(rb::read_file(fs.file()), theirs);
    }
    auto saved = rb::read_file(fs.file());
    EXPECT_EQ(chunks_1_2_5(saved), c.file);
    if (!c.entries_written) {
        // The sector the other program wrote is as it left it.
        ASSERT_GE(saved.size(), size_t(end) + 4096);
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), saved.begin() + end));
    }
    EXPECT_EQ(exists(aside) ? chunks_1_2_5(rb::read_file(aside)) : "(none)", c.aside);
}

// With a write file the mounted file is only read: the write file receives
// it as it is at the first save, with the mount's changes.
TEST_F(RegionSafety, WriteFileTakesAnotherProgramsChunks)
{
    tb::tree_ptr one(tb::compound("", {tb::i32("v", 1)})), two(tb::compound("", {tb::i32("v", 2)}));
    auto bytes = rb::build({chunk_spec(1, 2, 1, rb::compressed(one.get()), 2, 100),
                            chunk_spec(2, 3, 1, rb::compressed(two.get()), 2, 200)});
    mt::mounted fs;
    std::string out = fs.scratch_path("w.mca");
    ASSERT_TRUE(fs.start(bytes, {"-o", "region,writefile=" + out}, "r.mca"));
    int fd = open(fs.file().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    auto sector = chunk_sector(222), five = chunk_sector(555);
    ASSERT_EQ(pwrite(fd, sector.data(), sector.size(), 4 * 4096), 4096);
    ASSERT_TRUE(write_entries(fd, 2, 4, 2222));
    ASSERT_EQ(pwrite(fd, five.data(), five.size(), 3 * 4096), 4096);
    ASSERT_TRUE(write_entries(fd, 5, 3, 5555));
    close(fd);
    auto theirs = rb::read_file(fs.file());
    sh(fs, "echo 7 > @/1/v");
    fs.finish();
    EXPECT_EQ(rb::read_file(fs.file()), theirs);
    EXPECT_EQ(chunks_1_2_5(rb::read_file(out)), "{v=7} {v=222} {v=555}");
}

INSTANTIATE_TEST_SUITE_P(RegionSafety, OtherWriter, testing::ValuesIn(other_writer_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Another program replaces r.1.2.mca and the file of its external chunk 5
// (c.37.64.mcc) with its own. The save goes into the directory
// r.1.2.mca.burlfs-unsaved, where the region and its external chunks can be
// read back, and leaves the new files alone, whatever becomes of chunk 5.
struct replaced_external_case {
    const char *name;
    const char *command;
    int32_t five;       // v of chunk 5 in the copy, -1: deleted
    bool five_external; // in the copy
    const char *zero;   // chunk 0 in the copy
};

void PrintTo(const replaced_external_case &c, std::ostream *os) { *os << c.name; }

const replaced_external_case replaced_external_cases[] = {
    {"external_changed", "echo 55 > @/5/v && echo 1 > @/0/v", 55, true, "{v=1}"},
    {"external_back_in_region", "rm @/5/b && echo 55 > @/5/v", 55, false, "{v=100}"},
    {"external_deleted", "rm -rf @/5 && echo 1 > @/0/v", -1, false, "{v=1}"},
};

class ReplacedWithExternals : public mt::MountTestWith<replaced_external_case> {};

TEST_P(ReplacedWithExternals, NewFilesAreLeftAlone)
{
    const auto &c = GetParam();
    mt::mounted fs;
    tb::tree_ptr zero(tb::compound("", {tb::i32("v", 100)})), five = big_tree(105, 5);
    tb::tree_ptr their_zero(tb::compound("", {tb::i32("v", 900)})), their_five(tb::compound("", {tb::i32("v", 905)}));
    auto region = [](const nbt_node *first) {
        return rb::build({chunk_spec(0, 2, 1, rb::compressed(first)), chunk_spec(5, 3, 1, {}, 128 + 2)});
    };
    std::string mcc = fs.scratch_path("c.37.64.mcc");
    rb::write_file(mcc, rb::stored(five.get(), 2));
    rb::write_file(fs.scratch_path("new.mca"), region(their_zero.get()));
    rb::write_file(fs.scratch_path("new.mcc"), rb::stored(their_five.get(), 2));
    ASSERT_TRUE(fs.start(region(zero.get()), {"-o", "region"}, "r.1.2.mca"));
    EXPECT_EQ(sh(fs, "cat @/5/v"), "105\n");
    auto theirs = rb::read_file(fs.scratch_path("new.mca"));
    auto their_mcc = rb::read_file(fs.scratch_path("new.mcc"));
    sh(fs, "mv " + fs.scratch_path("new.mca") + " " + fs.file() + " && mv " + fs.scratch_path("new.mcc") + " " + mcc);
    sh(fs, c.command);
    std::string dir = fs.file() + ".burlfs-unsaved", copy = dir + "/r.1.2.mca";
    mf::outcome o = fs.finish(1, {R"(burlfs\[\d+\]: .*/r\.1\.2\.mca was replaced by another file while mounted; it is left as )"
                                  R"(it is, and the changes were saved to .*/r\.1\.2\.mca\.burlfs-unsaved/r\.1\.2\.mca)"});
    EXPECT_NE(o.log.find(" was replaced by another file while mounted; it is left as it is, and the changes were saved "
                         "to " + copy + "\n"),
              std::string::npos)
        << o.log;
    EXPECT_EQ(rb::read_file(fs.file()), theirs);
    EXPECT_EQ(rb::read_file(mcc), their_mcc);
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    auto saved = rb::read_file(copy);
    tb::tree_ptr back(rb::read_chunk(saved, 5, copy));
    if (c.five < 0) {
        EXPECT_EQ(location_entry(saved, 5), 0u);
    } else {
        ASSERT_TRUE(back);
        EXPECT_EQ(v_of(back.get()), c.five);
        EXPECT_EQ(type_byte(saved, 5) >= 128, c.five_external);
    }
    EXPECT_EQ(exists(dir + "/c.37.64.mcc"), c.five_external);
    EXPECT_EQ(chunk_text(saved, 0), c.zero);
}

INSTANTIATE_TEST_SUITE_P(RegionSafety, ReplacedWithExternals, testing::ValuesIn(replaced_external_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A symbolic link planted where a chunk's file goes, to a file with two
// links: the save replaces the link with the chunk's file and writes
// nothing into the file it pointed to.
TEST_F(RegionSafety, PlantedLinkAtAnExternalChunksName)
{
    mt::mounted fs;
    std::string victim = fs.scratch_path("victim");
    rb::write_file(victim, {'k', 'e', 'e', 'p'});
    ASSERT_EQ(link(victim.c_str(), fs.scratch_path("victim2").c_str()), 0);
    std::string mcc = fs.scratch_path("c.33.65.mcc"); // chunk 33 of region 1,2
    ASSERT_EQ(symlink(victim.c_str(), mcc.c_str()), 0);
    std::string noise = fs.scratch_path("noise");
    rb::write_file(noise, random_bytes(external_noise, 9));
    tb::tree_ptr t(tb::compound("", {tb::i32("v", 33)}));
    ASSERT_TRUE(fs.start(rb::build({chunk_spec(33, 2, 1, rb::compressed(t.get()))}), {"-o", "region"}, "r.1.2.mca"));
    sh(fs, ": > @/33/int8array:b && cat " + noise + " > @/33/b");
    fs.finish();
    EXPECT_EQ(rb::read_file(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    struct stat st {};
    ASSERT_EQ(lstat(mcc.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    auto saved = rb::read_file(fs.file());
    tb::tree_ptr back(rb::read_chunk(saved, 33, fs.file()));
    ASSERT_TRUE(back);
    EXPECT_EQ(v_of(back.get()), 33);
    EXPECT_EQ(nbt_find_by_name(back.get(), "b")->payload.tag_byte_array.length, int32_t(external_noise));
}

} // namespace
