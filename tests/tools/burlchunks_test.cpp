// burlchunks on region files built by the tests, with the time zone UTC.
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "burl_version.h"
#include "region_builder.h"
#include "tool_test.h"
#include "tree_builder.h"

namespace {

// The first line of every table, printed even when no row follows.
const std::string header = "Chunk Offset     Last-Updated              Size Used-Space Compression\n";
// The prefix is argument zero, given as "./burlchunks" in the runs below.
const char *const usage = "Usage: ./burlchunks [-t] [-c N|-c X,Z]... [--format=text|snbt|json] [--compact] <region-file>\n";
// Help goes to standard output with status 0. The refusals below print only the usage line, to
// standard error.
const std::string help = std::string(usage) +
                         "Prints the chunk table of a region file, then the tree of every chunk;\n"
                         "- reads standard input. Times are local, with their zone (TZ applies).\n"
                         "\n"
                         "  -t             print the table only\n"
                         "  -c N           only chunk N (0 to 1023); repeatable\n"
                         "  -c X,Z         only the chunk at X,Z, in the region (0 to 31) or in the\n"
                         "                 world (in the region r.X.Z.mca names; modulo 32 in\n"
                         "                 other files); repeatable\n"
                         "  --format=text  the indented text dump (the default)\n"
                         "  --format=snbt  SNBT, the game's text form, pretty\n"
                         "  --format=json  JSON, pretty\n"
                         "  --compact      SNBT or JSON on one line\n"
                         "  -h, --help     print this help and exit\n"
                         "  -V, --version  print the version and exit\n";
const std::string version = std::string("burlchunks ") + BURL_VERSION + "\n";
// The message, then the usage line; the cases expect status 255.
std::string bad_chunk(const std::string &arg)
{
    return "./burlchunks: Invalid chunk '" + arg + "': give N (0 to 1023) or X,Z\n" + usage;
}

// Compressed data padded with zeros (which follow the end of the stream and
// mean nothing), so that the length field is size + 1.
std::vector<uint8_t> padded(std::vector<uint8_t> data, size_t size = 99)
{
    // The default of 99 makes the length field 100, the used space shown by row_zlib.
    data.resize(size, 0);
    return data;
}

std::vector<uint8_t> tree_data(int32_t x, nbt_compression c = COMPRESSION_ZLIB, size_t size = 99)
{
    // A compound holding one Int "x", whose text form is what dump() prints.
    tb::tree_ptr tree(tb::compound("", {tb::i32("x", x)}));
    return padded(rb::compressed(tree.get(), c), size);
}

std::string dump(unsigned chunk, int x)
{
    // Every tree is preceded by an empty line and "Chunk N:".
    return "\nChunk " + std::to_string(chunk) + ":\nTAG_Compound(\"\") {\n  TAG_Int(\"x\") " + std::to_string(x) +
           "\n}\n";
}

std::string invalid_size(unsigned chunk, long length)
{
    // A chunk that fails this check gets no table row.
    return "Chunk " + std::to_string(chunk) + " has invalid size " + std::to_string(length) + "\n";
}

std::string row_zlib(unsigned chunk, const char *offset)
{
    char row[100];
    // Timestamp 0 prints as the epoch in UTC. 4096 is the space of one sector, and 100 is the
    // length field of padded data.
    snprintf(row, sizeof row, "%5u %s 1970-01-01 00:00:00 UTC   4096        100 zlib\n", chunk, offset);
    return row;
}

// Chunk 0 at sector 2, the first after the 8192-byte header: offset 0x2000.
const std::string row0_zlib = "    0 0x00002000 1970-01-01 00:00:00 UTC   4096        100 zlib\n";

struct chunks_case {
    const char *name;
    std::vector<rb::chunk> chunks;
    // cut 0 leaves the file as built; 8191 is one byte short of a header.
    size_t cut; // the file is cut to this size; 0: as built
    // Standard output, standard error and exit status, in the order the cases give them.
    outcome want;
    std::vector<std::string> args = {"r.mca"};
    // Differs from args when the name places the region or lies in a directory.
    const char *file = "r.mca"; // the name the region is written to
};

// Lets GoogleTest print a case by its name instead of its bytes.
void PrintTo(const chunks_case &c, std::ostream *os) { *os << c.name; }

// Each chunk reads {index, sector, sectors, data, compression, timestamp, length}. Rows come in
// chunk order whatever the order given, then the trees. A chunk failing a size or offset check
// loses its row, while one that fails to decode keeps it. X,Z picks X + 32 * Z after both are
// reduced to 0..31: "1,1" is 33, and "-1,-33" is 31 + 32 * 31 = 1023. In r.X.Z.mca a world X
// belongs to region X >> 5, so 100,100 lies in r.3.3.mca, at 4 + 32 * 4 = 132. In
// custom_name_escaped, 12 is 2 length bytes, 8 name bytes, 1 payload byte and the compression
// byte.
const chunks_case chunks_cases[] = {
    {"empty_region", {}, 0, {header, "", 0}},
    {"zlib_chunk", {{0, 2, 1, tree_data(0)}}, 0, {header + row0_zlib + dump(0, 0), "", 0}},
    {"gzip_chunk_unsigned_timestamp", {{1, 2, 1, tree_data(1, COMPRESSION_GZIP), 1, 4294967295u}}, 0,
     {header + "    1 0x00002000 2106-02-07 06:28:15 UTC   4096        100 gzip\n" + dump(1, 1), "", 0}},
    {"gzip_type_holding_zlib_data", {{0, 2, 1, tree_data(4), 1}}, 0,
     {header + "    0 0x00002000 1970-01-01 00:00:00 UTC   4096        100 gzip\n" + dump(0, 4), "", 0}},
    // Type 3 holds the NBT bytes as they are: zlib data are no NBT.
    {"type_none_holding_zlib_data", {{0, 2, 1, tree_data(0), 3}}, 0,
     {header + "    0 0x00002000 1970-01-01 00:00:00 UTC   4096        100 none\n",
      "Failed to decode data of chunk 0, NBT tree is corrupt.\n", 1}},
    {"types_0_and_7_unknown", {{0, 2, 1, tree_data(0), 0}, {1, 3, 1, tree_data(1), 7}, {2, 4, 1, tree_data(2)}}, 0,
     {header + "    0 0x00002000 1970-01-01 00:00:00 UTC   4096        100 unknown\n" +
          "    1 0x00003000 1970-01-01 00:00:00 UTC   4096        100 unknown\n" + row_zlib(2, "0x00004000") + dump(2, 2),
      "Failed to decode data of chunk 0, unknown compression type 0\n"
      "Failed to decode data of chunk 1, unknown compression type 7\n",
      1}},
    {"empty_slots_silent", {{0, 5, 0, tree_data(0)}, {1, 0, 1, {}}}, 0, {header, "", 0}},
    {"length_equal_to_space", {{0, 2, 1, tree_data(0, COMPRESSION_ZLIB, 4095)}}, 0,
     {header + "    0 0x00002000 1970-01-01 00:00:00 UTC   4096       4096 zlib\n" + dump(0, 0), "", 0}},
    {"length_one_more_than_space", {{0, 2, 1, tree_data(0, COMPRESSION_ZLIB, 4096)}}, 0,
     {header, invalid_size(0, 4097), 1}},
    {"negative_length", {{0, 2, 1, tree_data(0), 2, 0, INT32_MIN}}, 0, {header, invalid_size(0, INT32_MIN), 1}},
    {"offset_beyond_file", {{0, 4, 1, tree_data(0)}}, 12288,
     {header, "Chunk 0 has invalid offset 16384 that's out of file length\n", 1}},
    {"in_header_sectors", {{0, 1, 1, tree_data(0), 2, 0, 5000}}, 0, {header, "Chunk 0 lies in the header sectors\n", 1}},
    // The checks that keep every read inside the file.
    {"offset_at_end_of_file", {{0, 3, 1, tree_data(0)}}, 12288, {header, invalid_size(0, 0), 1}},
    {"length_field_cut", {{0, 2, 1, tree_data(0)}}, 8192 + 3, {header, invalid_size(0, 0), 1}},
    {"compression_byte_missing", {{0, 2, 1, tree_data(0)}}, 8192 + 4, {header, invalid_size(0, 100), 1}},
    {"data_past_end_of_file", {{0, 2, 1, tree_data(0)}}, 8192 + 5 + 50, {header, invalid_size(0, 100), 1}},
    {"gzip_and_zlib_of_length_0", {{0, 2, 1, {}, 1, 0, 0}, {1, 3, 1, {}, 2, 0, 0}}, 0,
     {header, invalid_size(0, 0) + invalid_size(1, 0), 1}},
    // Not even the compression byte lies inside L.
    {"type_none_of_length_0", {{0, 2, 1, {}, 3, 0, 0}}, 0, {header, invalid_size(0, 0), 1}},
    {"undecodable_keeps_row", {{0, 2, 1, std::vector<uint8_t>(99, 0xff)}}, 0,
     {header + row0_zlib, "Failed to decode data of chunk 0, Fatal zlib error. Corrupt file?\n", 1}},
    {"decompressed_not_nbt", {{0, 2, 1, padded(zlib_of(tb::hex("0d 0000")))}}, 0,
     {header + row0_zlib, "Failed to decode data of chunk 0, NBT tree is corrupt.\n", 1}},
    {"table_in_chunk_order_then_trees",
     {{3, 2, 2, tree_data(3), 2, 1234567890}, {1, 4, 1, tree_data(1, COMPRESSION_ZLIB, 5000)}, {0, 5, 1, tree_data(0)}},
     0,
     {header + "    0 0x00005000 1970-01-01 00:00:00 UTC   4096        100 zlib\n" +
          "    3 0x00002000 2009-02-13 23:31:30 UTC   8192        100 zlib\n" + dump(0, 0) + dump(3, 3),
      invalid_size(1, 5001), 1}},
    {"dashdash_then_path", {{0, 2, 1, tree_data(0)}}, 0, {header + row0_zlib + dump(0, 0), "", 0}, {"--", "r.mca"}},
    {"no_argument", {}, 0, {"", usage, 255}, {}},
    {"help", {}, 0, {help, "", 0}, {"--help"}},
    {"help_short", {}, 0, {help, "", 0}, {"-h"}},
    {"version", {}, 0, {version, "", 0}, {"--version"}},
    {"version_short", {}, 0, {version, "", 0}, {"-V", "r.mca"}},
    {"table_only", {{0, 2, 1, tree_data(0)}, {5, 3, 1, tree_data(5)}}, 0,
     {header + row0_zlib + row_zlib(5, "0x00003000"), "", 0}, {"-t", "r.mca"}},
    {"one_chunk_by_number", {{0, 2, 1, tree_data(0)}, {33, 3, 1, tree_data(33)}}, 0,
     {header + row_zlib(33, "0x00003000") + dump(33, 33), "", 0}, {"-c", "33", "r.mca"}},
    {"one_chunk_by_x_z", {{0, 2, 1, tree_data(0)}, {33, 3, 1, tree_data(33)}}, 0,
     {header + row_zlib(33, "0x00003000") + dump(33, 33), "", 0}, {"-c", "1,1", "r.mca"}},
    {"world_coordinates_modulo_32", {{0, 2, 1, tree_data(0)}, {1023, 3, 1, tree_data(9)}}, 0,
     {header + row_zlib(1023, "0x00003000") + dump(1023, 9), "", 0}, {"-c", "-1,-33", "r.mca"}},
    {"repeated_c_in_chunk_order", {{0, 2, 1, tree_data(0)}, {1, 3, 1, tree_data(1)}, {2, 4, 1, tree_data(2)}}, 0,
     {header + row0_zlib + row_zlib(2, "0x00004000") + dump(0, 0) + dump(2, 2), "", 0},
     {"-c", "2", "-c0", "r.mca"}},
    {"table_of_chosen_chunk", {{0, 2, 1, tree_data(0)}, {1, 3, 1, tree_data(1)}}, 0,
     {header + row_zlib(1, "0x00003000"), "", 0}, {"-t", "-c", "1", "r.mca"}},
    {"messages_only_of_chosen", {{0, 2, 1, tree_data(0, COMPRESSION_ZLIB, 4096)}, {1, 3, 1, tree_data(1)}}, 0,
     {header + row_zlib(1, "0x00003000") + dump(1, 1), "", 0}, {"-c", "1", "r.mca"}},
    // A chunk asked for that is absent is named; it is no failure.
    {"chosen_empty_slot", {{0, 2, 1, tree_data(0)}}, 0, {header, "Chunk 7 is absent\n", 0}, {"-c", "7", "r.mca"}},
    {"chosen_one_present_one_absent", {{0, 2, 1, tree_data(0)}}, 0,
     {header + row0_zlib + dump(0, 0), "Chunk 33 is absent\n", 0}, {"-c", "0", "-c", "1,1", "r.mca"}},
    // In a file named for its region, X,Z are the region's own (0 to 31) or
    // the world's inside it; others name a chunk of another region.
    {"world_coordinates_of_other_region", {{132, 2, 1, tree_data(132)}}, 0,
     {"", "./burlchunks: r.0.0.mca: Chunk 100,100 lies in r.3.3.mca\n", 1}, {"-c", "100,100", "r.0.0.mca"},
     "r.0.0.mca"},
    {"world_coordinates_of_this_region", {{132, 2, 1, tree_data(132)}}, 0,
     {header + row_zlib(132, "0x00002000") + dump(132, 132), "", 0}, {"-c", "100,100", "r.3.3.mca"}, "r.3.3.mca"},
    {"region_coordinates_in_named_region", {{132, 2, 1, tree_data(132)}}, 0,
     {header + row_zlib(132, "0x00002000") + dump(132, 132), "", 0}, {"-c", "4,4", "r.3.3.mca"}, "r.3.3.mca"},
    {"negative_world_coordinates_of_this_region", {{1023, 2, 1, tree_data(9)}}, 0,
     {header + row_zlib(1023, "0x00002000") + dump(1023, 9), "", 0}, {"-c", "-1,-1", "r.-1.-1.mca"}, "r.-1.-1.mca"},
    {"coordinates_of_two_regions_refused", {{0, 2, 1, tree_data(0)}}, 0,
     {"", "./burlchunks: r.-1.-1.mca: Chunk 0,-1 lies in r.0.-1.mca\n", 1}, {"-c", "0,-1", "r.-1.-1.mca"},
     "r.-1.-1.mca"},
    {"one_of_many_coordinates_outside", {{0, 2, 1, tree_data(0)}}, 0,
     {"", "./burlchunks: dir/r.0.0.mca: Chunk 32,0 lies in r.1.0.mca\n", 1},
     {"-t", "-c", "0,0", "-c", "32,0", "-c", "1", "dir/r.0.0.mca"}, "dir/r.0.0.mca"},
    // A custom compression's name is text from the file, escaped as names are.
    {"custom_name_escaped", {{0, 2, 1, rb::custom("a\x1b[2J\a\\\"", {1}), 127}}, 0,
     {header + "    0 0x00002000 1970-01-01 00:00:00 UTC   4096         12 custom a\\x1b[2J\\x07\\\\\\\"\n",
      "Failed to decode data of chunk 0, custom compression 'a\\x1b[2J\\x07\\\\\\\"'\n", 1}},
    {"chunk_1024_refused", {}, 0, {"", bad_chunk("1024"), 255}, {"-c", "1024", "r.mca"}},
    {"chunk_negative_refused", {}, 0, {"", bad_chunk("-1"), 255}, {"-c", "-1", "r.mca"}},
    {"chunk_word_refused", {}, 0, {"", bad_chunk("a,1"), 255}, {"-c", "a,1", "r.mca"}},
    {"chunk_trailing_comma_refused", {}, 0, {"", bad_chunk("1,"), 255}, {"-c", "1,", "r.mca"}},
    {"unknown_option", {}, 0, {"", std::string("./burlchunks: invalid option -- 'x'\n") + usage, 255}, {"-x", "r.mca"}},
    {"c_without_argument", {}, 0,
     {"", std::string("./burlchunks: option requires an argument -- 'c'\n") + usage, 255}, {"-c"}},
    {"only_dashdash", {}, 0, {"", usage, 255}, {"--"}},
    {"two_paths", {}, 0, {"", usage, 255}, {"r.mca", "r.mca"}},
    // Other forms change the trees only: the table and the line before each
    // tree stay as they are.
    {"format_text", {{0, 2, 1, tree_data(0)}}, 0, {header + row0_zlib + dump(0, 0), "", 0}, {"--format=text", "r.mca"}},
    {"format_snbt", {{0, 2, 1, tree_data(0)}, {1, 3, 1, tree_data(-1)}}, 0,
     {header + row0_zlib + row_zlib(1, "0x00003000") + "\nChunk 0:\n{\n  x: 0\n}\n\nChunk 1:\n{\n  x: -1\n}\n", "", 0},
     {"--format=snbt", "r.mca"}},
    {"format_snbt_compact", {{0, 2, 1, tree_data(5)}}, 0, {header + row0_zlib + "\nChunk 0:\n{x:5}\n", "", 0},
     {"--compact", "--format", "snbt", "r.mca"}},
    {"format_json", {{0, 2, 1, tree_data(7)}}, 0, {header + row0_zlib + "\nChunk 0:\n{\n  \"x\": 7\n}\n", "", 0},
     {"--format=json", "r.mca"}},
    {"format_json_compact_chosen_chunk", {{0, 2, 1, tree_data(0)}, {33, 3, 1, tree_data(33)}}, 0,
     {header + row_zlib(33, "0x00003000") + "\nChunk 33:\n{\"x\":33}\n", "", 0},
     {"-c", "1,1", "--format=json", "--compact", "r.mca"}},
    {"format_json_failures_as_in_text", {{0, 2, 1, std::vector<uint8_t>(99, 0xff)}, {1, 3, 1, tree_data(1)}}, 0,
     {header + row0_zlib + row_zlib(1, "0x00003000") + "\nChunk 1:\n{\"x\":1}\n",
      "Failed to decode data of chunk 0, Fatal zlib error. Corrupt file?\n", 1},
     {"--format=json", "--compact", "r.mca"}},
    {"format_with_table_only", {{0, 2, 1, tree_data(0)}}, 0, {header + row0_zlib, "", 0}, {"-t", "--format=json", "r.mca"}},
    {"last_format_wins", {{0, 2, 1, tree_data(0)}}, 0, {header + row0_zlib + dump(0, 0), "", 0},
     {"--format=json", "--format=text", "r.mca"}},
    {"unknown_format", {}, 0, {"", std::string("./burlchunks: unknown format 'xml': text, snbt or json\n") + usage, 255},
     {"--format=xml", "r.mca"}},
    {"compact_with_text", {}, 0,
     {"", std::string("./burlchunks: --compact needs --format=snbt or --format=json\n") + usage, 255},
     {"--compact", "r.mca"}},
    {"format_without_argument", {}, 0,
     {"", std::string("./burlchunks: option '--format' requires an argument\n") + usage, 255}, {"--format"}},
    {"format_after_path_is_a_path", {}, 0, {"", usage, 255}, {"r.mca", "--format=json"}},
    {"too_small", {}, 8191, {"", "./burlchunks: r.mca: Too small to be a valid region file\n", 1}},
    {"missing_file", {}, 0, {"", "missing.mca: No such file or directory\n", 1}, {"missing.mca"}},
};

// Runs the body once for each entry of chunks_cases.
class Burlchunks : public ToolTest, public testing::WithParamInterface<chunks_case> {};

TEST_P(Burlchunks, Lists)
{
    const auto &c = GetParam();
    // Even an empty list yields the full 8192-byte header, which cut then shortens.
    auto file = rb::build(c.chunks);
    if (c.cut)
        file.resize(c.cut);
    // Creates the directory of a name such as "dir/r.0.0.mca".
    std::filesystem::create_directories(std::filesystem::path(dir / c.file).parent_path());
    rb::write_file(dir / c.file, file);
    // TZ=UTC fixes the zone of every timestamp in the expected rows.
    expect_outcome(run(BURLCHUNKS, "./burlchunks", c.args, {"TZ=UTC"}), c.want);
}

// Standard input is read whole through a pipe; the output is that of the file.
TEST_F(ToolTest, BurlchunksReadsStandardInput)
{
    auto file = rb::build({{0, 2, 1, tree_data(0)}, {3, 3, 1, tree_data(3)}});
    expect_outcome(run_piped(BURLCHUNKS, "./burlchunks", {"-"}, file, {"TZ=UTC"}),
                   {header + row0_zlib + row_zlib(3, "0x00003000") + dump(0, 0) + dump(3, 3), "", 0});
    expect_outcome(run_piped(BURLCHUNKS, "./burlchunks", {"-c", "3", "-"}, file, {"TZ=UTC"}),
                   {header + row_zlib(3, "0x00003000") + dump(3, 3), "", 0});
    // 100 zero bytes are fewer than a header; the message names the input "-".
    expect_outcome(run_piped(BURLCHUNKS, "./burlchunks", {"-"}, std::vector<uint8_t>(100, 0), {"TZ=UTC"}),
                   {"", "./burlchunks: -: Too small to be a valid region file\n", 1});
}

// A locale with a decimal comma changes nothing; the zone is named.
TEST_F(ToolTest, BurlchunksOutputIgnoresTheLocale)
{
    // Without the locale the second run would be the first over again.
    locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
    ASSERT_NE(german, locale_t(nullptr)) << "locale de_DE.UTF-8 missing: run scripts/install-deps";
    // The locale is only probed here; the runs choose it through LC_ALL.
    freelocale(german);
    tb::tree_ptr tree(tb::compound("", {tb::f32("f", 8.25f), tb::f64("d", 0.5)}));
    // Timestamp 1234567890 is 2009-02-13 23:31:30 UTC, one hour later in Berlin's winter time,
    // which is named CET.
    rb::write_file(dir / "r.mca", rb::build({{0, 2, 1, padded(rb::compressed(tree.get(), COMPRESSION_ZLIB)), 2, 1234567890}}));
    const std::string want = header + "    0 0x00002000 2009-02-14 00:31:30 CET   4096        100 zlib\n" +
                             "\nChunk 0:\nTAG_Compound(\"\") {\n  TAG_Float(\"f\") 8.25\n"
                             "  TAG_Double(\"d\") 0.5\n}\n";
    // Under de_DE a locale-bound print would write 8,25 and 0,5; both runs must give the same
    // text.
    expect_outcome(run(BURLCHUNKS, "./burlchunks", {"r.mca"}, {"TZ=Europe/Berlin", "LC_ALL=C"}), {want, "", 0});
    expect_outcome(run(BURLCHUNKS, "./burlchunks", {"r.mca"}, {"TZ=Europe/Berlin", "LC_ALL=de_DE.UTF-8"}),
                   {want, "", 0});
}

// What --format=json prints is read by Python's json module: every tree
// after its line "Chunk N:" and an empty line, up to the next empty line,
// one line each with --compact; longs in full, bytes that are not text as
// U+FFFD, NaN as a string.
TEST_F(ToolTest, BurlchunksJsonReadsInPython)
{
    // Each tree holds values Python must read back exactly: the extreme longs, a string that is
    // not plain text or holds a newline, a NaN double inside a list of compounds, and an empty
    // compound.
    auto chunk = [](int32_t x, int64_t seed, const std::string &s) {
        tb::tree_ptr tree(tb::compound("", {tb::i32("x", x), tb::i64("Seed", seed), tb::str("s", s),
                                            tb::list("l", TAG_COMPOUND, {tb::compound(nullptr, {tb::f64("d", NAN)})}),
                                            tb::compound("empty")}));
        return rb::compressed(tree.get(), COMPRESSION_ZLIB);
    };
    // Chunk 1 holds data zlib rejects. Its row stays, so the table is the header plus three rows:
    // the first number printed is 4.
    rb::write_file(dir / "r.mca", rb::build({{0, 2, 1, chunk(0, INT64_MIN, "\xC0\x80\xFF")},
                                            {1, 3, 1, std::vector<uint8_t>(99, 0xff)},
                                            {1023, 4, 1, chunk(-5, INT64_MAX, "a\nb")}}));
    // re.split with one group yields the table, then chunk number and tree in turn. Each tree must
    // parse as one JSON document, so nothing but the tree may stand between two headings.
    const char *const reader = "import json,re,sys\n"
                               "table, *rest = re.split(r'\\n\\nChunk ([0-9]+):\\n', sys.stdin.read())\n"
                               "print(len(table.splitlines()))\n"
                               "for n, tree in zip(rest[::2], rest[1::2]):\n"
                               "    d = json.loads(tree)\n"
                               "    print(n, len(tree.splitlines()), d['x'], d['Seed'], repr(d['s']), d['l'][0]['d'], d['empty'])\n";
    // A pretty tree takes 11 lines: the outer braces, x, Seed, s, the opening of l, the inner
    // compound's two braces and d, the closing bracket, and "empty": {} on one line. NaN shows as
    // NaN because it arrives as a string; a Python float would print nan. The string's first two
    // bytes arrive as one NUL character and the last as U+FFFD.
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"--format=json", "r.mca"},
         "4\n0 11 0 -9223372036854775808 '\\x00\xEF\xBF\xBD' NaN {}\n1023 11 -5 9223372036854775807 'a\\nb' NaN {}\n"},
        {{"--format=json", "--compact", "r.mca"},
         "4\n0 1 0 -9223372036854775808 '\\x00\xEF\xBF\xBD' NaN {}\n1023 1 -5 9223372036854775807 'a\\nb' NaN {}\n"},
    };
    for (const auto &[args, want] : runs) {
        proc::result printed = run(BURLCHUNKS, "./burlchunks", args, {"TZ=UTC"});
        // burlchunks reports chunk 1 itself; only standard output goes to Python.
        EXPECT_EQ(printed.err, "Failed to decode data of chunk 1, Fatal zlib error. Corrupt file?\n");
        EXPECT_EQ(printed.status, 1);
        proc::options o;
        o.pipe_stdin = true;
        o.stdin_data = printed.out;
        expect_outcome(proc::run("python3", {"-c", reader}, o), {want, "", 0});
    }
}

