// burlprint on files of every kind: what it prints, where, and its status.
#include <cmath>
#include <cstring>

#include "bombs.h"
#include "burl_version.h"
#include "memory_limit.h"
#include "region_builder.h"
#include "tool_test.h"
#include "tree_builder.h"

namespace {

// The usage line burlprint writes on standard error, with status 255, when it gets no path, more
// than one path, or --help together with a path. Rows compare it byte for byte, and help below
// starts with it.
const char *const usage = "Usage: ./burlprint [--format=text|snbt|json] [--compact] [--endian=big|little] <nbt-file>\n";
// Text dump of the compound "root" holding x=5 and s="a b". Burlprint::SetUp writes this tree as
// good.nbt and plain.nbt, and BurlprintForms as little.nbt, little.gz and trailing.nbt. Each
// nesting level indents by two spaces.
const std::string good_text = "TAG_Compound(\"root\") {\n  TAG_Int(\"x\") 5\n  TAG_String(\"s\") \"a b\"\n}\n";
// The reason printed when data starts with a zlib header that passes the check but the stream
// behind it cannot be inflated, as in the piped 789c case.
const char *const zlib_failure = "Fatal zlib error. Corrupt file?\n";
// The reason given for bytes that match none of the three forms. It ends in a newline, which the
// region_file row cuts off with strlen - 1 before adding its hint.
const char *const not_nbt = "not an NBT file: neither gzip, zlib nor uncompressed NBT\n";
// What --help alone prints on standard output with status 0: the usage line, then one description
// line per option.
const std::string help = std::string(usage) +
                         "Prints the tree of an NBT file as text; - reads standard input.\n\n"
                         "  --format=text  the indented text dump (the default)\n"
                         "  --format=snbt  SNBT, the game's text form, pretty\n"
                         "  --format=json  JSON, pretty\n"
                         "  --compact      SNBT or JSON on one line\n"
                         "  --endian=ORDER read the NBT as big or little-endian, not as detected\n"
                         "  --help         print this help and exit\n"
                         "  --version      print the version and exit\n";
// Built from the BURL_VERSION macro, so the version row follows whatever version the build
// defines.
const std::string version = std::string("burlprint ") + BURL_VERSION + "\n";

// The standard error line for a file that cannot be loaded. The why argument carries its own
// newline, so load_failure("empty.nbt", not_nbt) is "./burlprint: Failed to load 'empty.nbt', "
// followed by not_nbt. The prefix is the argv0 the tests pass.
std::string load_failure(const std::string &path, const std::string &why)
{
    return "./burlprint: Failed to load '" + path + "', " + why;
}

// One parameter row. name becomes the test's name and is all PrintTo shows. args follow argv0 on
// the command line. want holds the expected standard output, standard error and exit status.
struct print_case {
    const char *name;
    std::vector<std::string> args;
    outcome want;
};

// Lets GoogleTest name a row in failure messages by its name alone, instead of dumping its fields.
void PrintTo(const print_case &c, std::ostream *os) { *os << c.name; }

// Rows run against the files Burlprint::SetUp writes. "--" ends options, so "-- --" prints the
// file named "--" and "-- --help" looks for a file named "--help". A lone "-x" is a path, not an
// option. Exactly one path is required, else usage and status 255. Load failures exit 1, while an
// unknown format or --compact without snbt or json exits 255. Of several --format options the last
// one counts. "-" with nothing piped in is reported as not NBT.
const print_case print_cases[] = {
    {"path", {"good.nbt"}, {good_text, "", 0}},
    {"dashdash_then_path", {"--", "good.nbt"}, {good_text, "", 0}},
    {"dashdash_twice_prints_file_named_dashdash", {"--", "--"}, {"TAG_Byte(\"dash\") 1\n", "", 0}},
    {"leading_dash_is_a_path", {"-x"}, {"TAG_Short(\"opt\") 2\n", "", 0}},
    {"zlib_root_not_compound", {"root_int.nbt"}, {"TAG_Int(\"n\") -7\n", "", 0}},
    {"no_argument", {}, {"", usage, 255}},
    {"only_dashdash", {"--"}, {"", usage, 255}},
    {"two_paths", {"good.nbt", "good.nbt"}, {"", usage, 255}},
    {"dashdash_two_paths", {"--", "good.nbt", "good.nbt"}, {"", usage, 255}},
    {"missing_file", {"missing.nbt"}, {"", "missing.nbt: No such file or directory\n", 1}},
    {"uncompressed_nbt", {"plain.nbt"}, {good_text, "", 0}},
    {"plain_text", {"text.txt"}, {"", load_failure("text.txt", not_nbt), 1}},
    {"empty_file", {"empty.nbt"}, {"", load_failure("empty.nbt", not_nbt), 1}},
    {"help", {"--help"}, {help, "", 0}},
    {"version", {"--version"}, {version, "", 0}},
    {"help_after_dashdash_is_a_path", {"--", "--help"}, {"", "--help: No such file or directory\n", 1}},
    {"help_with_path_is_usage", {"--help", "good.nbt"}, {"", usage, 255}},
    {"control_bytes_escaped", {"escape.nbt"},
     {"TAG_String(\"\\x1b]0;x\\x07\") \"C:\\\\dir\\x1b[31m red\"\n", "", 0}},
    {"dash_without_input", {"-"}, {"", load_failure("-", not_nbt), 1}},
    {"compressed_not_nbt", {"corrupt.nbt"}, {"", load_failure("corrupt.nbt", "NBT tree is corrupt.\n"), 1}},
    {"directory", {"."}, {"", load_failure(".", "IO Error. Nonexistant/corrupt file?\n"), 1}},
    {"format_text", {"--format=text", "good.nbt"}, {good_text, "", 0}},
    {"format_snbt", {"--format=snbt", "good.nbt"}, {"{\n  x: 5,\n  s: \"a b\"\n}\n", "", 0}},
    {"format_snbt_compact", {"--format=snbt", "--compact", "good.nbt"}, {"{x:5,s:\"a b\"}\n", "", 0}},
    {"format_json", {"--format=json", "good.nbt"}, {"{\n  \"x\": 5,\n  \"s\": \"a b\"\n}\n", "", 0}},
    {"format_json_compact", {"--compact", "--format=json", "--", "good.nbt"}, {"{\"x\":5,\"s\":\"a b\"}\n", "", 0}},
    {"last_format_wins", {"--format=json", "--format=snbt", "--compact", "good.nbt"}, {"{x:5,s:\"a b\"}\n", "", 0}},
    {"format_snbt_floats", {"--format=snbt", "--compact", "floats.nbt"},
     {"{a:1e-09f,b:2e-09f,c:0.1f,d:0.1d,e:0.30000000000000004d,f:-Infinityd}\n", "", 0}},
    {"format_json_floats", {"--format=json", "--compact", "floats.nbt"},
     {"{\"a\":1e-09,\"b\":2e-09,\"c\":0.1,\"d\":0.1,\"e\":0.30000000000000004,\"f\":\"-Infinity\"}\n", "", 0}},
    {"unknown_format", {"--format=xml", "good.nbt"}, {"", "./burlprint: unknown format 'xml': text, snbt or json\n", 255}},
    {"compact_text", {"--compact", "good.nbt"}, {"", "./burlprint: --compact needs --format=snbt or --format=json\n", 255}},
    {"format_without_path", {"--format=snbt"}, {"", usage, 255}},
    {"format_after_dashdash_is_a_path", {"--", "--format=snbt"}, {"", "--format=snbt: No such file or directory\n", 1}},
    // A region file is named for what it is, with the tool that reads it.
    {"region_file", {"r.0.0.mca"},
     {"", load_failure("r.0.0.mca", std::string(not_nbt, strlen(not_nbt) - 1) +
                                        "; it looks like a region file: print it with burlchunks\n"),
      1}},
    // Floats and doubles print as the shortest text that reads back to them,
    // so values that differ print differently.
    {"floats_exact", {"floats.nbt"},
     {"TAG_Compound(\"\") {\n  TAG_Float(\"a\") 1e-09\n  TAG_Float(\"b\") 2e-09\n  TAG_Float(\"c\") 0.1\n"
      "  TAG_Double(\"d\") 0.1\n  TAG_Double(\"e\") 0.30000000000000004\n  TAG_Double(\"f\") -inf\n}\n",
      "", 0}},
};

// The forms of the game's other edition, told by their content.
const std::string level_text = "TAG_Compound(\"\") {\n  TAG_Int(\"StorageVersion\") 10\n  TAG_String(\"LevelName\") \"W\"\n}\n";

// The standard error line for bytes left over after a complete tree; the tree is still printed and
// the status is 0. For trailing.nbt, SetUp appends three letters, so bytes is 3.
std::string warning(const std::string &path, int bytes)
{
    return "./burlprint: Warning: '" + path + "' has " + std::to_string(bytes) +
           " bytes after its NBT tree, which are not shown\n";
}

// Rows for little-endian NBT and the 8-byte level.dat header, read from BurlprintForms' files.
// Forced big-endian, level.dat's header 0a 00 00 00 parses as an empty compound, and the rest is
// left over. That rest is 4 length bytes plus the 40-byte tree (3 for the root, 21 for
// StorageVersion, 15 for LevelName, 1 for TAG_End), giving warning 44. int.nbt prints 1 unforced
// and 16777216 when --endian=little is forced.
const print_case form_cases[] = {
    {"level_dat", {"level.dat"}, {level_text, "", 0}},
    {"level_dat_snbt", {"--format=snbt", "--compact", "level.dat"}, {"{StorageVersion:10,LevelName:\"W\"}\n", "", 0}},
    {"level_dat_json", {"--format=json", "--compact", "level.dat"}, {"{\"StorageVersion\":10,\"LevelName\":\"W\"}\n", "", 0}},
    {"level_dat_of_version_300", {"level300.dat"}, {level_text, "", 0}},
    // Forced big-endian, the header reads as an empty compound.
    {"level_dat_forced_big", {"--endian=big", "level.dat"}, {"TAG_Compound(\"\") {\n}\n", warning("level.dat", 44), 0}},
    {"little_endian", {"little.nbt"}, {good_text, "", 0}},
    {"little_endian_gzip", {"--endian=little", "little.gz"}, {good_text, "", 0}},
    {"little_endian_forced_big", {"--endian=big", "little.nbt"}, {"", load_failure("little.nbt", "NBT tree is corrupt.\n"), 1}},
    {"reads_both_ways_big_first", {"int.nbt"}, {"TAG_Int(\"\") 1\n", "", 0}},
    {"reads_both_ways_forced_little", {"--endian=little", "int.nbt"}, {"TAG_Int(\"\") 16777216\n", "", 0}},
    {"bytes_after_the_tree", {"trailing.nbt"}, {good_text, warning("trailing.nbt", 3), 0}},
    {"bytes_after_the_tree_snbt", {"--format=snbt", "--compact", "trailing.nbt"},
     {"{x:5,s:\"a b\"}\n", warning("trailing.nbt", 3), 0}},
    {"neither_order", {"neither.nbt"}, {"", load_failure("neither.nbt", "NBT tree is corrupt.\n"), 1}},
    {"header_of_a_tree_in_neither_order", {"badlevel.dat"}, {"", load_failure("badlevel.dat", "NBT tree is corrupt.\n"), 1}},
    {"header_that_does_not_fit", {"short.dat"}, {"", load_failure("short.dat", not_nbt), 1}},
    {"unknown_order", {"--endian=middle", "int.nbt"}, {"", "./burlprint: Unknown byte order 'middle': big or little\n", 255}},
};

// Fixture that writes, before each form_cases row, the little-endian, level.dat and damaged files
// those rows read.
class BurlprintForms : public ToolTest, public testing::WithParamInterface<print_case> {
protected:
    // Serializes tree in the given form and returns its bytes. The buffer from nbt_dump_form is
    // copied into the vector first and then released with free.
    static std::vector<uint8_t> in_form(const nbt_node *tree, nbt_form form)
    {
        struct buffer b = nbt_dump_form(tree, &form);
        std::vector<uint8_t> v(b.data, b.data + b.len);
        free(b.data);
        return v;
    }

