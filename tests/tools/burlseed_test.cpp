// burlseed: every option, the bytes of the files it writes, and its messages.
#include <cmath>
#include <filesystem>
#include <optional>

#include "burl_version.h"
#include "dir_listing.h"
#include "memory_limit.h"
#include "region_builder.h"
#include "tool_test.h"
#include "tree_builder.h"

namespace {

// The usage line. -h prints it on standard error with status 0. Argument errors print it with
// status 255, after getopt's own message where there is one.
const char *const usage = "Usage: ./burlseed [-C {gzip|zlib|none}] [-E {big|little}] [--bedrock-level[=N]] "
                          "[-L <root-node-name>] [--snbt FILE] [-v] <path>\n";

// What expect_file looks for at a path. none means no file and empty a zero-byte file. gzip and
// zlib are told apart by their headers and then inflated. plain is compared as raw bytes.
enum class file_kind { none, empty, gzip, zlib, plain };

// What is at f.nbt after the run.
struct file_check {
    file_kind kind;
    std::vector<uint8_t> content; // the uncompressed bytes
};

const file_check no_file = {file_kind::none, {}};
// A big-endian root compound with an empty name: tag 0a, name length 0000, then TAG_End 00.
const file_check empty_root_gzip = {file_kind::gzip, tb::hex("0a 0000 00")};

// Builds the uncompressed bytes of an empty root compound named name: tag 0a, the length as two
// big-endian bytes, the name's bytes, then TAG_End. For "level" that is 0a 0005 6c6576656c 00, the
// bytes the zlib_named_level row spells out.
std::vector<uint8_t> root_named(const std::string &name)
{
    std::vector<uint8_t> v = {0x0a, uint8_t(name.size() >> 8), uint8_t(name.size())};
    for (char c : name)
        v.push_back(uint8_t(c));
    v.push_back(0);
    return v;
}

// The uncompressed content of a gzip or zlib stream (automatic detection).
std::vector<uint8_t> inflated(const std::vector<uint8_t> &in)
{
    z_stream s{};
    // windowBits 47 is 15 + 32: a 32 KiB window with automatic gzip or zlib header detection, so
    // one function reads both kinds.
    EXPECT_EQ(inflateInit2(&s, 47), Z_OK);
    // One 1 MiB output buffer and a single inflate call with Z_FINISH. Content larger than that
    // would not reach Z_STREAM_END, and the check below would fail.
    std::vector<uint8_t> out(1 << 20);
    s.next_in = const_cast<Bytef *>(in.data());
    s.avail_in = uInt(in.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
    // Input left over means bytes after the end of the stream, which a written file must not have.
    EXPECT_EQ(s.avail_in, 0u) << "bytes after the stream";
    // total_out is how many bytes inflate wrote, so the result holds exactly the content.
    out.resize(s.total_out);
    inflateEnd(&s);
    return out;
}

// Asserts that path exists or not according to want.kind, then checks the content by kind. A
// failed ASSERT returns from this helper only, so the calling test goes on.
void expect_file(const std::string &path, const file_check &want)
{
    bool exists = std::filesystem::exists(path);
    ASSERT_EQ(exists, want.kind != file_kind::none) << path;
    if (!exists)
        return;
    auto bytes = rb::read_file(path);
    if (want.kind == file_kind::empty) {
        EXPECT_TRUE(bytes.empty());
        return;
    }
    if (want.kind == file_kind::plain) {
        // Comparing hex strings shows a mismatch as readable bytes in the failure message.
        EXPECT_EQ(tb::to_hex(bytes.data(), bytes.size()), tb::to_hex(want.content.data(), want.content.size()));
        return;
    }
    // Both header checks below need two bytes.
    ASSERT_GE(bytes.size(), 2u);
    // gzip files start with the magic bytes 1f 8b.
    bool gzip = bytes[0] == 0x1f && bytes[1] == 0x8b;
    // A zlib header has method 8 in its low nibble and, read as a 16-bit big-endian number, is a
    // multiple of 31; 0x789c = 30876 = 31 × 996 qualifies. 0x1f has low nibble f, so no gzip file
    // passes as zlib.
    bool zlib = (bytes[0] & 0x0f) == 8 && (bytes[0] << 8 | bytes[1]) % 31 == 0;
    EXPECT_EQ(gzip, want.kind == file_kind::gzip);
    EXPECT_EQ(zlib, want.kind == file_kind::zlib);
    // inflated runs twice here, once for the data and once for the size, each time inflating the
    // whole file.
    EXPECT_EQ(tb::to_hex(inflated(bytes).data(), inflated(bytes).size()),
              tb::to_hex(want.content.data(), want.content.size()));
}

// The root name has an unsigned 16-bit length.
const std::string long_name(65536, 'n');
// 65535 is the longest name the unsigned length holds, and it must be written. long_name, one byte
// longer, must fail.
const std::string longest_name(65535, 'n');
// 40000 is above 32767, so a length read as signed 16 bits would go negative; the row expects the
// name written in full.
const std::string name_40000(40000, 'n');

// One burlseed run. file is checked at f.nbt afterwards. snbt, when set, is both written to
// in.snbt and piped, so rows using "--snbt -" and "--snbt in.snbt" read the same text.
struct seed_case {
    const char *name;
    std::vector<std::string> args;
    outcome want;
    file_check file;
    std::optional<std::string> snbt = {}; // written to in.snbt and given on standard input
};

// The uncompressed bytes of a root compound named name holding one byte a.
std::vector<uint8_t> root_with_byte(const std::string &name, uint8_t a)
{
    // root_named's TAG_End is dropped so the byte entry lands inside the compound: tag 01, name
    // length 0001, one name byte, the value a, then a new TAG_End. root_with_byte("", 1) is 0a
    // 0000 01 0001 61 01 00.
    std::vector<uint8_t> v = root_named(name);
    v.pop_back();
    for (uint8_t b : tb::hex("01 0001 61"))
        v.push_back(b);
    v.push_back(a);
    v.push_back(0);
    return v;
}

// Lets GoogleTest name a row by its name alone in failure messages.
void PrintTo(const seed_case &c, std::ostream *os) { *os << c.name; }

// Status 255 marks bad arguments and 1 a failure to read or write, and failing rows expect no
// f.nbt. -N acts as -L, and the last -C or name given wins. Letters combine as in -vCzlib. -h and
// -V act before later arguments are checked. An argument after the path is a second path. A
// 65536-byte name does not fit the length field and is reported as a corrupt tree.
const seed_case seed_cases[] = {
    {"path_only_gzip", {"f.nbt"}, {"", "", 0}, empty_root_gzip},
    {"zlib_named_level", {"-C", "zlib", "-L", "level", "f.nbt"}, {"", "", 0}, {file_kind::zlib, tb::hex("0a 0005 6c6576656c 00")}},
    {"N_like_L", {"-C", "zlib", "-N", "level", "f.nbt"}, {"", "", 0}, {file_kind::zlib, root_named("level")}},
    {"explicit_gzip", {"-C", "gzip", "f.nbt"}, {"", "", 0}, empty_root_gzip},
    {"later_C_wins", {"-C", "zlib", "-C", "gzip", "f.nbt"}, {"", "", 0}, empty_root_gzip},
    {"later_name_wins", {"-L", "a", "-N", "b", "f.nbt"}, {"", "", 0}, {file_kind::gzip, root_named("b")}},
    {"combined_letters", {"-vCzlib", "f.nbt"},
     {"", "./burlseed: Writing following NBT tree into 'f.nbt':\n\nTAG_Compound(\"\") {\n}\n\n", 0},
     {file_kind::zlib, root_named("")}},
    {"verbose", {"-v", "-L", "level", "f.nbt"},
     {"", "./burlseed: Writing following NBT tree into 'f.nbt':\n\nTAG_Compound(\"level\") {\n}\n\n", 0},
     {file_kind::gzip, root_named("level")}},
    {"name_of_40000_bytes", {"-L", name_40000, "f.nbt"}, {"", "", 0}, {file_kind::gzip, root_named(name_40000)}},
    {"longest_name", {"-L", longest_name, "f.nbt"}, {"", "", 0}, {file_kind::gzip, root_named(longest_name)}},
    {"name_too_long_makes_no_file", {"-L", long_name, "f.nbt"},
     {"", "./burlseed: Failed to save NBT to f.nbt, NBT tree is corrupt.\n", 1}, no_file},
    {"unsupported_compression", {"-C", "lzma", "f.nbt"}, {"", "./burlseed: Compression type lzma is not supported\n", 255}, no_file},
    // Names of chunk forms that make no NBT file, or that nothing writes.
    {"region_only_compression", {"-C", "lz4", "f.nbt"}, {"", "./burlseed: Compression type lz4 is not supported\n", 255}, no_file},
    {"unwritable_compression", {"-C", "custom", "f.nbt"}, {"", "./burlseed: Compression type custom is not supported\n", 255}, no_file},
    {"help", {"-h", "f.nbt"}, {"", usage, 0}, no_file},
    {"help_acts_at_once", {"-h", "-x"}, {"", usage, 0}, no_file},
    {"long_help", {"--help", "f.nbt"},
     {std::string(usage) + "Creates a new NBT file holding an empty root compound, or the tree of\nSNBT text.\n\n"
          "  -C KIND       compression: gzip (the default), zlib or none\n"
          "  -E ORDER      byte order: big (the default) or little\n"
          "  --bedrock-level[=N]\n"
          "                write the 8-byte level.dat header of storage version N\n"
          "                (10 by default) before little-endian NBT (unless -E big);\n"
          "                little-endian and level.dat files are uncompressed unless\n"
          "                -C is given\n"
          "  -L NAME       name of the root (-N is the same; up to 65535 bytes)\n"
          "  --snbt FILE   the tree of the SNBT text in FILE; - reads standard input\n"
          "  -v            print the tree written on standard error\n"
          "  -h            print the usage line on standard error and exit\n"
          "  --help        print this help on standard output and exit\n"
          "  -V, --version print the version and exit\n",
      "", 0},
     no_file},
    {"long_version", {"--version"}, {std::string("burlseed ") + BURL_VERSION + "\n", "", 0}, no_file},
    {"unknown_long_option", {"--frob", "f.nbt"},
     {"", std::string("./burlseed: unrecognized option '--frob'\n") + usage, 255}, no_file},
    {"version", {"-V"}, {std::string("burlseed ") + BURL_VERSION + "\n", "", 0}, no_file},
    {"version_acts_at_once", {"-V", "-C", "lzma", "f.nbt"}, {std::string("burlseed ") + BURL_VERSION + "\n", "", 0}, no_file},
    {"no_path", {}, {"", usage, 255}, no_file},
    {"no_path_after_options", {"-v"}, {"", usage, 255}, no_file},
    {"two_paths", {"f.nbt", "g.nbt"}, {"", usage, 255}, no_file},
    {"options_after_path_are_paths", {"f.nbt", "-v"}, {"", usage, 255}, no_file},
    {"unknown_option", {"-x", "f.nbt"}, {"", std::string("./burlseed: invalid option -- 'x'\n") + usage, 255}, no_file},
    {"C_without_argument", {"-C"}, {"", std::string("./burlseed: option requires an argument -- 'C'\n") + usage, 255}, no_file},
    {"missing_directory", {"nodir/f.nbt"}, {"", "nodir/f.nbt: No such file or directory\n", 1}, no_file},
    {"uncompressed", {"-C", "none", "f.nbt"}, {"", "", 0}, {file_kind::plain, root_named("")}},
    {"later_C_none_wins", {"-C", "none", "-C", "zlib", "-C", "none", "-L", "x", "f.nbt"}, {"", "", 0},
     {file_kind::plain, root_named("x")}},
    // --snbt: the tree of the text, named by -L, compressed by -C.
    {"snbt_file", {"--snbt", "in.snbt", "f.nbt"}, {"", "", 0}, {file_kind::gzip, root_with_byte("", 1)}, "{a:1b}"},
    {"snbt_equals_sign", {"--snbt=in.snbt", "f.nbt"}, {"", "", 0}, {file_kind::gzip, root_with_byte("", 2)}, "{a: 2b}"},
    {"snbt_stdin_zlib_named", {"-C", "zlib", "-L", "level", "--snbt", "-", "f.nbt"}, {"", "", 0},
     {file_kind::zlib, root_with_byte("level", 255)}, " {\n  a: 255ub\n}\n"},
    {"snbt_uncompressed", {"--snbt", "-", "-C", "none", "f.nbt"}, {"", "", 0},
     {file_kind::plain, tb::hex("0a 0000 0b 0001 69 00000002 00000001 ffffffff"
                                " 09 0001 6c 0a 00000002 03 0000 00000001 00 08 0000 0001 78 00"
                                " 08 0001 73 0002 c080 00")},
     "{i: [I; 1, -1], l: [1, \"x\"], s: \"\\u0000\"}"},
    {"snbt_root_not_compound", {"-C", "none", "-L", "n", "--snbt", "in.snbt", "f.nbt"}, {"", "", 0},
     {file_kind::plain, tb::hex("02 0001 6e fff9")}, "-7s"},
    {"snbt_verbose", {"-v", "--snbt", "in.snbt", "f.nbt"},
     {"", "./burlseed: Writing following NBT tree into 'f.nbt':\n\nTAG_Compound(\"\") {\n  TAG_Byte(\"a\") 1\n}\n\n", 0},
     {file_kind::gzip, root_with_byte("", 1)}, "{a:true}"},
    // Text that is no SNBT makes no file; the place is counted from 1, in
    // characters.
    {"snbt_error_line_and_column", {"--snbt", "in.snbt", "f.nbt"},
     {"", "in.snbt:3:8: number out of range of its type\n", 1}, no_file, "{\n  a: 1b,\n  \"\xC3\xA9\": 128b\n}"},
    {"snbt_error_on_standard_input", {"--snbt", "-", "f.nbt"}, {"", "-:1:3: text after the value\n", 1}, no_file,
     "{}, {}"},
    {"snbt_empty", {"--snbt", "-", "-C", "none", "f.nbt"}, {"", "-:1:1: expected a value\n", 1}, no_file, ""},
    {"snbt_unclosed_string", {"--snbt", "in.snbt", "f.nbt"},
     {"", "in.snbt:2:4: string without its closing quote\n", 1}, no_file, "{\na: \"b}\n"},
    {"snbt_too_deep", {"--snbt", "in.snbt", "f.nbt"}, {"", "in.snbt:1:514: nested deeper than 512 levels\n", 1},
     no_file, std::string(600, '[')},
    {"snbt_name_too_long_makes_no_file", {"-L", long_name, "--snbt", "in.snbt", "f.nbt"},
     {"", "./burlseed: Failed to save NBT to f.nbt, NBT tree is corrupt.\n", 1}, no_file, "{a:1b}"},
    {"snbt_missing_file", {"--snbt", "missing.snbt", "f.nbt"}, {"", "missing.snbt: No such file or directory\n", 1},
     no_file},
    {"snbt_directory", {"--snbt", ".", "f.nbt"}, {"", ".: Is a directory\n", 1}, no_file},
    {"snbt_without_argument", {"--snbt"},
     {"", std::string("./burlseed: option '--snbt' requires an argument\n") + usage, 255}, no_file},
    {"snbt_without_path", {"--snbt", "in.snbt"}, {"", usage, 255}, no_file, "{}"},
    // Little-endian files are uncompressed unless -C says otherwise; a
    // level.dat is little-endian unless -E says otherwise.
    {"little_endian", {"-E", "little", "-L", "level", "f.nbt"}, {"", "", 0},
     {file_kind::plain, tb::hex("0a 0500 6c6576656c 00")}},
    {"little_endian_gzip", {"-C", "gzip", "-E", "little", "-L", "level", "f.nbt"}, {"", "", 0},
     {file_kind::gzip, tb::hex("0a 0500 6c6576656c 00")}},
    {"big_endian_stays_gzip", {"-E", "big", "-L", "level", "f.nbt"}, {"", "", 0}, {file_kind::gzip, root_named("level")}},
    {"bedrock_level", {"--bedrock-level", "f.nbt"}, {"", "", 0},
     {file_kind::plain, tb::hex("0a000000 04000000 0a 0000 00")}},
    {"bedrock_level_version_and_snbt", {"--bedrock-level=8", "--snbt", "-", "f.nbt"}, {"", "", 0},
     {file_kind::plain, tb::hex("08000000 09000000 0a 0000 01 0100 61 01 00")}, "{a:1b}"},
    {"bedrock_level_largest_version", {"--bedrock-level=4294967295", "-C", "zlib", "f.nbt"}, {"", "", 0},
     {file_kind::zlib, tb::hex("ffffffff 04000000 0a 0000 00")}},
    {"bedrock_level_big_endian", {"-E", "big", "--bedrock-level=3", "-L", "a", "f.nbt"}, {"", "", 0},
     {file_kind::plain, tb::hex("03000000 05000000 0a 0001 61 00")}},
    {"unsupported_order", {"-E", "middle", "f.nbt"},
     {"", "./burlseed: Byte order middle is not supported: big or little\n", 255}, no_file},
    {"bedrock_level_version_not_a_number", {"--bedrock-level=x", "f.nbt"},
     {"", "./burlseed: Storage version x is not a number from 0 to 4294967295\n", 255}, no_file},
    {"bedrock_level_version_too_large", {"--bedrock-level=4294967296", "f.nbt"},
     {"", "./burlseed: Storage version 4294967296 is not a number from 0 to 4294967295\n", 255}, no_file},
    {"bedrock_level_version_negative", {"--bedrock-level=-1", "f.nbt"},
     {"", "./burlseed: Storage version -1 is not a number from 0 to 4294967295\n", 255}, no_file},
};

// Fixture for seed_cases; it adds no SetUp to ToolTest, and each row brings its input through its
// snbt field.
class Burlseed : public ToolTest, public testing::WithParamInterface<seed_case> {};

TEST_P(Burlseed, Creates)
{
    const auto &c = GetParam();
    std::vector<uint8_t> input;
    // in.snbt is written only for rows with text; snbt_missing_file and snbt_directory name other
    // paths.
    if (c.snbt) {
        input.assign(c.snbt->begin(), c.snbt->end());
        rb::write_file(dir / "in.snbt", input);
    }
    // Input is piped on every run, empty for rows without text. SNBT errors give file:line:column,
    // with columns counted in characters. In snbt_error_line_and_column the é before 128b is two
    // bytes but one column, so 128b starts at column 8, and 128 is out of a byte's range.
    expect_outcome(run_piped(BURLSEED, "./burlseed", c.args, input), c.want);
    // For the bedrock rows the file starts with the little-endian version and tree length.
    // --bedrock-level=8 with {a:1b} gives 08000000 then 09000000: 3 root bytes, 5 for the byte
    // entry, 1 TAG_End. With -E big and -L a, the header stays little-endian while the 5-byte tree
    // 0a 0001 61 00 is big-endian.
    expect_file(dir / "f.nbt", c.file);
}

INSTANTIATE_TEST_SUITE_P(Cases, Burlseed, testing::ValuesIn(seed_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ToolTest, BurlseedDashdashEndsOptions)
{
    // "--" ends options, so "-v" is taken as the output path, not as verbose, and nothing is
    // printed.
    expect_outcome(run(BURLSEED, "./burlseed", {"-C", "zlib", "--", "-v"}), {"", "", 0});
    expect_file(dir / "-v", {file_kind::zlib, root_named("")});
}

TEST_F(ToolTest, BurlseedReplacesExistingFile)
{
    // The old file is longer than the new one. expect_file's check for bytes after the stream
    // would catch any old bytes left behind.
    rb::write_file(dir / "f.nbt", std::vector<uint8_t>(10000, 0x55));
    expect_outcome(run(BURLSEED, "./burlseed", {"f.nbt"}), {"", "", 0});
    expect_file(dir / "f.nbt", empty_root_gzip);
}

// A device is written into, not replaced.
TEST_F(ToolTest, BurlseedWriteFailureIsReported)
{
    // Writes to /dev/full fail with ENOSPC, and the message names the path and that error, with
    // status 1.
    expect_outcome(run(BURLSEED, "./burlseed", {"/dev/full"}),
                   {"", "./burlseed: Failed to save NBT to /dev/full, No space left on device\n", 1});
}

// A tree that cannot be written leaves an existing file byte for byte as it
// was, and no temporary file beside it.
TEST_F(ToolTest, BurlseedFailureKeepsExistingFile)
{
    const std::vector<uint8_t> old(10000, 0x55);
    rb::write_file(dir / "f.nbt", old);
    expect_outcome(run(BURLSEED, "./burlseed", {"-L", long_name, "f.nbt"}),
                   {"", "./burlseed: Failed to save NBT to f.nbt, NBT tree is corrupt.\n", 1});
    // The failed save must leave the old 10000 bytes exactly as they were.
    EXPECT_EQ(rb::read_file(dir / "f.nbt"), old);
    // The directory holds only f.nbt afterwards, so nothing else written during the attempt
    // remains.
    EXPECT_EQ(tmp::names_in(dir.path()), std::vector<std::string>{"f.nbt"});
}

// Through a symbolic link the file it names is replaced; the link stays.
TEST_F(ToolTest, BurlseedFollowsLink)
{
    rb::write_file(dir / "f.nbt", std::vector<uint8_t>(100, 0x55));
    // The link's target is the relative name "f.nbt", which resolves inside dir.
    std::filesystem::create_symlink("f.nbt", dir / "link.nbt");
    expect_outcome(run(BURLSEED, "./burlseed", {"link.nbt"}), {"", "", 0});
    // The link is still a link, and the file it names now holds the new tree.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.nbt"));
    expect_file(dir / "f.nbt", empty_root_gzip);
}

// SNBT that burlprint prints, piped into burlseed, makes the same file again:
// the same text dump, and byte for byte the same NBT (floats bit for bit).
TEST_F(ToolTest, BurlseedReadsWhatBurlprintPrints)
{
    // Edge values: integer extremes, -0.0f, NaN, the subnormal 5e-324, and strings with quotes,
    // control bytes, an encoded surrogate and bytes that are not UTF-8. There are also arrays,
    // empty and nested lists, and keys that look like numbers, keywords or punctuation. SNBT must
    // write all of them so they read back the same.
    tb::tree_ptr tree(tb::compound(
        "root",
        {tb::i8("b", -128), tb::i16("s", 32767), tb::i32("i", INT32_MIN), tb::i64("l", INT64_MIN),
         tb::f32("f", -0.0f), tb::f32("nan", NAN), tb::f64("d", 0.1 + 0.2), tb::f64("inf", -HUGE_VAL),
         tb::f64("tiny", 5e-324), tb::str("q", "it's \"quoted\"\n\x01\x7f \xC3\xA9"),
         tb::str("surrogate", "\xED\xA0\x80"), tb::str("not text", "\xFF\xC0\x80"),
         tb::bytes("ba", {0, 255, 128}), tb::ints("ia", {INT32_MIN, -1, 0}), tb::longs("la", {INT64_MAX}),
         tb::list("empty", TAG_END), tb::list("ints", TAG_INT, {tb::i32(nullptr, 1), tb::i32(nullptr, -2)}),
         tb::list("lists", TAG_LIST, {tb::list(nullptr, TAG_STRING, {tb::str(nullptr, "a")}), tb::list(nullptr, TAG_END)}),
         tb::list("compounds", TAG_COMPOUND, {tb::compound(nullptr, {tb::i8("", 1)}), tb::compound(nullptr)}),
         tb::compound("", {tb::compound(".snbt"), tb::i32("0x1", 1), tb::i32("-", 2), tb::str("true", "false")})}));
    rb::write_file(dir / "orig.nbt", rb::compressed(tree.get(), COMPRESSION_GZIP));
    // The text dump of the original, against which each copy is compared.
    proc::result original = run(BURLPRINT, "burlprint", {"orig.nbt"});
    ASSERT_EQ(original.status, 0) << original.err;
    for (const char *compact : {"", "--compact"}) {
        SCOPED_TRACE(compact);
        // Removing copy.nbt keeps a file left by the first pass from standing in for the second
        // pass's output.
        std::filesystem::remove(dir / "copy.nbt");
        // sh -c sets $0 and $1 from the arguments after the script, so the BURLPRINT and BURLSEED
        // paths are passed as data rather than quoted into it. compact is either "" or
        // "--compact".
        std::string pipeline = std::string("\"$0\" --format=snbt ") + compact +
                               " orig.nbt | \"$1\" -C none -L root --snbt - copy.nbt";
        expect_outcome(run("sh", "sh", {"-c", pipeline, BURLPRINT, BURLSEED}), {"", "", 0});
        expect_outcome(run(BURLPRINT, "burlprint", {"copy.nbt"}), {original.out, "", 0});
        // -C none and -L root make copy.nbt raw NBT under the original root name. It can then
        // equal tb::binary of the tree byte for byte, NaN and -0.0 bits included.
        EXPECT_EQ(rb::read_file(dir / "copy.nbt"), tb::binary(tree.get()));
    }
}

// The same with real chunks written by the game: what burlchunks prints as
// SNBT makes a file that burlprint shows as burlchunks shows the chunk.
TEST_F(ToolTest, BurlseedReadsRealChunksThatBurlchunksPrints)
{
    // A region file from the shared test data; the test is skipped when it is absent.
    const std::string region = std::string(BURL_SHARED_DATA) + "/anvil-1.19.4-r.0.0.mca";
    if (!std::filesystem::exists(region))
        GTEST_SKIP() << "no " << region;
    for (const char *chunk : {"0", "37", "300"}) {
        SCOPED_TRACE(chunk);
        // The tree follows its line "Chunk N:" to the end.
        auto tree_of = [&](const std::vector<std::string> &args) {
            proc::result r = run(BURLCHUNKS, "burlchunks", args, {"TZ=UTC"});
            EXPECT_EQ(r.status, 0) << r.err;
            std::string line = std::string("\nChunk ") + chunk + ":\n";
            size_t at = r.out.find(line);
            EXPECT_NE(at, std::string::npos) << r.out.substr(0, 500);
            // Everything after the chunk's line, or "" when it is missing, after the EXPECT above
            // has already failed.
            return at == std::string::npos ? std::string() : r.out.substr(at + line.size());
        };
        std::string snbt = tree_of({"--format=snbt", "-c", chunk, region});
        std::string text = tree_of({"-c", chunk, region});
        // A tree over 1000 characters long keeps two empty results from matching trivially.
        ASSERT_GT(text.size(), 1000u);
        // Without -C, the file is gzip, and burlprint below decompresses it.
        expect_outcome(run_piped(BURLSEED, "burlseed", {"--snbt", "-", "c.nbt"}, {snbt.begin(), snbt.end()}),
                       {"", "", 0});
        // burlprint's dump of c.nbt must equal, character for character, what burlchunks printed
        // after the chunk's line.
        expect_outcome(run(BURLPRINT, "burlprint", {"c.nbt"}), {text, "", 0});
    }
}

// Text that is no SNBT leaves the file as it was, byte for byte, also through
// a symbolic link, and no temporary file beside it.
TEST_F(ToolTest, BurlseedSnbtErrorKeepsExistingFile)
{
    tb::tree_ptr old_tree(tb::compound("old", {tb::i32("x", 1)}));
    const std::vector<uint8_t> old = rb::compressed(old_tree.get(), COMPRESSION_GZIP);
    rb::write_file(dir / "f.nbt", old);
    std::filesystem::create_symlink("f.nbt", dir / "link.nbt");
    // The second line has a second comma where a key is expected, at column 6, as the expected
    // error says.
    rb::write_file(dir / "bad.snbt", tb::hex("7b 0a 78 3a 20 31 2c 2c 0a 7d")); // "{\nx: 1,,\n}"
    for (const char *target : {"f.nbt", "link.nbt"}) {
        for (const char *compression : {"gzip", "none"}) {
            // Four runs, straight and through the link, gzip and none, each followed by a check
            // that f.nbt is unchanged.
            expect_outcome(run(BURLSEED, "./burlseed", {"-C", compression, "--snbt", "bad.snbt", target}),
                           {"", "bad.snbt:2:6: expected a key\n", 1});
            EXPECT_EQ(rb::read_file(dir / "f.nbt"), old);
        }
    }
    // Afterwards the link is still a link, and the directory holds only the test's three files.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.nbt"));
    EXPECT_EQ(tmp::names_in(dir.path()), (std::vector<std::string>{"bad.snbt", "f.nbt", "link.nbt"}));
}

// burlseed killed while it waits for the rest of the text has not touched
// the file: nothing is written before the whole text is read and parsed.
TEST_F(ToolTest, BurlseedKilledBeforeTheTextEndsKeepsExistingFile)
{
    tb::tree_ptr old_tree(tb::compound("old", {tb::i32("x", 1)}));
    const std::vector<uint8_t> old = rb::compressed(old_tree.get(), COMPRESSION_GZIP);
    rb::write_file(dir / "f.nbt", old);
    // Opening the FIFO for writing waits until burlseed has opened it. The
    // shell may note the kill on its standard error; burlseed's own goes to
    // a file.
    const char *const script = "mkfifo in.fifo\n"
                               "\"$0\" --snbt in.fifo f.nbt 2>err.txt & pid=$!\n"
                               "exec 3>in.fifo\n"
                               "printf '{a: 1b, b: [1, 2' >&3\n"
                               "exec 2>/dev/null\n"
                               "kill -9 $pid\n"
                               "wait $pid\n"
                               "echo $?\n";
    // timeout kills the script after 20 seconds if it hangs, for example on the FIFO open. 137 is
    // 128 + 9, the shell's status for a child killed by SIGKILL, echoed on standard output.
    expect_outcome(run("timeout", "timeout", {"-s", "KILL", "20", "sh", "-c", script, BURLSEED}), {"137\n", "", 0});
    EXPECT_EQ(rb::read_file(dir / "f.nbt"), old);
    // err.txt is empty: burlseed wrote nothing on its standard error before it was killed.
    EXPECT_EQ(rb::read_file(dir / "err.txt"), std::vector<uint8_t>{});
    // Only the script's files and f.nbt remain, so nothing else was written.
    EXPECT_EQ(tmp::names_in(dir.path()), (std::vector<std::string>{"err.txt", "f.nbt", "in.fifo"}));
}

// Endless text ends at the binary loaders' bound, in bounded memory, and
// makes no file.
TEST_F(ToolTest, BurlseedRefusesEndlessText)
{
    // 268435456 is 2^28 bytes. /dev/zero never ends, so the read stops at this bound and fails.
    const std::string want_err = "/dev/zero: More than 268435456 bytes of text\n";
    // The same prlimit choice as burlprint's bomb test; reaching the bound within 1.5 GB of
    // address space shows the text is not held without limit.
    proc::result r = memlimit::applies
                         ? run("prlimit", "prlimit", {"--as=1500000000", BURLSEED, "--snbt", "/dev/zero", "f.nbt"})
                         : run(BURLSEED, "burlseed", {"--snbt", "/dev/zero", "f.nbt"});
    expect_outcome(r, {"", want_err, 1});
    // A read that failed at the bound must not create f.nbt.
    EXPECT_FALSE(std::filesystem::exists(dir / "f.nbt"));
}

} // namespace
