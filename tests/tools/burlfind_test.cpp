// burlfind run as a process on NBT files, regions and worlds the tests
// build, and on the shared real regions against counts made with the
// library's trees.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "burl_version.h"
#include "region_builder.h"
#include "tool_test.h"
#include "tree_builder.h"

namespace {

using bytes = std::vector<uint8_t>;

// The root holds one compound named Data whose entries test how paths are spelled: the level_cases
// output writes the name "a/b" as "a%2Fb" and the name "int32:odd" as "string:int32:odd", and the
// note's newline comes back as "\n" under -print-value.
nbt_node *level_tree()
{
    return tb::compound("", {tb::compound("Data", {
        tb::str("LevelName", "Test World"),
        tb::i64("Time", 1234),
        tb::f32("ratio", 0.1f),
        tb::str("int32:odd", "x"),
        tb::i8("a/b", 7),
        tb::list("Players", TAG_COMPOUND, {
            tb::compound(nullptr, {tb::str("name", "alice"), tb::i32("level", 5)}),
            tb::compound(nullptr, {tb::str("name", "bob"), tb::i32("level", 12)}),
        }),
        tb::ints("Pos", {1, 2, 3}),
        tb::str("note", "line1\nline2"),
    })});
}

// Chunk roots carry three int32 tags (DataVersion, xPos, zPos) and one string, Status; the -count
// case in ChunksChosenByCoordinates depends on that three.
nbt_node *chunk_tree(int x, int z, const char *status)
{
    return tb::compound("", {tb::i32("DataVersion", 3337), tb::str("Status", status), tb::i32("xPos", x),
                             tb::i32("zPos", z)});
}

// A region of the given chunks, each in as many sectors as it needs.
struct built_chunk {
    // Slot in the 32 by 32 table; the tests read it as x = index % 32 and z = index / 32, so 33 is
    // chunk (1,1) and 40 is (8,1).
    unsigned index;
    // Bytes as stored in the region, already compressed; empty for a chunk kept in an external
    // file.
    bytes data;
    // Compression byte written in the chunk header; 130 sets the external flag (128) over zlib,
    // and the chunk then lives in a c.X.Z.mcc file.
    uint8_t compression;
};

bytes region_of(const std::vector<built_chunk> &chunks)
{
    std::vector<rb::chunk> laid;
    // Sectors 0 and 1 hold the region's location and timestamp tables, so chunk data starts at
    // sector 2.
    uint32_t sector = 2;
    for (const built_chunk &c : chunks) {
        // Each chunk takes its data plus the 5-byte header (4-byte length and compression byte),
        // rounded up to whole 4096-byte sectors: 5000 bytes gives (5000 + 5 + 4095) / 4096 = 2
        // sectors, and empty external data still takes 1.
        auto count = uint8_t((c.data.size() + 5 + 4095) / 4096);
        laid.push_back({c.index, sector, count, c.data, c.compression});
        // Chunks are packed back to back in the order given, not in index order.
        sector += count;
    }
    return rb::build(laid);
}

// The default status "full" is what the -value full cases match.
bytes stored_chunk(int x, int z, uint8_t compression, const char *status = "full")
{
    tb::tree_ptr t(chunk_tree(x, z, status));
    return rb::stored(t.get(), compression);
}

// Takes ownership of tree and frees it after compressing, so callers pass a freshly built tree
// straight in.
bytes gzip_file(nbt_node *tree)
{
    tb::tree_ptr t(tree);
    return rb::compressed(t.get(), COMPRESSION_GZIP);
}

// Expected error lines use the library's own wording for a status instead of fixed text.
std::string status_text(nbt_status s) { return nbt_error_to_string(s); }

class Burlfind : public ToolTest {
protected:
    // Every run passes "./burlfind" as the program name, which is why usage and error lines in the
    // expected output start with it.
    proc::result find(const std::vector<std::string> &args) const { return run(BURLFIND, "./burlfind", args); }
    std::string at(const std::string &name) const { return dir / name; }

