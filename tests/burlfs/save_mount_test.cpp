// Saving at unmount: what reaches the file, what stays untouched, and how
// failures are reported (logged, and exit status 1).
#include <sys/mount.h>
#include <sys/stat.h>

#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>

#include "chunk_spec.h"
#include "killed_save.h"
#include "mount_test_support.h"
#include "raw_compress.h"
#include "tiny_tmpfs.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

struct timespec mtime_of(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

bool same_time(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

nbt_node *sample_tree()
{
    return tb::compound("root", {tb::i32("n", 1), tb::str("s", "text"), tb::list("l", TAG_DOUBLE, {tb::f64(nullptr, 0.5)}),
                                 tb::compound("c", {tb::longs("la", {1, 2})})});
}

void expect_tree(const std::vector<uint8_t> &bytes, const nbt_node *expected)
{
    tb::tree_ptr saved(mt::parse_saved(bytes));
    ASSERT_TRUE(saved) << nbt_error_to_string(nbt_status(errno));
    EXPECT_TRUE(nbt_eq(saved.get(), expected)) << tree_text(saved.get()) << "\nexpected\n" << tree_text(expected);
}

class NbtSave : public mt::MountTest {};

// Work on the mount that leaves the tree as it was: the file keeps its bytes
// and its time. touch of existing entries changes nothing, so it saves
// nothing either.
struct untouched_case {
    const char *name;
    const char *look;    // output the same before and after command ("" for none)
    const char *command;
    const char *out;     // of command
};

void PrintTo(const untouched_case &c, std::ostream *os) { *os << c.name; }

const untouched_case untouched_cases[] = {
    {"read", "", "cat @/n @/l/0; ls @/c", "1\n0.5\nla\n"},
    {"touched", "stat -c '%s %a %Y' @/n @/l/0 @/c", "touch @/n @/l/0 @/c && cat @/n", "1\n"},
};

class Untouched : public mt::MountTestWith<untouched_case> {};

TEST_P(Untouched, FileKeepsItsBytesAndTime)
{
    const auto &c = GetParam();
    tb::tree_ptr tree(sample_tree());
    auto bytes = mt::nbt_file(tree.get(), COMPRESSION_ZLIB);
    mt::mounted fs;
    ASSERT_TRUE(fs.start(bytes, {}));
    auto before = mtime_of(fs.file());
    auto looked = sh(fs, c.look);
    EXPECT_EQ(sh(fs, c.command), c.out);
    EXPECT_EQ(sh(fs, c.look), looked);
    fs.finish();
    EXPECT_EQ(rb::read_file(fs.file()), bytes);
    EXPECT_TRUE(same_time(mtime_of(fs.file()), before));
}

INSTANTIATE_TEST_SUITE_P(NbtSave, Untouched, testing::ValuesIn(untouched_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// How a test file is stored: compressed, or the tree's bytes as they are.
enum class stored { gzip, zlib, none };

std::vector<uint8_t> stored_file(const nbt_node *tree, stored how)
{
    if (how == stored::none)
        return tb::binary(tree);
    return mt::nbt_file(tree, how == stored::gzip ? COMPRESSION_GZIP : COMPRESSION_ZLIB);
}

nbt_node *sample_with_n_2()
{
    nbt_node *tree = sample_tree();
    nbt_find_by_name(tree, "n")->payload.tag_int = 2;
    return tree;
}

// A changed tree is saved whole in the chosen compression, or else in the
// one it was loaded with.
struct compression_case {
    const char *name;
    stored mounted;
    std::vector<std::string> args; // "@" stands for the test's scratch directory
    const char *command;
    const char *saved_as;       // the file that receives the tree, in the scratch directory
    const char *magic;          // the saved file's first bytes
    nbt_node *(*expected)();
};

void PrintTo(const compression_case &c, std::ostream *os) { *os << c.name; }

const compression_case compression_cases[] = {
    {"zlib_stays_zlib", stored::zlib, {}, "echo 7 > @/n && mkdir @/c/compound:d && echo 1.25 > @/l/0 && rm @/s",
     "t.nbt", "78",
     [] {
         return tb::compound("root", {tb::i32("n", 7), tb::list("l", TAG_DOUBLE, {tb::f64(nullptr, 1.25)}),
                                      tb::compound("c", {tb::longs("la", {1, 2}), tb::compound("d")})});
     }},
    {"zlib_when_chosen", stored::gzip, {"-o", "compression=zlib"}, "echo 2 > @/n", "t.nbt", "78", sample_with_n_2},
    {"gzip_when_chosen", stored::zlib, {"-o", "compression=gzip"}, "echo 2 > @/n", "t.nbt", "1f 8b", sample_with_n_2},
    // Uncompressed NBT begins with its root's tag type, a compound here.
    {"none_stays_none", stored::none, {}, "echo 2 > @/n", "t.nbt", "0a 00 04", sample_with_n_2},
    {"gzip_when_chosen_for_none", stored::none, {"-o", "compression=gzip"}, "echo 2 > @/n", "t.nbt", "1f 8b",
     sample_with_n_2},
    {"none_when_chosen", stored::gzip, {"-o", "compression=none"}, "echo 2 > @/n", "t.nbt", "0a 00 04",
     sample_with_n_2},
    {"none_stays_none_in_write_file", stored::none, {"-o", "writefile=@/out.nbt"}, "echo 2 > @/n", "out.nbt",
     "0a 00 04", sample_with_n_2},
};

class SavedCompression : public mt::MountTestWith<compression_case> {};

TEST_P(SavedCompression, ChangedTreeIsSavedWhole)
{
    const auto &c = GetParam();
    tb::tree_ptr tree(sample_tree());
    mt::mounted fs;
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(mt::substitute(a, fs.scratch_path("")));
    auto bytes = stored_file(tree.get(), c.mounted);
    ASSERT_TRUE(fs.start(bytes, args));
    sh(fs, c.command);
    fs.finish();
    std::string saved_path = fs.scratch_path(c.saved_as);
    if (saved_path != fs.file()) {
        EXPECT_EQ(rb::read_file(fs.file()), bytes);
    }
    auto saved = rb::read_file(saved_path);
    size_t magic = (strlen(c.magic) + 1) / 3;
    ASSERT_GE(saved.size(), magic);
    EXPECT_EQ(tb::to_hex(saved.data(), magic), c.magic);
    tb::tree_ptr expected(c.expected());
    expect_tree(saved, expected.get());
    if (std::string_view(c.magic).substr(0, 2) == "0a") {
        EXPECT_EQ(saved, tb::binary(expected.get())); // uncompressed: the tree's bytes and nothing after
    }
}

INSTANTIATE_TEST_SUITE_P(NbtSave, SavedCompression, testing::ValuesIn(compression_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Uncompressed NBT stays uncompressed, and compression=none makes it so.
TEST_F(NbtSave, UncompressedFileIsSavedUncompressed)
{
    tb::tree_ptr tree(sample_tree());
    struct buffer raw = nbt_dump_binary(tree.get());
    ASSERT_TRUE(raw.data);
    std::vector<uint8_t> plain(raw.data, raw.data + raw.len);
    free(raw.data);
    nbt_find_by_name(tree.get(), "n")->payload.tag_int = 2;
    struct buffer changed = nbt_dump_binary(tree.get());
    ASSERT_TRUE(changed.data);
    std::vector<uint8_t> expected(changed.data, changed.data + changed.len);
    free(changed.data);
    for (const auto &[bytes, args] : {std::pair{plain, std::vector<std::string>{}},
                                      std::pair{mt::nbt_file(tree.get()), std::vector<std::string>{"-o", "compression=none"}}}) {
        mt::mounted fs;
        ASSERT_TRUE(fs.start(bytes, args));
        sh(fs, "echo 2 > @/n");
        fs.finish();
        EXPECT_EQ(rb::read_file(fs.file()), expected);
    }
}

TEST_F(NbtSave, ShorterTreeLeavesNoOldBytes)
{
    tb::tree_ptr tree(tb::compound("", {tb::i32("n", 1), tb::bytes("noise", random_bytes(3000, 1))}));
    auto bytes = mt::nbt_file(tree.get());
    mt::mounted fs;
    ASSERT_TRUE(fs.start(bytes, {}));
    sh(fs, "rm @/noise");
    fs.finish();
    auto saved = rb::read_file(fs.file());
    tb::tree_ptr expected(tb::compound("", {tb::i32("n", 1)}));
    expect_tree(saved, expected.get());
    EXPECT_EQ(saved.size(), rb::compressed(expected.get(), COMPRESSION_GZIP).size());
    EXPECT_EQ(mt::tool({"gzip", "-t", fs.file()}).status, 0);
}

// What the user has around the file survives a save: its mode and owner
// (the file is replaced), its other hard links (it is written in place and
// cut to the new stream), a symbolic link to it (its target is replaced).
// "$F" stands for the mounted path, "$D" for its directory.
struct kept_case {
    const char *name;
    const char *set_up;
    bool same_inode;   // of the file the save writes
    const char *check; // run after the save
    const char *out;
};

void PrintTo(const kept_case &c, std::ostream *os) { *os << c.name; }

const kept_case kept_cases[] = {
    {"mode_and_owner", "chmod 640 $F && chown 1234:5678 $F", false, "stat -c '%a %u %g %h' $F", "640 1234 5678 1\n"},
    {"hard_link", "ln $F $D/other.nbt", true, "stat -c %h $F && cmp $F $D/other.nbt && echo same", "2\nsame\n"},
    {"symbolic_link", "mkdir $D/real && mv $F $D/real/t.nbt && ln -s real/t.nbt $F", false,
     "stat -c %F $F && readlink $F", "symbolic link\nreal/t.nbt\n"},
};

class KeptBySave : public mt::MountTestWith<kept_case> {};

TEST_P(KeptBySave, SaveKeepsWhatTheUserHas)
{
    const kept_case &c = GetParam();
    tb::tree_ptr tree(tb::compound("", {tb::i32("n", 1), tb::bytes("noise", random_bytes(3000, 6))}));
    mt::mounted fs;
    std::string file = fs.scratch_path("t.nbt"), dir = fs.scratch_path("");
    rb::write_file(file, mt::nbt_file(tree.get()));
    auto in_dir = [&](const char *command) {
        proc::options o;
        o.env = {"F=" + file, "D=" + dir};
        return proc::run("bash", {"-c", command}, o);
    };
    ASSERT_EQ(in_dir(c.set_up).status, 0);
    auto inode = [&] {
        struct stat st {};
        stat(file.c_str(), &st);
        return st.st_ino;
    };
    ino_t before = inode();
    ASSERT_TRUE(fs.start_file(file, {}));
    sh(fs, "rm @/noise && echo 2 > @/n");
    fs.finish();
    tb::tree_ptr expected(tb::compound("", {tb::i32("n", 2)}));
    auto saved = rb::read_file(file);
    expect_tree(saved, expected.get());
    EXPECT_EQ(saved.size(), rb::compressed(expected.get(), COMPRESSION_GZIP).size());
    EXPECT_EQ(inode() == before, c.same_inode);
    proc::result checked = in_dir(c.check);
    EXPECT_EQ(checked.out, c.out) << checked.err;
    // No temporary file is left beside the file.
    EXPECT_EQ(in_dir("ls -A $D | grep -v -x -e mnt -e t.nbt -e other.nbt -e real").out, "");
}

INSTANTIATE_TEST_SUITE_P(NbtSave, KeptBySave, testing::ValuesIn(kept_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NbtSave, WriteFileAlwaysGetsTheWholeTree)
{
    tb::tree_ptr tree(sample_tree());
    auto bytes = mt::nbt_file(tree.get(), COMPRESSION_ZLIB);
    mt::mounted fs;
    std::string out = fs.scratch_path("out.nbt");
    ASSERT_TRUE(fs.start(bytes, {"-o", "writefile=" + out}));
    EXPECT_EQ(sh(fs, "cat @/s"), "text\n");
    fs.finish();
    EXPECT_EQ(rb::read_file(fs.file()), bytes);
    auto saved = rb::read_file(out);
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved[0], 0x78); // the compression it was loaded with
    expect_tree(saved, tree.get());
}

TEST_F(NbtSave, WriteFileThatIsTheMountedFile)
{
    tb::tree_ptr tree(sample_tree());
    mt::mounted fs;
    ASSERT_TRUE(fs.scratch_path("t.nbt").size());
    ASSERT_TRUE(fs.start(mt::nbt_file(tree.get()), {"-o", "writefile=" + fs.scratch_path("t.nbt")}));
    sh(fs, "echo changed > @/s");
    fs.finish();
    tb::set_string(nbt_find_by_name(tree.get(), "s"), "changed");
    expect_tree(rb::read_file(fs.file()), tree.get());
}

// A list made empty and never given an element type is saved with element
// type End, as the game writes empty lists; the save does not fail.
TEST_F(NbtSave, UntypedListIsSavedWithElementTypeEnd)
{
    tb::tree_ptr tree(tb::compound("", {tb::i32("n", 1)}));
    mt::mounted fs;
    ASSERT_TRUE(fs.start(mt::nbt_file(tree.get()), {}));
    sh(fs, "echo 9 > @/n && mkdir @/list:u");
    fs.finish();
    auto saved = rb::read_file(fs.file());
    auto bytes = rc::inflate(saved.data(), saved.size());
    ASSERT_TRUE(bytes);
    auto expected = tb::hex("0a 0000  03 0001 6e 00000009  09 0001 75 00 00000000  00");
    EXPECT_EQ(tb::to_hex(bytes->data(), bytes->size()), tb::to_hex(expected.data(), expected.size()));
}

TEST_F(NbtSave, WriteErrorIsLogged)
{
    mt::mounted fs;
    tiny_tmpfs space(fs.scratch_path("space"), 64 * 1024);
    REQUIRE_TMPFS(space);
    tb::tree_ptr tree(tb::compound("", {tb::i32("n", 1)}));
    std::string file = fs.scratch_path("space/t.nbt");
    rb::write_file(file, mt::nbt_file(tree.get()));
    space.fill();
    ASSERT_TRUE(fs.start_file(file, {}));
    // Incompressible bytes make the tree need more room than is left.
    std::string noise = fs.scratch_path("noise");
    rb::write_file(noise, random_bytes(20000, 2));
    sh(fs,  ": > @/int8array:b && cat " + noise + " > @/b");
    auto before = rb::read_file(file);
    const char *message = "Failed to save NBT file, No space left on device";
    mf::outcome o = fs.finish(1, {R"(burlfs\[\d+\]: Failed to save NBT file, No space left on device)"});
    EXPECT_NE(o.log.find(message), std::string::npos) << o.log;
    EXPECT_EQ(rb::read_file(file), before);
    EXPECT_EQ(mt::tool({"ls", "-A", fs.scratch_path("space")}).out, "filler\nt.nbt\n"); // no temporary file left
}

// A region file of three chunks in gzip and zlib.
struct region_file {
    std::vector<uint8_t> bytes;
    static constexpr unsigned chunks[] = {1, 2, 40};

    static nbt_node *chunk_tree(unsigned i)
    {
        return tb::compound("", {tb::i32("v", int32_t(i)), tb::str("s", std::string(i, 'x'))});
    }

    region_file()
    {
        std::vector<rb::chunk> list;
        uint32_t sector = 2;
        for (unsigned i : chunks) {
            tb::tree_ptr t(chunk_tree(i));
            nbt_compression c = i == 2 ? COMPRESSION_GZIP : COMPRESSION_ZLIB;
            list.push_back(chunk_spec(i, sector, 1, rb::compressed(t.get(), c), c == COMPRESSION_GZIP ? 1 : 2, 1000 + i));
            sector += 2; // a gap of one sector after each chunk
        }
        bytes = rb::build(list);
    }
};

class RegionSave : public mt::MountTest {
protected:
    region_file region;

    static uint32_t be32(const std::vector<uint8_t> &b, size_t at)
    {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    }

    // The bytes that differ between two files of the same length, as ranges.
    static std::vector<std::pair<size_t, size_t>> differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
    {
        std::vector<std::pair<size_t, size_t>> ranges;
        for (size_t i = 0; i < a.size(); i++) {
            if (a[i] == b[i])
                continue;
            if (!ranges.empty() && ranges.back().second == i)
                ranges.back().second = i + 1;
            else
                ranges.push_back({i, i + 1});
        }
        return ranges;
    }

    static tb::tree_ptr chunk_of(const std::vector<uint8_t> &file, unsigned i)
    {
        return tb::tree_ptr(rb::read_chunk(file, i));
    }
};

TEST_F(RegionSave, UnchangedRegionIsUntouched)
{
    mt::mounted fs;
    ASSERT_TRUE(fs.start(region.bytes, {"-o", "region"}, "r.mca"));
    auto before = mtime_of(fs.file());
    EXPECT_EQ(sh(fs, "cat @/2/v @/40/s"), "2\n" + std::string(40, 'x') + "\n");
    fs.finish();
    EXPECT_EQ(rb::read_file(fs.file()), region.bytes);
    EXPECT_TRUE(same_time(mtime_of(fs.file()), before));
}

// The changed chunk moves into the first free sector (3); nothing else but
// its location and timestamp entries changes.
TEST_F(RegionSave, ChangedChunkMovesIntoFreeSectors)
{
    mt::mounted fs;
    ASSERT_TRUE(fs.start(region.bytes, {"-o", "region"}, "r.mca"));
    time_t start = time(nullptr);
    sh(fs, "echo 22 > @/2/v");
    fs.finish();
    auto saved = rb::read_file(fs.file());
    ASSERT_EQ(saved.size(), region.bytes.size());
    for (auto [from, to] : differences(region.bytes, saved)) {
        bool in_entries = (from >= 8 && to <= 12) || (from >= 4096 + 8 && to <= 4096 + 12);
        bool in_free_sector = from >= 3 * 4096 && to <= 4 * 4096;
        EXPECT_TRUE(in_entries || in_free_sector) << from << ".." << to;
    }
    EXPECT_EQ(be32(saved, 8), 3u << 8 | 1);
    EXPECT_EQ(saved[3 * 4096 + 4], 1); // the chunk keeps its gzip byte
    EXPECT_GE(be32(saved, 4096 + 8), uint32_t(start));
    tb::tree_ptr expected(region_file::chunk_tree(2));
    nbt_find_by_name(expected.get(), "v")->payload.tag_int = 22;
    tb::tree_ptr chunk = chunk_of(saved, 2);
    ASSERT_TRUE(chunk);
    EXPECT_TRUE(nbt_eq(chunk.get(), expected.get())) << tree_text(chunk.get());
}

TEST_F(RegionSave, ChosenCompressionReplacesTheChunksOwn)
{
    mt::mounted fs;
    ASSERT_TRUE(fs.start(region.bytes, {"-o", "region,compression=zlib"}, "r.mca"));
    sh(fs, "echo 0 > @/2/v");
    fs.finish();
    auto saved = rb::read_file(fs.file());
    size_t at = size_t(be32(saved, 8) >> 8) * 4096;
    EXPECT_EQ(saved[at + 4], 2);
    EXPECT_EQ(saved[at + 5], 0x78);
    ASSERT_TRUE(chunk_of(saved, 2));
}

TEST_F(RegionSave, MovesBetweenChunksReachBoth)
{
    mt::mounted fs;
    ASSERT_TRUE(fs.start(region.bytes, {"-o", "region"}, "r.mca"));
    sh(fs, "mv @/1/s @/40/t");
    fs.finish({0});
    auto saved = rb::read_file(fs.file());
    EXPECT_EQ(tree_text(chunk_of(saved, 1).get()), "{v=1}");
    EXPECT_EQ(tree_text(chunk_of(saved, 40).get()), "{v=40,s='" + std::string(40, 'x') + "',t='x'}");
    EXPECT_EQ(tree_text(chunk_of(saved, 2).get()), "{v=2,s='xx'}");
}

// A chunk that outgrows its sector and every free run is appended; the
// others keep their bytes, and no two chunks overlap.
TEST_F(RegionSave, GrownChunkIsAppended)
{
    mt::mounted fs;
    std::string noise = fs.scratch_path("noise");
    rb::write_file(noise, random_bytes(6000, 3));
    ASSERT_TRUE(fs.start(region.bytes, {"-o", "region"}, "r.mca"));
    sh(fs, ": > @/2/int8array:b && cat " + noise + " > @/2/b && echo 11 > @/1/v");
    fs.finish();
    auto saved = rb::read_file(fs.file());
    EXPECT_EQ(saved.size() % 4096, 0u);
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (unsigned i : region_file::chunks) {
        uint32_t entry = be32(saved, 4 * i);
        ASSERT_LE(size_t(entry >> 8) * 4096 + (entry & 0xff) * 4096, saved.size()) << i;
        spans.push_back({entry >> 8, (entry >> 8) + (entry & 0xff)});
    }
    std::sort(spans.begin(), spans.end());
    for (size_t k = 1; k < spans.size(); k++)
        EXPECT_LE(spans[k - 1].second, spans[k].first);
    EXPECT_EQ(be32(saved, 8) >> 8, 7u); // after the end of the old file
    EXPECT_EQ(tree_text(chunk_of(saved, 1).get()), "{v=11,s='x'}");
    tb::tree_ptr two = chunk_of(saved, 2);
    ASSERT_TRUE(two);
    EXPECT_EQ(nbt_find_by_name(two.get(), "b")->payload.tag_byte_array.length, 6000);
    // Chunk 40 and its entries are as they were.
    EXPECT_TRUE(std::equal(saved.begin() + 6 * 4096, saved.begin() + 7 * 4096, region.bytes.begin() + 6 * 4096));
    EXPECT_EQ(be32(saved, 4 * 40), be32(region.bytes, 4 * 40));
    EXPECT_EQ(be32(saved, 4096 + 4 * 40), 1040u);
    // Mounted again, the saved file shows both changes.
    mt::mounted again;
    ASSERT_TRUE(again.start(saved, {"-o", "region", "-r"}, "r.mca"));
    EXPECT_EQ(sh(again, "cmp @/2/b " + noise + " && cat @/1/v @/40/v"), "11\n40\n");
    again.finish();
}

// A chunk whose compressed form needs more than 255 sectors cannot be
// stored in a region whose name gives no position for a file of its own
// (r.mca): its entries and bytes stay as they were, the other changed chunk
// is saved, and the save fails.
TEST_F(RegionSave, ChunkOverTheSectorLimitKeepsItsBytes)
{
    mt::mounted fs;
    std::string noise = fs.scratch_path("noise");
    rb::write_file(noise, random_bytes(255 * 4096, 8));
    ASSERT_TRUE(fs.start(region.bytes, {"-o", "region"}, "r.mca"));
    sh(fs, ": > @/40/int8array:b && cat " + noise + " > @/40/b && echo 11 > @/1/v");
    const char *message = R"(burlfs\[\d+\]: Chunk 40 is too big to store, need \d+ bytes, more than a region file holds, )"
                          R"(and .*/r\.mca is not named r\.X\.Z\.mca, so it cannot have a file of its own)";
    mf::outcome o = fs.finish(1, {message});
    EXPECT_NE(o.log.find("Chunk 40 is too big to store"), std::string::npos) << o.log;
    auto saved = rb::read_file(fs.file());
    ASSERT_EQ(saved.size(), region.bytes.size()); // chunk 1 moved into the free sector 3
    EXPECT_EQ(be32(saved, 4 * 40), be32(region.bytes, 4 * 40));
    EXPECT_EQ(be32(saved, 4096 + 4 * 40), be32(region.bytes, 4096 + 4 * 40));
    EXPECT_TRUE(std::equal(saved.begin() + 6 * 4096, saved.end(), region.bytes.begin() + 6 * 4096));
    EXPECT_EQ(tree_text(chunk_of(saved, 40).get()), tree_text(tb::tree_ptr(region_file::chunk_tree(40)).get()));
    EXPECT_EQ(tree_text(chunk_of(saved, 1).get()), "{v=11,s='x'}");
}

TEST_F(RegionSave, UntypedListIsSavedWithElementTypeEnd)
{
    mt::mounted fs;
    ASSERT_TRUE(fs.start(region.bytes, {"-o", "region"}, "r.mca"));
    sh(fs, "mkdir @/40/list:untyped");
    fs.finish();
    tb::tree_ptr chunk = chunk_of(rb::read_file(fs.file()), 40);
    ASSERT_TRUE(chunk);
    tb::tree_ptr expected(region_file::chunk_tree(40));
    tb::append(expected.get(), tb::list("untyped", TAG_END));
    EXPECT_EQ(tree_text(chunk.get()), tree_text(expected.get()));
}

// The write file receives what an in-place save would make of the file.
TEST_F(RegionSave, WriteFileGetsTheWholeSavedRegion)
{
    mt::mounted fs;
    std::string out = fs.scratch_path("out.mca");
    rb::write_file(out, std::vector<uint8_t>(region.bytes.size() + 100, 0xaa));
    ASSERT_TRUE(fs.start(region.bytes, {"-o", "region,writefile=" + out}, "r.mca"));
    sh(fs, "echo 3 > @/40/v");
    fs.finish();
    EXPECT_EQ(rb::read_file(fs.file()), region.bytes);
    auto saved = rb::read_file(out);
    mt::mounted in_place;
    ASSERT_TRUE(in_place.start(region.bytes, {"-o", "region"}, "r.mca"));
    sh(in_place, "echo 3 > @/40/v");
    in_place.finish();
    auto expected = rb::read_file(in_place.file());
    // The timestamps are those of the two changes.
    for (auto *file : {&saved, &expected})
        std::fill(file->begin() + 4096 + 4 * 40, file->begin() + 4096 + 4 * 41, 0);
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(tree_text(chunk_of(saved, 40).get()), "{v=3,s='" + std::string(40, 'x') + "'}");
}

TEST_F(RegionSave, FullDiskLeavesTheWriteFileAsItWas)
{
    mt::mounted fs;
    tiny_tmpfs space(fs.scratch_path("space"), 64 * 1024);
    REQUIRE_TMPFS(space);
    std::string out = fs.scratch_path("space/out.mca");
    rb::write_file(out, {1, 2, 3});
    space.fill(3);
    ASSERT_TRUE(fs.start(region.bytes, {"-o", "region,writefile=" + out}, "r.mca"));
    // The record for burlfs -u is sometimes not made beside a tiny tmpfs;
    // that warning is not what this test is about.
    mf::outcome o = fs.finish(1, {R"(burlfs\[\d+\]: Failed to save region file, writing the header: No space left on device)",
                                  R"(burlfs\[\d+\]: No record of the mount for burlfs -u: .*)"});
    EXPECT_NE(o.log.find("No space left on device"), std::string::npos) << o.log;
    EXPECT_EQ(rb::read_file(out), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(mt::tool({"ls", "-A", fs.scratch_path("space")}).out, "filler\nout.mca\n");
}

// fsync of any file in the mount saves the tree there and then, as a save
// at unmount would; the file it saved keeps receiving later changes.
TEST_F(NbtSave, FsyncSavesBeforeUnmount)
{
    tb::tree_ptr tree(sample_tree());
    auto bytes = mt::nbt_file(tree.get(), COMPRESSION_ZLIB);
    mt::mounted fs;
    ASSERT_TRUE(fs.start(bytes, {}));
    sh(fs, "echo 5 > @/n && sync @/s");
    nbt_find_by_name(tree.get(), "n")->payload.tag_int = 5;
    auto synced = rb::read_file(fs.file());
    ASSERT_GE(synced.size(), 1u);
    EXPECT_EQ(synced[0], 0x78);
    expect_tree(synced, tree.get());
    sh(fs, "echo 6 > @/n && rm @/s");
    fs.finish();
    tb::tree_ptr expected(tb::compound("root", {tb::i32("n", 6), tb::list("l", TAG_DOUBLE, {tb::f64(nullptr, 0.5)}),
                                                tb::compound("c", {tb::longs("la", {1, 2})})}));
    expect_tree(rb::read_file(fs.file()), expected.get());
}

// fsync clears the change marks: with no change after it, unmounting
// writes nothing more, for an NBT file and for a region alike.
TEST_F(RegionSave, NothingChangedSinceAnFsyncIsWrittenAgain)
{
    struct synced_case {
        std::vector<uint8_t> bytes;
        std::vector<std::string> args;
        const char *name, *change, *synced;
    };
    tb::tree_ptr tree(sample_tree());
    for (const synced_case &c : {synced_case{mt::nbt_file(tree.get()), {}, "t.nbt", "echo 5 > @/n", "n"},
                                 synced_case{region.bytes, {"-o", "region"}, "r.mca", "echo 22 > @/2/v", "2/v"}}) {
        mt::mounted fs;
        ASSERT_TRUE(fs.start(c.bytes, c.args, c.name));
        sh(fs, std::string(c.change) + " && sync @/" + c.synced);
        auto synced = rb::read_file(fs.file());
        EXPECT_NE(synced, c.bytes) << c.name;
        struct stat before {};
        stat(fs.file().c_str(), &before);
        fs.finish();
        struct stat after {};
        stat(fs.file().c_str(), &after);
        EXPECT_EQ(rb::read_file(fs.file()), synced) << c.name;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        EXPECT_TRUE(same_time(after.st_mtim, before.st_mtim)) << c.name;
    }
}

// A save that fails on fsync reports its error to the caller; the file
// stays as it was.
TEST_F(NbtSave, FailingFsyncReturnsTheError)
{
    mt::mounted fs;
    tiny_tmpfs space(fs.scratch_path("space"), 64 * 1024);
    REQUIRE_TMPFS(space);
    tb::tree_ptr tree(tb::compound("", {tb::i32("n", 1)}));
    std::string file = fs.scratch_path("space/t.nbt");
    auto bytes = mt::nbt_file(tree.get());
    rb::write_file(file, bytes);
    space.fill();
    ASSERT_TRUE(fs.start_file(file, {}));
    std::string noise = fs.scratch_path("noise");
    rb::write_file(noise, random_bytes(20000, 4));
    sh(fs, ": > @/int8array:b && cat " + noise + " > @/b");
    proc::result r = mt::tool({"sync", fs.at("b")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(rb::read_file(file), bytes);
    const char *message = R"(burlfs\[\d+\]: Failed to save NBT file, No space left on device)";
    fs.finish(1, {message});
    EXPECT_EQ(rb::read_file(file), bytes);
}

TEST_F(NbtSave, KilledDuringSaveLeavesOldOrNew)
{
    // Incompressible bytes make the save long enough to be hit.
    tb::tree_ptr tree(tb::compound("", {tb::i32("n", 1), tb::bytes("noise", random_bytes(3 << 20, 5))}));
    auto bytes = mt::nbt_file(tree.get());
    killed_save k;
    auto saved = k.round(false, bytes, {}, "t.nbt", "echo 2 > @/n", "n");
    tb::tree_ptr expected(tb::compound("", {tb::i32("n", 2), tb::bytes("noise", random_bytes(3 << 20, 5))}));
    expect_tree(saved, expected.get());
    int old_ones = 0;
    for (int i = 0; i < 8; i++) {
        saved = k.round(true, bytes, {}, "t.nbt", "echo 2 > @/n", "n");
        if (saved == bytes) {
            old_ones++;
            continue;
        }
        tb::tree_ptr now(mt::parse_saved(saved));
        ASSERT_TRUE(now) << "round " << i << ": neither old nor new, " << saved.size() << " bytes";
        EXPECT_TRUE(nbt_eq(now.get(), expected.get())) << "round " << i;
    }
    RecordProperty("old", old_ones);
}

// Many changed chunks saved at once: whenever burlfs dies, each chunk is
// whole with its old or its new contents.
TEST_F(RegionSave, KilledDuringSaveLeavesEachChunkOldOrNew)
{
    constexpr unsigned count = 300;
    auto tree = [](unsigned i, int32_t v) {
        return tb::tree_ptr(tb::compound("", {tb::i32("v", v), tb::bytes("noise", random_bytes(3000, i))}));
    };
    std::vector<rb::chunk> list;
    for (unsigned i = 0; i < count; i++)
        list.push_back(chunk_spec(i, 2 + i, 1, rb::compressed(tree(i, int32_t(i)).get())));
    auto bytes = rb::build(list);
    std::string change = "for i in $(seq 0 " + std::to_string(count - 1) + "); do echo $((i + 1000)) > @/$i/v; done";
    auto check = [&](const std::vector<uint8_t> &saved, bool all_new, int round) {
        for (unsigned i = 0; i < count; i++) {
            tb::tree_ptr chunk = chunk_of(saved, i);
            ASSERT_TRUE(chunk) << "round " << round << ", chunk " << i;
            int32_t v = nbt_find_by_name(chunk.get(), "v")->payload.tag_int;
            if (all_new || v != int32_t(i))
                EXPECT_TRUE(nbt_eq(chunk.get(), tree(i, int32_t(i + 1000)).get())) << "round " << round << ", chunk " << i;
            else
                EXPECT_TRUE(nbt_eq(chunk.get(), tree(i, int32_t(i)).get())) << "round " << round << ", chunk " << i;
        }
    };
    killed_save k;
    check(k.round(false, bytes, {"-o", "region"}, "r.mca", change, "0/v"), true, 0);
    for (int i = 1; i <= 6; i++)
        check(k.round(true, bytes, {"-o", "region"}, "r.mca", change, "0/v"), false, i);
}

} // namespace

namespace {

// A chunk whose length field leaves no room, or too little, for the field
// itself in its sectors. Chunk 0 (sector 2) has length field L; chunk 1
// (sector 3) changes and is saved into a write file. A chunk that fits its
// sectors is copied within them; one whose L bytes pass its sectors is
// damage a save could copy over chunk 1, and a read-write mount refuses it.
struct fit_case {
    const char *name;
    int32_t length;
    bool accepted;
};

void PrintTo(const fit_case &c, std::ostream *os) { *os << c.name; }

const fit_case fit_cases[] = {
    {"fits_exactly", 4092, true},
    {"one_byte_over", 4093, false},
    {"length_is_sector_space", 4096, false},
};

class ChunkFit : public mt::MountTestWith<fit_case> {};

TEST_P(ChunkFit, WriteFileCopiesChunksWithinTheirSectors)
{
    const auto &c = GetParam();
    tb::tree_ptr zero(tb::compound("", {tb::i32("v", 100)}));
    tb::tree_ptr one(tb::compound("", {tb::i32("v", 101)}));
    auto bytes = rb::build({chunk_spec(0, 2, 1, rb::compressed(zero.get()), 2, 0, c.length),
                            chunk_spec(1, 3, 1, rb::compressed(one.get()), 2, 0)});
    mt::mounted fs;
    std::string out = fs.scratch_path("out.mca");
    if (!c.accepted) {
        rb::write_file(fs.scratch_path("r.mca"), bytes);
        proc::result r = mt::burlfs({"-f", "-o", "region,writefile=" + out, fs.scratch_path("r.mca"),
                                     fs.scratch_path("mnt")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Chunk 0 has invalid size " + std::to_string(c.length) + "\nCannot continue in read-write mode\n");
        EXPECT_TRUE(rb::read_file(out).empty());
        // Read-only, it is served.
        ASSERT_TRUE(fs.start(bytes, {"-o", "region,ro"}, "r.mca"));
        EXPECT_EQ(sh(fs, "cat @/0/v @/1/v"), "100\n101\n");
        fs.finish(0, {R"(Chunk 0 has invalid size \d+)"});
        return;
    }
    ASSERT_TRUE(fs.start(bytes, {"-o", "region,writefile=" + out}, "r.mca"));
    sh(fs, "echo 7 > @/1/v && sync @/1/v && echo 8 > @/1/v");
    fs.finish();
    EXPECT_EQ(rb::read_file(fs.file()), bytes);
    auto saved = rb::read_file(out);
    // Chunk 0 is whole, with the bytes of its sector.
    ASSERT_GE(saved.size(), 4 * 4096u);
    EXPECT_TRUE(std::equal(saved.begin() + 2 * 4096, saved.begin() + 3 * 4096, bytes.begin() + 2 * 4096));
    tb::tree_ptr first(rb::read_chunk(saved, 0)), second(rb::read_chunk(saved, 1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(tree_text(first.get()), "{v=100}");
    EXPECT_EQ(tree_text(second.get()), "{v=8}");
}

INSTANTIATE_TEST_SUITE_P(RegionSave, ChunkFit, testing::ValuesIn(fit_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