    void SetUp() override
    {
        tb::tree_ptr level(tb::compound("", {tb::i32("StorageVersion", 10), tb::str("LevelName", "W")}));
        // level.dat and level300.dat differ only in the form's fourth field, 10 against 300, and
        // the rows expect both to print level_text.
        rb::write_file(dir / "level.dat", in_form(level.get(), {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 10, false, 0}));
        rb::write_file(dir / "level300.dat", in_form(level.get(), {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 300, false, 0}));
        tb::tree_ptr good(tb::compound("root", {tb::i32("x", 5), tb::str("s", "a b")}));
        rb::write_file(dir / "little.nbt", in_form(good.get(), {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, false, 0, false, 0}));
        rb::write_file(dir / "little.gz", in_form(good.get(), {NBT_CONTAINER_GZIP, NBT_LITTLE_ENDIAN, false, 0, false, 0}));
        // A TAG_Int with an empty name whose value bytes read 1 big-endian and 16777216
        // little-endian; both readings parse.
        rb::write_file(dir / "int.nbt", tb::hex("03 0000 00000001"));
        // A compound whose name length reads 5 big-endian or 1280 little-endian, with only one
        // name byte after it. Neither order parses, so the file is reported corrupt.
        rb::write_file(dir / "neither.nbt", tb::hex("0a 0005 61"));
        // A level.dat header whose length field, 3, matches the three bytes after it. Those bytes
        // are a compound with name length 5 (read little-endian) and no name after it, so the load
        // fails as corrupt.
        rb::write_file(dir / "badlevel.dat", tb::hex("0d000000 03000000 0a 0500"));
        // The same three bytes behind a header whose length field says 4. As the row expects, a
        // header promising more bytes than follow is reported with not_nbt, not as corrupt.
        rb::write_file(dir / "short.dat", tb::hex("0d000000 04000000 0a 0500"));
        // The uncompressed good tree followed by three extra bytes, for the trailing-bytes
        // warning.
        auto trailing = tb::binary(good.get());
        trailing.insert(trailing.end(), {'x', 'y', 'z'});
        rb::write_file(dir / "trailing.nbt", trailing);
    }
};

TEST_P(BurlprintForms, Prints)
{
    // Runs the tool with argv0 "./burlprint", which is why every expected message begins with that
    // prefix.
    expect_outcome(run(BURLPRINT, "./burlprint", GetParam().args), GetParam().want);
}

// The generator names each instance after its row, so row names must be unique and usable in a
// test name.
INSTANTIATE_TEST_SUITE_P(Cases, BurlprintForms, testing::ValuesIn(form_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Fixture writing, before each print_cases row, the files those rows name.
class Burlprint : public ToolTest, public testing::WithParamInterface<print_case> {
protected:
    void SetUp() override
    {
        tb::tree_ptr good(tb::compound("root", {tb::i32("x", 5), tb::str("s", "a b")}));
        // good.nbt is gzip; below, plain.nbt holds the same tree uncompressed and root_int.nbt is
        // zlib, so each detected form is read.
        rb::write_file(dir / "good.nbt", rb::compressed(good.get(), COMPRESSION_GZIP));
        tb::tree_ptr root_int(tb::i32("n", -7));
        rb::write_file(dir / "root_int.nbt", rb::compressed(root_int.get(), COMPRESSION_ZLIB));
        tb::tree_ptr dash(tb::i8("dash", 1));
        // Files named "--" and "-x" exist so the rows that pass those names as paths find real
        // files.
        rb::write_file(dir / "--", rb::compressed(dash.get(), COMPRESSION_GZIP));
        tb::tree_ptr opt(tb::i16("opt", 2));
        rb::write_file(dir / "-x", rb::compressed(opt.get(), COMPRESSION_GZIP));
        rb::write_file(dir / "plain.nbt", tb::binary(good.get()));
        // Bytes that are neither gzip, zlib nor NBT, for the plain_text row.
        rb::write_file(dir / "text.txt", tb::hex("68656c6c6f0a"));
        // A zero-length file, which the empty_file row expects to be reported with not_nbt.
        rb::write_file(dir / "empty.nbt", {});
        // The name and value carry ESC and BEL bytes and a backslash. The row expects the control
        // bytes printed as \x1b and \x07 and the backslash doubled.
        tb::tree_ptr escape(tb::str("\x1b]0;x\a", "C:\\dir\x1b[31m red"));
        rb::write_file(dir / "escape.nbt", rb::compressed(escape.get(), COMPRESSION_GZIP));
        // A region file from region_builder holding good.nbt's tree, which burlprint refuses with
        // a hint naming burlchunks.
        rb::write_file(dir / "r.0.0.mca", rb::build({{0, 2, 1, rb::compressed(good.get())}}));
        // Values that show shortest round-trip printing: 0.1f against 0.1d, 0.1 + 0.2 printed as
        // 0.30000000000000004, and -HUGE_VAL, which is negative infinity. Infinity prints as
        // "-inf" in text, as -Infinityd in SNBT and as the string "-Infinity" in JSON.
        tb::tree_ptr floats(tb::compound("", {tb::f32("a", 1e-9f), tb::f32("b", 2e-9f), tb::f32("c", 0.1f),
                                              tb::f64("d", 0.1), tb::f64("e", 0.1 + 0.2), tb::f64("f", -HUGE_VAL)}));
        rb::write_file(dir / "floats.nbt", rb::compressed(floats.get(), COMPRESSION_GZIP));
        // A complete zlib stream whose content ends inside a compound.
        rb::write_file(dir / "corrupt.nbt", zlib_of(tb::hex("0a 0000 01 0001 78 05")));
    }
};

TEST_P(Burlprint, Prints)
{
    expect_outcome(run(BURLPRINT, "./burlprint", GetParam().args), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, Burlprint, testing::ValuesIn(print_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A level.dat comes through a pipe as it does from a file.
TEST_F(ToolTest, BurlprintReadsLevelDatFromStandardInput)
{
    // The same tree and form as BurlprintForms' level.dat, built here because this test uses the
    // plain ToolTest fixture.
    tb::tree_ptr tree(tb::compound("", {tb::i32("StorageVersion", 10), tb::str("LevelName", "W")}));
    nbt_form form = {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 10, false, 0};
    struct buffer b = nbt_dump_form(tree.get(), &form);
    std::vector<uint8_t> file(b.data, b.data + b.len);
    free(b.data);
    // run_piped feeds the bytes on standard input, and "-" makes burlprint read them; the header
    // is detected there as from a file.
    expect_outcome(run_piped(BURLPRINT, "./burlprint", {"-"}, file), {level_text, "", 0});
}

// "-" reads standard input through a pipe, compressed either way.
TEST_F(ToolTest, BurlprintReadsStandardInput)
{
    tb::tree_ptr tree(tb::compound("root", {tb::i32("x", 5), tb::str("s", "a b")}));
    // Each compression is piped in its own run, and both must print good_text.
    for (nbt_compression c : {COMPRESSION_GZIP, COMPRESSION_ZLIB})
        expect_outcome(run_piped(BURLPRINT, "./burlprint", {"-"}, rb::compressed(tree.get(), c)), {good_text, "", 0});
    // Piped bytes of no known form get the same not_nbt reason, with "-" as the name in the
    // message.
    expect_outcome(run_piped(BURLPRINT, "./burlprint", {"-"}, tb::hex("68656c6c6f0a")),
                   {"", load_failure("-", not_nbt), 1});
    // The library's test of the headers decides: method 8 with a window past
    // 32 KiB is no zlib header, so such data is no NBT at all; a true zlib
    // header over damaged data is the decoder's failure.
    expect_outcome(run_piped(BURLPRINT, "./burlprint", {"-"}, tb::hex("881c 6869")),
                   {"", load_failure("-", not_nbt), 1});
    // 0x881c is 34844 = 31 × 1124, so it passes the check by 31, but its window nibble 8 is past
    // 32 KiB. 0x789c is 30876 = 31 × 996 with window nibble 7, so it passes as a header. The
    // failure then comes from inflating what follows.
    expect_outcome(run_piped(BURLPRINT, "./burlprint", {"-"}, tb::hex("789c 6869")),
                   {"", load_failure("-", zlib_failure), 1});
    // A string longer than 32767 bytes comes through whole up to the dump's cut.
    tb::tree_ptr wide(tb::str("w", std::string(40000, 'w')));
    // The expected output keeps 8184 characters of the 40000-byte string, followed by "...".
    expect_outcome(run_piped(BURLPRINT, "./burlprint", {"-"}, rb::compressed(wide.get(), COMPRESSION_GZIP)),
                   {"TAG_String(\"w\") \"" + std::string(8184, 'w') + "...\"\n", "", 0});
}

// What --format=json prints is read by Python's json module, longs in full.
TEST_F(ToolTest, BurlprintJsonReadsInPython)
{
    // Seed is INT64_MIN, which a reader holding numbers as doubles would round. s holds C0 80 and
    // FF, which are not valid UTF-8.
    tb::tree_ptr tree(tb::compound("", {tb::compound("Data", {tb::i64("Seed", INT64_MIN), tb::str("s", "\xC0\x80\xFF")})}));
    rb::write_file(dir / "level.dat", rb::compressed(tree.get(), COMPRESSION_GZIP));
    proc::result printed = run(BURLPRINT, "./burlprint", {"--format=json", "level.dat"});
    // Stops here on failure, so Python never parses the output of a failed run.
    ASSERT_EQ(printed.status, 0) << printed.err;
    proc::options o;
    o.pipe_stdin = true;
    o.stdin_data = printed.out;
    // Python reads the JSON from a pipe; python3 must be found on the PATH.
    proc::result r = proc::run(
        "python3", {"-c", "import json,sys; d=json.load(sys.stdin)['Data']; print(d['Seed'], repr(d['s']))"}, o);
    // Python prints the long exactly. C0 80 comes out as U+0000, and FF as U+FFFD, whose UTF-8
    // bytes EF BF BD repr leaves unescaped.
    expect_outcome(r, {"-9223372036854775808 '\\x00\xEF\xBF\xBD'\n", "", 0});
}

TEST_F(ToolTest, BurlprintOutputThatCannotBeWrittenIsAFailure)
{
    tb::tree_ptr tree(tb::i8("b", 1));
    rb::write_file(dir / "b.nbt", rb::compressed(tree.get(), COMPRESSION_GZIP));
    proc::options o;
    // argv0 gives the error message its "./burlprint" prefix.
    o.argv0 = "./burlprint";
    o.cwd = dir.path();
    // Every write to /dev/full fails with ENOSPC, so printing the tree fails; burlprint must name
    // the error and exit 1.
    o.stdout_path = "/dev/full";
    proc::result r = proc::run(BURLPRINT, {"b.nbt"}, o);
    EXPECT_EQ(r.err, "./burlprint: Cannot write to standard output: No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

} // namespace

namespace {

// A bomb fails cleanly with the load limit named, also when burlprint may
// take only 1.5 GB of address space, less than the list bomb would cost
// unbounded.
TEST_F(ToolTest, BurlprintRefusesBombs)
{
    // Two inputs from bombs.h, made with 320 << 20 (335544320) and 20u << 20 (20971520).
    const std::pair<const char *, std::vector<uint8_t>> files[] = {
        {"zeros.nbt", bombs::zeros(size_t(320) << 20)},
        {"list.nbt", bombs::byte_list(20u << 20)},
    };
    for (const auto &[name, bytes] : files) {
        rb::write_file(dir / name, bytes);
        proc::options o;
        o.cwd = dir.path();
        // When memlimit::applies, prlimit runs burlprint with 1500000000 bytes of address space;
        // otherwise it runs without a limit. Either way its argv0 is the BURLPRINT path, which the
        // expected message uses as its prefix.
        proc::result r = memlimit::applies ? proc::run("prlimit", {"--as=1500000000", BURLPRINT, name}, o)
                                           : proc::run(BURLPRINT, {name}, o);
        // Both files must fail with status 1 and print nothing on standard output.
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, std::string(BURLPRINT) + ": Failed to load '" + name +
                             "', Over the load limit. Too large or too many nodes?\n");
    }
}

} // namespace