    // Each test gets a fresh level.dat, region r.0.0.mca and the external file for chunk 33.
    void SetUp() override
    {
        rb::write_file(at("level.dat"), gzip_file(level_tree()));
        // Chunk 40's stream is damaged; chunk 41's data end early.
        bytes damaged = stored_chunk(8, 1, 2);
        // Flipping a byte in the middle of the compressed stream makes decompression fail,
        // reported as STATUS_ZLIB for chunk 40.
        damaged[damaged.size() / 2] ^= 0xff;
        tb::tree_ptr cut_tree(chunk_tree(9, 1, "full"));
        // The uncompressed tree loses its last 3 bytes before compression, so chunk 41 inflates
        // fine but its NBT ends early (STATUS_CORRUPT); tags before the cut, such as Status, are
        // still found, while zPos, the last tag, is not.
        bytes cut = tb::binary(cut_tree.get());
        cut.resize(cut.size() - 3);
        // Slots 0 to 3 cover zlib, gzip, none and LZ4 storage, with chunk 1's status "spawn"; slot
        // 33 is external and has no data in the region.
        rb::write_file(at("r.0.0.mca"), region_of({
            {0, stored_chunk(0, 0, 2), 2},
            {1, stored_chunk(1, 0, 1, "spawn"), 1},
            {2, stored_chunk(2, 0, 3), 3},
            {3, stored_chunk(3, 0, 4), 4},
            {33, {}, 130},
            {40, damaged, 2},
            {41, zlib_of(cut), 2},
        }));
        // External file for chunk 33, named by its coordinates (1,1) and holding zlib data,
        // matching the 130 header in the region.
        rb::write_file(at("c.1.1.mcc"), stored_chunk(1, 1, 2));
    }
};

// out is what standard output must hold, except in CommandLineErrors, where it is compared with
// standard error; status is the exit code.
struct find_case {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    int status;
};

// Lets gtest name a failing case by its name instead of dumping its bytes.
void PrintTo(const find_case &c, std::ostream *os) { *os << c.name; }

// With one path, printed paths are relative to that file; with two, each line starts with its path
// as given. Exit status is 0 when anything matched and 1 when nothing did. An expression with no
// action prints its matches; in or_binds_loosest, -o binds looser than the implied -a, so Time
// matches a branch with no action and is not printed, while Pos prints with an empty value. %c is
// empty for a plain file. The print0 text is built with length 20 because it holds a NUL.
const std::vector<find_case> level_cases = {
    {"every_tag", {"level.dat"},
     "Data\nData/LevelName\nData/Time\nData/ratio\nData/string:int32:odd\nData/a%2Fb\nData/Players\n"
     "Data/Players/0\nData/Players/0/name\nData/Players/0/level\nData/Players/1\nData/Players/1/name\n"
     "Data/Players/1/level\nData/Pos\nData/note\n", 0},
    {"name", {"level.dat", "-name", "level"}, "Data/Players/0/level\nData/Players/1/level\n", 0},
    {"escaped_name", {"level.dat", "-name", "a%2Fb"}, "Data/a%2Fb\n", 0},
    {"type_and_number", {"level.dat", "-type", "int32", "-gt", "6"}, "Data/Players/1/level\n", 0},
    {"type_alias", {"level.dat", "-type", "byte"}, "Data/a%2Fb\n", 0},
    {"value_glob", {"level.dat", "-value", "b*", "-print-value"}, "Data/Players/1/name\tbob\n", 0},
    {"float_shown_text", {"level.dat", "-value", "0.1"}, "Data/ratio\n", 0},
    {"float_compared", {"level.dat", "-lt", "0.5", "-gt", "0.09"}, "Data/ratio\n", 0},
    {"integer_exact", {"level.dat", "-eq", "1234"}, "Data/Time\n", 0},
    {"parentheses_and_or", {"level.dat", "(", "-name", "name", "-o", "-name", "level", ")", "-a", "-path", "*/1/*"},
     "Data/Players/1/name\nData/Players/1/level\n", 0},
    {"negation", {"level.dat", "-path", "Data/Players/*", "!", "-type", "compound", "-not", "-type", "string"},
     "Data/Players/0/level\nData/Players/1/level\n", 0},
    {"or_binds_loosest", {"level.dat", "-name", "Time", "-o", "-name", "Pos", "-print-value"},
     "Data/Pos\t\n", 0},
    {"count_of_elements", {"level.dat", "-count-eq", "3"}, "Data/Pos\n", 0},
    {"count_of_items", {"level.dat", "-count-gt", "1", "-type", "list"}, "Data/Players\n", 0},
    {"regex_on_path", {"level.dat", "-regex", ".*/[0-9]+"}, "Data/Players/0\nData/Players/1\n", 0},
    {"regex_on_value", {"level.dat", "-value-regex", "[0-9]+"},
     "Data/Time\nData/a%2Fb\nData/Players/0/level\nData/Players/1/level\n", 0},
    {"printf", {"level.dat", "-name", "Time", "-printf", "%n %t %v %c|%f %%\\t%p\\n"},
     "Time int64 1234 |level.dat %\tData/Time\n", 0},
    {"control_bytes_escaped", {"level.dat", "-name", "note", "-print-value"}, "Data/note\tline1\\nline2\n", 0},
    {"print0", {"level.dat", "-name", "Time", "-print0", "-name", "Time", "-print"},
     std::string("Data/Time\0Data/Time\n", 20), 0},
    {"print_chunk_of_a_file", {"level.dat", "-name", "level", "-print-chunk"}, ".\n", 0},
    {"count", {"level.dat", "-name", "level", "-count"}, "level.dat\t2\n", 0},
    {"nothing_matches", {"level.dat", "-name", "nothing"}, "", 1},
    {"no_chunk_in_a_file", {"level.dat", "-chunk", "0,0"}, "", 1},
    {"path_after_double_dash", {"-j", "2", "--", "level.dat", "-name", "Time"}, "Data/Time\n", 0},
    {"two_paths", {"level.dat", "./level.dat", "-name", "Time"}, "level.dat/Data/Time\n./level.dat/Data/Time\n", 0},
};

// Each case runs in its own fixture, so SetUp rebuilds the files every time.
class Expressions : public Burlfind, public testing::WithParamInterface<find_case> {};

TEST_P(Expressions, ExactOutput)
{
    const find_case &c = GetParam();
    // Every expression case must leave standard error empty.
    expect_outcome(find(c.args), {c.out, "", c.status});
}

// Each instance is named after its case, so names must stay valid test names of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Level, Expressions, testing::ValuesIn(level_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Damaged chunks are reported on standard error with index and coordinates and make the status 2,
// while matches in sound chunks are still printed.
TEST_F(Burlfind, RegionChunksByNumberWithDamageReported)
{
    std::string damage = "./burlfind: r.0.0.mca: chunk 40 (8,1): " + status_text(STATUS_ZLIB) + "\n" +
                         "./burlfind: r.0.0.mca: chunk 41 (9,1): " + status_text(STATUS_CORRUPT) + "\n";
    // Every storage form: zlib, gzip, none, LZ4 and an external chunk.
    expect_outcome(find({"r.0.0.mca", "-name", "Status"}),
                   {"0/Status\n1/Status\n2/Status\n3/Status\n33/Status\n41/Status\n", damage, 2});
    // Chunk 41 is missing here because the cut removed part of zPos, its last tag; the external
    // chunk 33 is at z = 1.
    expect_outcome(find({"r.0.0.mca", "-name", "zPos", "-print-value"}),
                   {"0/zPos\t0\n1/zPos\t0\n2/zPos\t0\n3/zPos\t0\n33/zPos\t1\n", damage, 2});
    // %c prints the chunk's coordinates, here "1,0" for index 1; only chunk 40's error appears in
    // this run.
    expect_outcome(find({"r.0.0.mca", "-value", "spawn", "-printf", "%c %p\\n"}),
                   {"1,0 1/Status\n", "./burlfind: r.0.0.mca: chunk 40 (8,1): " + status_text(STATUS_ZLIB) + "\n", 2});
}

TEST_F(Burlfind, ChunksChosenByCoordinates)
{
    // -within takes two corners X1,Z1,X2,Z2 in either order, so "1,0,0,0" picks chunks 0 and 1.
    // The count case sums chunks 0 to 3, each with three int32 tags: 4 × 3 = 12. Chunks 40 and 41
    // lie outside every chosen area, so no damage is reported and standard error stays empty.
    const find_case cases[] = {
        {"chunk", {"r.0.0.mca", "-chunk", "1,1", "-name", "Status"}, "33/Status\n", 0},
        {"within", {"r.0.0.mca", "-within", "1,0,0,0", "-name", "Status"}, "0/Status\n1/Status\n", 0},
        {"print_chunk", {"r.0.0.mca", "-within", "0,0,3,0", "-value", "full", "-print-chunk"}, "0\n2\n3\n", 0},
        {"count", {"r.0.0.mca", "-within", "0,0,3,0", "-type", "int32", "-count"}, "r.0.0.mca\t12\n", 0},
        {"none", {"r.0.0.mca", "-chunk", "5,5"}, "", 1},
    };
    for (const find_case &c : cases) {
        // Labels any failure inside the loop with the case's name.
        SCOPED_TRACE(c.name);
        expect_outcome(find(c.args), {c.out, "", c.status});
    }
}

TEST_F(Burlfind, CommandLineErrors)
{
    // For each of these, the message goes to standard error, nothing goes to standard output, and
    // the status is 2.
    const find_case cases[] = {
        {"no_path", {"-name", "x"}, "Usage: ./burlfind [-j N] [-q] PATH... [EXPRESSION]\n", 2},
        {"unknown_type", {"level.dat", "-type", "nope"}, "./burlfind: unknown type 'nope' for -type\n", 2},
        {"missing_operand", {"level.dat", "-name"}, "./burlfind: missing argument to '-name'\n", 2},
        {"unclosed", {"level.dat", "(", "-name", "x"}, "./burlfind: missing ')'\n", 2},
        {"stray_close", {"level.dat", "-name", "x", ")"}, "./burlfind: unexpected ')'\n", 2},
        {"unknown_test", {"level.dat", "-size", "3"}, "./burlfind: unknown predicate '-size'\n", 2},
        {"not_a_number", {"level.dat", "-lt", "x"}, "./burlfind: 'x' is no number for -lt\n", 2},
        {"bad_chunk", {"level.dat", "-chunk", "1"}, "./burlfind: '1' is not X,Z for -chunk\n", 2},
        {"bad_threads", {"-j", "0", "level.dat"}, "./burlfind: -j takes a number of threads from 1 to 1024\n", 2},
        {"missing_file", {"nothing.dat"}, "./burlfind: nothing.dat: No such file or directory\n", 2},
    };
    for (const find_case &c : cases) {
        SCOPED_TRACE(c.name);
        expect_outcome(find(c.args), {"", c.out, c.status});
    }
}

TEST_F(Burlfind, HelpAndVersion)
{
    proc::result help = find({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind at position 0 only tests that the help text starts with the usage line.
    EXPECT_EQ(help.out.rfind("Usage: ./burlfind [-j N] [-q] PATH... [EXPRESSION]\n", 0), 0u);
    expect_outcome(find({"--version"}), {std::string("burlfind ") + BURL_VERSION + "\n", "", 0});
}

// A world in both layouts: the vanilla dimensions in DIM-1 and in
// dimensions/minecraft/..., NBT files at any depth, files that are neither
// left out.
TEST_F(Burlfind, WorldFolderNamedAsItsMount)
{
    // Makes the parent folders of a path under world and returns its full path.
    auto w = [&](const std::string &p) {
        std::filesystem::create_directories(std::filesystem::path(at("world/" + p)).parent_path());
        return at("world/" + p);
    };
    rb::write_file(w("level.dat"), gzip_file(level_tree()));
    // Neither NBT nor region data, so the walk must leave it out without an error.
    rb::write_file(w("session.lock"), {0xe2, 0x98, 0x83});
    rb::write_file(w("data/minecraft/raids.dat"), gzip_file(tb::compound("", {tb::str("name", "alice")})));
    rb::write_file(w("playerdata/0a.dat"), gzip_file(tb::compound("", {tb::str("name", "alice")})));
    rb::write_file(w("playerdata/notes.json"), {'{', '}', '\n'});
    // Chunk 33 here is again external, backed by c.1.1.mcc beside it.
    rb::write_file(w("region/r.0.0.mca"), region_of({{0, stored_chunk(0, 0, 2), 2}, {33, {}, 130}}));
    rb::write_file(w("region/c.1.1.mcc"), stored_chunk(1, 1, 2));
    rb::write_file(w("region/level.dat"), gzip_file(level_tree())); // not shown in a region folder
    // Region (-1,0) slot 0 is chunk (-32,0): x = -1 × 32 + 0.
    rb::write_file(w("DIM-1/region/r.-1.0.mca"), region_of({{0, stored_chunk(-32, 0, 2), 2}}));
    // Region (0,-1) slot 1 is chunk (1,-32).
    rb::write_file(w("dimensions/minecraft/overworld/region/r.0.-1.mca"),
                   region_of({{1, stored_chunk(1, -32, 2), 2}}));
    // Inside a world, region chunks are named by coordinates under their folder rather than by
    // slot, and lines come in byte order of the path, so "DIM-1" sorts before "dimensions".
    expect_outcome(find({"world", "-name", "Status"}),
                   {"DIM-1/region/-32,0/Status\ndimensions/minecraft/overworld/region/1,-32/Status\n"
                    "region/0,0/Status\nregion/1,1/Status\n", "", 0});
    expect_outcome(find({"world", "-value", "alice"}),
                   {"data/minecraft/raids.dat/name\nlevel.dat/Data/Players/0/name\nplayerdata/0a.dat/name\n", "", 0});
    // "world/" keeps its slash in the prefix, and level.dat given again appears a second time; the
    // expression reads as -value alice, or -chunk -32,0 together with -name xPos.
    expect_outcome(find({"world/", "level.dat", "-value", "alice", "-o", "-chunk", "-32,0", "-name", "xPos"}),
                   {"world/DIM-1/region/-32,0/xPos\nworld/data/minecraft/raids.dat/name\n"
                    "world/level.dat/Data/Players/0/name\nworld/playerdata/0a.dat/name\nlevel.dat/Data/Players/0/name\n",
                    "", 0});
    // The area -32..1 on both axes holds all four chunks.
    expect_outcome(find({"world", "-within", "-32,-32,1,1", "-name", "Status", "-print-chunk"}),
                   {"DIM-1/region/-32,0\ndimensions/minecraft/overworld/region/1,-32\nregion/0,0\nregion/1,1\n", "", 0});
}

// The number of nodes of every chunk of a real region that pass a test,
// counted on the trees the library parses.
uint64_t count_in_trees(const std::string &path, const std::function<bool(const nbt_node *)> &test)
{
    // A failed open is recorded as a failure, and the r && guard then leaves the count at 0.
    nbt_region *r = nbt_region_open(path.c_str(), nullptr);
    EXPECT_NE(r, nullptr);
    uint64_t found = 0;
    // nbt_map takes a plain function pointer, so the captureless callback reaches the predicate,
    // counter and root flag through aux.
    struct counting {
        const std::function<bool(const nbt_node *)> &test;
        uint64_t &found;
        bool root = true;
    };
    for (uint32_t i = 0; r && i < NBT_REGION_CHUNKS; i++) {
        nbt_chunk_info info;
        // Slots with no chunk are skipped.
        if (!nbt_region_chunk(r, i, &info))
            continue;
        tb::tree_ptr tree(nbt_region_parse(r, i));
        EXPECT_NE(tree, nullptr);
        // A new counting for each chunk resets root, so every chunk's root is left out.
        counting c{test, found};
        nbt_map(tree.get(), [](nbt_node *n, void *aux) {
            auto *c = static_cast<counting *>(aux);
            // This relies on nbt_map visiting the root first; root is cleared after that first
            // call.
            if (!c->root && c->test(n)) // the root is the chunk's directory
                c->found++;
            c->root = false;
            // Returning true keeps the walk going over every node.
            return true;
        }, &c);
    }
    nbt_region_close(r);
    return found;
}

// Sorted because directory_iterator's order is unspecified and the expected lines follow the
// argument order; an absent folder gives no paths.
std::vector<std::string> real_regions()
{
    std::vector<std::string> paths;
    if (std::filesystem::is_directory(BURL_SHARED_DATA))
        for (const auto &e : std::filesystem::directory_iterator(BURL_SHARED_DATA))
            if (e.path().extension() == ".mca")
                paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Each search runs burlfind once over all real regions and compares its per-file counts with
// counts from walking the parsed trees.
TEST_F(Burlfind, RealRegionsAgreeWithTheTrees)
{
    std::vector<std::string> regions = real_regions();
    if (regions.empty())
        GTEST_SKIP() << "no real regions in " << BURL_SHARED_DATA;
    auto string_is = [](const char *s) {
        // Only string tags equal to the whole text count, so a -value without glob characters is
        // an exact comparison.
        return [s](const nbt_node *n) { return n->type == TAG_STRING && strcmp(n->payload.tag_string, s) == 0; };
    };
    // -eq 1 must match 1 in every numeric tag type, floats included; strings, arrays and
    // containers never match.
    auto number_is_one = [](const nbt_node *n) {
        const auto &p = n->payload;
        switch (n->type) {
        case TAG_BYTE: return p.tag_byte == 1;
        case TAG_SHORT: return p.tag_short == 1;
        case TAG_INT: return p.tag_int == 1;
        case TAG_LONG: return p.tag_long == 1;
        case TAG_FLOAT: return p.tag_float == 1.0f;
        case TAG_DOUBLE: return p.tag_double == 1.0;
        default: return false;
        }
    };
    struct search {
        std::vector<std::string> expression;
        std::function<bool(const nbt_node *)> test;
    };
    const search searches[] = {
        {{"-value", "minecraft:stone"}, string_is("minecraft:stone")},
        {{"-value", "minecraft:diamond_ore"}, string_is("minecraft:diamond_ore")},
        {{"-value", "full"}, string_is("full")},
        {{"-eq", "1"}, number_is_one},
    };
    for (const search &s : searches) {
        // -q keeps progress off standard error, which must end up empty.
        std::vector<std::string> args = {"-q"};
        std::string want;
        for (const std::string &r : regions) {
            args.push_back(r);
            // One line per region in argument order: its path, a tab and its count.
            want += r + "\t" + std::to_string(count_in_trees(r, s.test)) + "\n";
        }
        args.insert(args.end(), s.expression.begin(), s.expression.end());
        args.push_back("-count");
        proc::result got = find(args);
        EXPECT_EQ(got.out, want) << s.expression[1];
        EXPECT_EQ(got.err, "");
    }
}

// Output and errors must not depend on the thread count; with no real regions it still runs on the
// two built files.
TEST_F(Burlfind, SameOutputOnOneThreadAndOnEight)
{
    std::vector<std::string> regions = real_regions();
    std::vector<std::string> args = {"level.dat", "r.0.0.mca"};
    args.insert(args.end(), regions.begin(), regions.end());
    for (const char *expression : {"minecraft:*", "*"}) {
        std::vector<std::string> with = args;
        with.insert(with.end(), {"-value", expression, "-print-value"});
        // After this insert with[1] is the thread count, which is how the second run switches to
        // 8.
        with.insert(with.begin(), {"-j", "1"});
        proc::result one = find(with);
        with[1] = "8";
        proc::result eight = find(with);
        // A minimum size keeps the comparison from passing on two empty outputs.
        EXPECT_GT(one.out.size(), 1000u);
        EXPECT_EQ(one.out, eight.out);
        EXPECT_EQ(one.err, eight.err);
        EXPECT_EQ(one.status, 2); // the damaged chunks
        EXPECT_EQ(eight.status, 2);
    }
}

// Runs burlfind with standard error on a terminal and standard output in a
// file; what the terminal showed, the output, and the exit status.
struct terminal_run {
    std::string shown, out;
    int status = -1;
};

// Returns status -1 and empty text if no pseudo-terminal can be opened.
terminal_run on_terminal(const std::string &dir, const std::vector<std::string> &args)
{
    terminal_run r;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return r;
    std::string out_path = dir + "/stdout";
    pid_t child = fork();
    if (child == 0) {
        // Opened before the chdir, from a path that already includes dir; standard input is
        // inherited unchanged.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Any setup failure ends the child with 127, which the test sees as a wrong status.
        if (chdir(dir.c_str()) != 0 || out < 0 || dup2(out, 1) < 0 || dup2(slave, 2) < 0)
            _exit(127);
        std::vector<char *> argv = {const_cast<char *>("./burlfind")};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(BURLFIND, argv.data());
        _exit(127);
    }
    // The parent's copy of the slave must be closed, or the terminal would stay open after the
    // child exits and the read loop would not end.
    close(slave);
    char block[4096];
    for (ssize_t n; (n = read(master, block, sizeof block)) > 0;) // EIO once the child is gone
        r.shown.append(block, size_t(n));
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after waitpid, when the child has written everything.
    bytes written = rb::read_file(out_path);
    r.out.assign(written.begin(), written.end());
    return r;
}

TEST_F(Burlfind, ProgressOnATerminalOnlyAndErasedAtTheEnd)
{
    // Two paths, so the output line carries the file's name; the damaged chunks in r.0.0.mca make
    // the status 2.
    terminal_run shown = on_terminal(dir.path(), {"level.dat", "r.0.0.mca", "-name", "Time"});
    EXPECT_EQ(shown.status, 2);
    EXPECT_EQ(shown.out, "level.dat/Data/Time\n");
    // The line is drawn, the damage reported on a line of its own, and the line erased last.
    EXPECT_NE(shown.shown.find("\rburlfind: "), std::string::npos) << shown.shown;
    EXPECT_NE(shown.shown.find(" of 2 files, "), std::string::npos) << shown.shown;
    // Before an error line, "\r\x1b[K" returns to the line start and clears the progress text so
    // the message stands alone.
    EXPECT_NE(shown.shown.find("\r\x1b[K./burlfind: r.0.0.mca: chunk 40 (8,1)"), std::string::npos) << shown.shown;
    size_t last_drawn = shown.shown.rfind("\rburlfind: ");
    // Some clear must follow the last drawn progress line, so the terminal is left without it.
    EXPECT_NE(shown.shown.find("\r\x1b[K", last_drawn + 1), std::string::npos) << shown.shown;

    // With -q nothing reaches the terminal, and one path gives paths relative to the file.
    terminal_run quiet = on_terminal(dir.path(), {"-q", "level.dat", "-name", "Time"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "Data/Time\n");
    EXPECT_EQ(quiet.shown, "");
}

} // namespace