// Every form a chunk is stored in, in a region named for its position
// (1, -1), so that external chunks have files: c.(32 + x).(-32 + z).mcc.
class BurlchunksForms : public ToolTest {
protected:
    // Like tree_data's tree, but unpadded, for rb::stored.
    static tb::tree_ptr tree(int32_t x) { return tb::tree_ptr(tb::compound("", {tb::i32("x", x)})); }

    // The row computed from the chunk itself: offset sector * 4096, and used space the data size
    // plus the compression byte, so an external chunk without data shows 1.
    static std::string row(unsigned chunk, const rb::chunk &c, const std::string &compression)
    {
        char text[160];
        snprintf(text, sizeof text, "%5u 0x%08x 1970-01-01 00:00:00 UTC   4096 %10zu %s\n", chunk, c.sector * 4096,
                 c.data.size() + 1, compression.c_str());
        return text;
    }
};

TEST_F(BurlchunksForms, EveryTypeNamedAndEveryDecodableTreePrinted)
{
    auto lz4 = [](int32_t x) { return rb::stored(tree(x).get(), 4); };
    auto bad_checksum = lz4(7);
    bad_checksum[17] ^= 1; // the first block's checksum
    // 128 + 2 and 128 + 4 mark external zlib and LZ4. In region (1, -1) chunk index i has x = i
    // mod 32 and z = i / 32, so chunks 5 and 6 name c.37.-32.mcc and c.38.-32.mcc; only the first
    // is written. Chunk 8 has an empty custom name, listed as plain "custom".
    std::vector<rb::chunk> chunks = {
        {0, 2, 1, rb::stored(tree(0).get(), 1), 1},
        {1, 3, 1, rb::stored(tree(1).get(), 2), 2},
        {2, 4, 1, rb::stored(tree(2).get(), 3), 3},
        {3, 5, 1, lz4(3), 4},
        {4, 6, 1, rb::custom("acme:squash", {1, 2, 3}), 127},
        {5, 7, 1, {}, 128 + 2},
        {6, 8, 1, {}, 128 + 4},
        {7, 9, 1, bad_checksum, 4},
        {8, 10, 1, rb::custom(""), 127},
    };
    auto region = rb::build(chunks);
    rb::write_file(dir / "r.1.-1.mca", region);
    rb::write_file(dir / "c.37.-32.mcc", rb::stored(tree(5).get(), 2));
    const char *names[] = {"gzip", "zlib", "none", "lz4", "custom acme:squash", "external zlib c.37.-32.mcc",
                           "external lz4 c.38.-32.mcc", "lz4", "custom"};
    std::string table = header;
    for (unsigned i = 0; i < chunks.size(); i++)
        table += row(i, chunks[i], names[i]);
    // Decoded trees come in chunk order: 0 to 3, then 5 from its own file; 4, 6, 7 and 8 fail.
    std::string trees = dump(0, 0) + dump(1, 1) + dump(2, 2) + dump(3, 3);
    const std::string failures = "Failed to decode data of chunk 4, custom compression 'acme:squash'\n"
                                 "Failed to decode data of chunk 6, c.38.-32.mcc: No such file or directory\n"
                                 "Failed to decode data of chunk 7, LZ4 block checksum mismatch\n"
                                 "Failed to decode data of chunk 8, custom compression\n";
    expect_outcome(run(BURLCHUNKS, "./burlchunks", {"r.1.-1.mca"}, {"TZ=UTC"}), {table + trees + dump(5, 5), failures, 1});
    // Read from standard input, the region has no name that places it.
    std::string unplaced = table;
    // 13 characters: a space and the 12 of the file name, which only a placed region can show.
    unplaced.replace(unplaced.find(" c.37.-32.mcc"), 13, "");
    unplaced.replace(unplaced.find(" c.38.-32.mcc"), 13, "");
    expect_outcome(run_piped(BURLCHUNKS, "./burlchunks", {"-"}, region, {"TZ=UTC"}),
                   {unplaced + trees,
                    "Failed to decode data of chunk 4, custom compression 'acme:squash'\n"
                    "Failed to decode data of chunk 5, it is stored in a file of its own, which a region not named "
                    "r.X.Z.mca cannot have\n"
                    "Failed to decode data of chunk 6, it is stored in a file of its own, which a region not named "
                    "r.X.Z.mca cannot have\n"
                    "Failed to decode data of chunk 7, LZ4 block checksum mismatch\n"
                    "Failed to decode data of chunk 8, custom compression\n",
                    1});
    // A damaged external file is named too; the table alone needs no file.
    rb::write_file(dir / "c.37.-32.mcc", {0x78, 0x9c, 1, 2});
    // The file now holds bytes zlib cannot inflate. With -c 5 both the table and the messages
    // cover chunk 5 alone.
    proc::result damaged = run(BURLCHUNKS, "./burlchunks", {"-c", "5", "r.1.-1.mca"}, {"TZ=UTC"});
    expect_outcome(damaged, {header + row(5, chunks[5], names[5]),
                             "Failed to decode data of chunk 5, Fatal zlib error. Corrupt file?\n", 1});
    // With -t no tree is decoded, so chunk 6's missing file causes no message and the status is 0.
    expect_outcome(run(BURLCHUNKS, "./burlchunks", {"-t", "-c", "6", "r.1.-1.mca"}, {"TZ=UTC"}),
                   {header + row(6, chunks[6], names[6]), "", 0});
}

// A FIFO where an external chunk's file should be is not waited for, and a
// symbolic link there is not followed: each fails its chunk at once, and the
// other chunks are printed. burlchunks runs with a time limit, so that a
// regression fails instead of hanging.
TEST_F(BurlchunksForms, ExternalFileThatIsNoRegularFileFailsItsChunk)
{
    // Chunks 0 and 1 are external zlib, with files c.32.-32.mcc and c.33.-32.mcc. Chunk 2 lies in
    // the region and must still print.
    std::vector<rb::chunk> chunks = {
        {0, 2, 1, {}, 128 + 2},
        {1, 3, 1, {}, 128 + 2},
        {2, 4, 1, rb::stored(tree(2).get(), 2), 2},
    };
    rb::write_file(dir / "r.1.-1.mca", rb::build(chunks));
    ASSERT_EQ(mkfifo((dir / "c.32.-32.mcc").c_str(), 0644), 0);
    // The link's target holds a valid tree, so only the refusal to follow the link can fail chunk
    // 1.
    rb::write_file(dir / "elsewhere", rb::stored(tree(1).get(), 2));
    ASSERT_EQ(symlink("elsewhere", (dir / "c.33.-32.mcc").c_str()), 0);
    // timeout sends SIGKILL after 20 s. bash's exec -a replaces the shell with burlchunks under
    // argument zero "./burlchunks", with "$0" as the program path.
    proc::result r = run("timeout", "timeout",
                         {"-s", "KILL", "20", "bash", "-c", "exec -a ./burlchunks \"$0\" \"$@\"", BURLCHUNKS,
                          "r.1.-1.mca"},
                         {"TZ=UTC"});
    expect_outcome(r, {header + row(0, chunks[0], "external zlib c.32.-32.mcc") +
                           row(1, chunks[1], "external zlib c.33.-32.mcc") + row(2, chunks[2], "zlib") + dump(2, 2),
                       "Failed to decode data of chunk 0, c.32.-32.mcc: it is not a regular file\n"
                       "Failed to decode data of chunk 1, c.33.-32.mcc: it is a symbolic link, which is not followed\n",
                       1});
}

// Another program cuts the region short while burlchunks prints it: the
// chunk whose bytes are gone fails with the reason, and burlchunks lives to
// say so (a mapping of the file would die of SIGBUS). burlchunks is held in
// the middle of chunk 0's tree, longer than a pipe holds, writing to a pipe
// that nobody reads while the file shrinks.
TEST_F(BurlchunksForms, RegionCutShortWhilePrintedFailsTheChunksGone)
{
    tb::tree_ptr big(tb::list("l", TAG_INT));
    // 20000 Ints alternating 0 and 1 compress into far less than a sector, yet the text dump gives
    // them one line each.
    for (int32_t i = 0; i < 20000; i++)
        tb::append(big.get(), tb::i32(nullptr, i % 2));
    std::vector<rb::chunk> chunks = {{0, 2, 1, rb::stored(big.get(), 2), 2}, {1, 3, 1, rb::stored(tree(1).get(), 2), 2}};
    // Data and compression byte fit sector 2 alone, so chunk 1 starts at sector 3, offset 12288.
    ASSERT_LE(chunks[0].data.size(), 4095u);
    const std::string path = dir / "r.0.0.mca";
    rb::write_file(path, rb::build(chunks));
    const std::string err_path = dir / "err", tz = "TZ=UTC";
    char *const argv[] = {const_cast<char *>("./burlchunks"), const_cast<char *>(path.c_str()), nullptr};
    // The environment holds only TZ=UTC, passed to execve directly.
    char *const envp[] = {const_cast<char *>(tz.c_str()), nullptr};
    int out[2];
    // O_CLOEXEC keeps the read end out of burlchunks, so the read loop sees end of file once
    // burlchunks exits.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard output is the pipe, which the parent leaves unread until the cut; standard
        // error goes to a file.
        if (err < 0 || dup2(out[1], 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        execve(BURLCHUNKS, argv, envp);
        _exit(127);
    }
    // The parent's own write end must close, or the read loop would never see end of file.
    close(out[1]);
    // Where the process sleeps: in pipe_write, or anon_pipe_write in newer kernels.
    auto waits_on_pipe = [pid] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
        std::string wchan;
        std::getline(in, wchan);
        return wchan.ends_with("pipe_write");
    };
    bool held = false;
    // Up to 2000 checks 10 ms apart, about 20 s.
    for (int tries = 0; tries < 2000 && !held; tries++) {
        usleep(10000);
        held = waits_on_pipe();
    }
    if (held)
        EXPECT_EQ(truncate(path.c_str(), 3 * 4096), 0);
    else
        kill(pid, SIGKILL);
    std::string printed;
    char buffer[65536];
    // Draining the pipe releases burlchunks to finish chunk 0's tree and reach chunk 1.
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, size_t(got));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(held) << "burlchunks never waited on its output";
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string rows = header + row(0, chunks[0], "zlib") + row(1, chunks[1], "zlib");
    // The table was printed before the cut, so both rows appear; the 10 extra characters are
    // "\nChunk 0:\n".
    EXPECT_EQ(printed.substr(0, rows.size() + 10), rows + "\nChunk 0:\n");
    // Chunk 1's heading must be absent; its failure goes to standard error alone.
    EXPECT_EQ(printed.find("Chunk 1:"), std::string::npos);
    std::ifstream err(err_path);
    std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_EQ(message, "Failed to decode data of chunk 1, the region file ends before its data\n");
}

// Each case name becomes a test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Burlchunks, testing::ValuesIn(chunks_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
