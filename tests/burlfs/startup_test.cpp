// Start-up run as a process: every message and exit status before the file
// system is mounted.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "burl_version.h"
#include "mount_fixture.h"
#include "mount_test_support.h"
#include "temp_dir.h"
#include "raw_compress.h"
#include "chunk_spec.h"
#include "region_builder.h"
#include "tree_builder.h"

namespace {

// Printed on standard error for -h, for missing or extra positional arguments, and after an
// invalid letter, but not after an invalid long option.
const std::string usage = "Usage: burlfs [-o <fs-options>] [-fnrvw] <nbt-file> <mount-point>\n";
// --help prints this to standard output and exits with 0, even when an invalid option follows it.
const std::string help = usage +
                         "       burlfs -u [-lf] <mount-point>\n"
                         "Mounts an NBT file, a region file with -o region, or a world folder\n"
                         "(every NBT file and region folder in it) as a file system.\n"
                         "\n"
                         "  -f             stay in the foreground, the log on standard error\n"
                         "  -r, -w         mount read-only, read-write (the default)\n"
                         "  -v, --verbose  copy the log to standard error\n"
                         "  -n             ignored\n"
                         "  -o OPTIONS     comma-separated mount options:\n"
                         "      ro, rw, force, region, typeprefix, umask=OCTAL, writefile=PATH,\n"
                         "      compression=gzip|zlib|none|lz4, chunksymlink=hidden|visible,\n"
                         "      maxinflate=SIZE, maxnodes=COUNT, maxmemory=SIZE,\n"
                         "      arraybyteorder=host|big|little, endian=big|little,\n"
                         "      and any option of FUSE\n"
                         "  -u DIR         unmount DIR and wait until the file is saved;\n"
                         "                 -l detaches at once, -f forces\n"
                         "  -h             print the usage line on standard error and exit\n"
                         "  --help         print this help and exit\n"
                         "  -V, --version  print the version and exit\n";

struct startup_case {
    const char *name;
    std::vector<std::string> args; // "@" stands for the test's directory
    std::string out;
    std::string err; // "@" likewise; "burlfs[PID]" matches any process id
    // The exit status: 255 for command-line and option errors, and 1 when the file cannot be read
    // or the mount fails.
    int status;
};

void PrintTo(const startup_case &c, std::ostream *os) { *os << c.name; }

const std::string no_file = ": No such file or directory\n";
const std::string not_nbt = "not an NBT file: neither gzip, zlib nor uncompressed NBT";
// Added only when the file has at least the size of a region header: damaged.mca and the 8192-byte
// empty.mca get the hint, while the 8191-byte small.mca does not.
const std::string region_hint = "; it looks like a region file: mount it with -o region\n";

// Options are acted on in the order given: -h before -x prints the usage line and exits with 0,
// and --version after a positional still prints the version. Option values are checked before any
// file is opened, so missing.nbt never gets its "No such file" message in those rows. Rows that
// reach libfuse use a mount point that does not exist, so loading finishes and the process still
// ends without mounting anything.
const startup_case startup_cases[] = {
    {"no_arguments", {}, "", usage, 255},
    {"help", {"-h"}, "", usage, 0},
    {"long_help", {"--help", "-x"}, help, "", 0},
    {"help_before_invalid_letter", {"-h", "-x"}, "", usage, 0},
    {"version", {"-V"}, std::string("burlfs ") + BURL_VERSION + "\n", "", 0},
    {"long_version", {"f", "--version"}, std::string("burlfs ") + BURL_VERSION + "\n", "", 0},
    {"invalid_letter", {"-x", "f", "m"}, "", "burlfs: Invalid option '-x'\n" + usage, 255},
    {"invalid_letter_in_group", {"-fq", "f", "m"}, "", "burlfs: Invalid option '-q'\n" + usage, 255},
    {"invalid_long_option", {"--bogus", "f", "m"}, "", "burlfs: Invalid option '--bogus'\n", 255},
    {"invalid_long_option_with_value", {"--verbose=1", "f", "m"}, "", "burlfs: Invalid option '--verbose=1'\n", 255},
    {"o_without_value", {"f", "m", "-o"}, "", "burlfs: Option '-o' requires an argument\n", 255},
    {"t_without_value", {"f", "m", "-t"}, "", "burlfs: Option '-t' requires an argument\n", 255},
    {"F_without_value", {"-F"}, "", "burlfs: Option '-F' requires an argument\n", 255},
    {"second_value_letter_without_value", {"-ot", "ro"}, "", "burlfs: Option '-t' requires an argument\n", 255},
    {"type_not_nbt", {"-t", "ext4", "f", "m"}, "", "burlfs: The file system type may only be specified as 'nbt'\n", 255},
    {"type_case_sensitive", {"-F", "NBT", "f", "m"}, "", "burlfs: The file system type may only be specified as 'nbt'\n", 255},
    {"bad_compression_before_file_opened", {"-o", "compression=lzma", "@/missing.nbt", "@/mnt"}, "",
     "Compression type lzma is not supported\n", 255},
    {"compression_case_sensitive", {"-o", "compression=GZIP", "f", "m"}, "", "Compression type GZIP is not supported\n", 255},
    // Forms that are read, never written.
    {"compression_custom", {"-o", "region,compression=custom", "f", "m"}, "", "Compression type custom is not supported\n", 255},
    {"compression_unknown", {"-o", "region,compression=unknown", "f", "m"}, "", "Compression type unknown is not supported\n", 255},
    // LZ4 is a form of region chunks only, never of a whole NBT file.
    {"lz4_for_nbt_file_before_file_opened", {"-o", "compression=lz4", "@/missing.nbt", "@/mnt"}, "",
     "Compression type lz4 is supported for region files only\n", 255},
    {"bad_chunk_links", {"-o", "region,chunksymlink=maybe", "f", "m"}, "",
     "Invalid argument 'maybe' for 'chunksymlink', it can only be 'hidden' or 'visible'\n", 255},
    {"bad_byte_order", {"-o", "arraybyteorder=middle", "f", "m"}, "",
     "Invalid argument 'middle' for 'arraybyteorder', it can only be 'host', 'big' or 'little'\n", 255},
    {"bad_endian", {"-o", "endian=middle", "f", "m"}, "",
     "Invalid argument 'middle' for 'endian', it can only be 'big' or 'little'\n", 255},
    // Region chunks are big-endian.
    {"endian_with_region", {"-o", "region,endian=little", "@/missing.mca", "@/mnt"}, "",
     "Option endian is supported for NBT files only\n", 255},
    {"missing_mount_point", {"f"}, "", usage, 255},
    {"missing_both", {"-r"}, "", usage, 255},
    {"third_positional", {"a", "b", "c"}, "", usage, 255},
    {"missing_file", {"@/missing.nbt", "@/mnt"}, "", "@/missing.nbt" + no_file, 1},
    {"missing_file_read_only", {"-r", "@/missing.nbt", "@/mnt"}, "", "@/missing.nbt" + no_file, 1},
    // A folder is mounted as a world, never at a mount point inside it.
    {"world_holding_its_mount_point", {"-r", "@", "@/mnt"}, "",
     "burlfs: Failed to mount @, the mount point @/mnt lies inside the world\n", 1},
    {"world_as_its_own_mount_point", {"-r", "@/world", "@/world"}, "",
     "burlfs: Failed to mount @/world, the mount point @/world lies inside the world\n", 1},
    // Each file of a world is saved into itself; nothing is written.
    {"world_with_write_file", {"-o", "writefile=@/out.nbt", "@/world", "@/mnt"}, "",
     "Option writefile is supported for single files only, not for a world\n", 255},
    {"plain_text", {"-r", "@/text.nbt", "@/mnt"}, "", "burlfs: Failed to mount @/text.nbt, " + not_nbt + "\n", 1},
    // A region file's header without -o region: the hint names the option.
    {"region_without_option", {"@/damaged.mca", "@/mnt"}, "",
     "burlfs: Failed to mount @/damaged.mca, " + not_nbt + region_hint, 1},
    {"empty_region_without_option", {"-r", "@/empty.mca", "@/mnt"}, "",
     "burlfs: Failed to mount @/empty.mca, " + not_nbt + region_hint, 1},
    {"shorter_than_a_region_header", {"-r", "@/small.mca", "@/mnt"}, "",
     "burlfs: Failed to mount @/small.mca, " + not_nbt + "\n", 1},
    {"zlib_data_that_is_no_nbt", {"-r", "@/zlib_text.nbt", "@/mnt"}, "",
     "burlfs: Failed to mount @/zlib_text.nbt, NBT tree is corrupt.\n", 1},
    {"corrupt_nbt", {"@/corrupt.nbt", "@/mnt"}, "", "burlfs: Failed to mount @/corrupt.nbt, NBT tree is corrupt.\n", 1},
    {"write_file_unopenable", {"-o", "writefile=@/no/dir/w.nbt", "@/good.nbt", "@/mnt"}, "", "@/no/dir/w.nbt" + no_file, 1},
    {"region_missing", {"-o", "region", "@/missing.mca", "@/mnt"}, "", "@/missing.mca" + no_file, 1},
    {"region_too_small", {"-o", "region,ro", "@/small.mca", "@/mnt"}, "", "File is too small to be a valid region file\n", 1},
    {"region_write_file_unopenable", {"-o", "region,writefile=@/no/dir/w.mca", "@/empty.mca", "@/mnt"}, "",
     "@/no/dir/w.mca" + no_file, 1},
    {"region_damaged_read_write", {"-o", "region", "@/damaged.mca", "@/mnt"}, "",
     "Chunk 3 has invalid size 5000\nCannot continue in read-write mode\n", 1},
    {"region_damaged_write_file", {"-o", "region,writefile=@/w.mca", "@/damaged.mca", "@/mnt"}, "",
     "Chunk 3 has invalid size 5000\nCannot continue in read-write mode\n", 1},
    // Past loading, libfuse refuses the mount point; the messages before it
    // show what was loaded, and the log reaches standard error only with
    // -f, -v or --verbose.
    {"bad_mount_point", {"-r", "@/good.nbt", "@/nowhere"}, "", "fuse: bad mount point `@/nowhere': No such file or directory\n", 1},
    {"bad_mount_point_verbose", {"-v", "-r", "@/good.nbt", "@/nowhere"}, "",
     "burlfs[PID]: NBT @/good.nbt loaded successfully\nfuse: bad mount point `@/nowhere': No such file or directory\n", 1},
    {"bad_mount_point_foreground", {"-f", "@/good.nbt", "@/nowhere"}, "",
     "burlfs[PID]: NBT @/good.nbt loaded successfully\nfuse: bad mount point `@/nowhere': No such file or directory\n", 1},
    {"uncompressed_nbt_loads", {"-v", "-r", "@/raw.nbt", "@/nowhere"}, "",
     "burlfs[PID]: NBT @/raw.nbt loaded successfully\nfuse: bad mount point `@/nowhere': No such file or directory\n", 1},
    // The mount point is a directory: the root must be one too.
    {"root_int_refused", {"@/int.nbt", "@/mnt"}, "",
     "burlfs: Failed to mount @/int.nbt, its root is a TAG_INT, which cannot be a directory\n", 1},
    {"root_string_refused_read_only", {"-r", "@/string.nbt", "@/mnt"}, "",
     "burlfs: Failed to mount @/string.nbt, its root is a TAG_STRING, which cannot be a directory\n", 1},
    {"root_byte_array_refused", {"-o", "writefile=@/w.nbt", "@/bytes.nbt", "@/mnt"}, "",
     "burlfs: Failed to mount @/bytes.nbt, its root is a TAG_BYTE_ARRAY, which cannot be a directory\n", 1},
    {"root_list_loads", {"-v", "@/list.nbt", "@/nowhere"}, "",
     "burlfs[PID]: NBT @/list.nbt loaded successfully\nfuse: bad mount point `@/nowhere': No such file or directory\n", 1},
    {"root_long_array_loads", {"-v", "@/longs.nbt", "@/nowhere"}, "",
     "burlfs[PID]: NBT @/longs.nbt loaded successfully\nfuse: bad mount point `@/nowhere': No such file or directory\n", 1},
    {"region_damaged_read_only_goes_on", {"-o", "region,ro", "--verbose", "@/damaged.mca", "@/nowhere"}, "",
     "Chunk 3 has invalid size 5000\nburlfs[PID]: Region @/damaged.mca loaded successfully\n"
     "fuse: bad mount point `@/nowhere': No such file or directory\n", 1},
    {"region_undecodable_read_write_goes_on", {"-o", "region", "--verbose", "@/custom.mca", "@/nowhere"}, "",
     "Chunk 3 cannot be decoded, custom compression 'acme:squash'\n"
     "Chunk 4 cannot be decoded, unknown compression type 9\n"
     "burlfs[PID]: Region @/custom.mca loaded successfully\n"
     "fuse: bad mount point `@/nowhere': No such file or directory\n", 1},
    {"compression_lz4_for_regions_only", {"-o", "compression=lz4", "@/list.nbt", "@/nowhere"}, "",
     "Compression type lz4 is supported for region files only\n", 255},
};

// Each test gets a fresh tmp::dir, and SetUp writes every input file that any row refers to,
// whether or not that row uses it.
class Startup : public testing::TestWithParam<startup_case> {
protected:
    tmp::dir dir;

    void SetUp() override
    {
        // One small compound serves as the valid tree for every good file and chunk.
        tb::tree_ptr tree(tb::compound("", {tb::i32("n", 1)}));
        rb::write_file((dir / "good.nbt"), rb::compressed(tree.get(), COMPRESSION_GZIP));
        std::filesystem::create_directories(dir / "world");
        // raw.nbt holds the tree uncompressed; the uncompressed_nbt_loads row shows that it is
        // accepted.
        rb::write_file((dir / "raw.nbt"), tb::binary(tree.get()));
        // The same bytes appear raw here and compressed in zlib_text.nbt.
        rb::write_file((dir / "text.nbt"), tb::hex("68 65 6c 6c 6f 0a"));
        // Compressed with false, used for the zlib_text row: the stream decompresses, so the
        // failure becomes "NBT tree is corrupt" rather than not_nbt.
        rb::write_file((dir / "zlib_text.nbt"), rc::compress(tb::hex("68 65 6c 6c 6f 0a"), false));
        // A complete gzip stream holding truncated NBT.
        auto truncated = tb::binary(tree.get());
        // Dropping the last byte cuts the NBT but not the gzip stream that holds it.
        truncated.pop_back();
        rb::write_file((dir / "corrupt.nbt"), rc::compress(truncated, true));
        // Roots of every kind the rows need: int, string and byte array are refused as
        // directories, while list and long array load.
        for (auto [name, root] : {std::pair{"int.nbt", tb::i32("", 7)}, {"string.nbt", tb::str("s", "x")},
                                  {"bytes.nbt", tb::bytes("", {1})}, {"list.nbt", tb::list("", TAG_INT, {tb::i32(nullptr, 1)})},
                                  {"longs.nbt", tb::longs("", {1})}}) {
            // tree_ptr takes ownership of each root, so each one is freed after its file is
            // written.
            tb::tree_ptr owned(root);
            rb::write_file(dir / name, rb::compressed(owned.get(), COMPRESSION_GZIP));
        }
        // One byte short of 8192: with -o region it is too small to be a region file, and without
        // it there is no region hint.
        rb::write_file((dir / "small.mca"), std::vector<uint8_t>(8191, 0));
        // 8192 zero bytes form a header that points to no chunks.
        rb::write_file((dir / "empty.mca"), std::vector<uint8_t>(8192, 0));
        // Chunk 3 is built with the size 5000 that the expected messages report; read-write mounts
        // stop there, while ro reports it and goes on.
        rb::write_file((dir / "damaged.mca"),
                       rb::build({chunk_spec(1, 2, 1, rb::compressed(tree.get())),
                                  chunk_spec(3, 3, 1, rb::compressed(tree.get()), 2, 0, 5000)}));
        // Chunks that cannot be decoded are no damage: their bytes are kept.
        rb::write_file((dir / "custom.mca"),
                       rb::build({chunk_spec(1, 2, 1, rb::compressed(tree.get())),
                                  chunk_spec(3, 3, 1, rb::custom("acme:squash"), 127),
                                  chunk_spec(4, 4, 1, rb::compressed(tree.get()), 9)}));
    }
};

TEST_P(Startup, MessagesAndStatus)
{
    const auto &c = GetParam();
    std::vector<std::string> args;
    // "@" in each argument is replaced by the test's directory, so rows can name files that SetUp
    // wrote.
    for (const auto &a : c.args)
        args.push_back(mt::substitute(a, dir.path()));
    proc::result r = mt::burlfs(args);
    // The process id changes with every run, so it is replaced before comparing against the rows'
    // "burlfs[PID]".
    std::string err = std::regex_replace(r.err, std::regex(R"(burlfs\[\d+\])"), "burlfs[PID]");
    EXPECT_EQ(r.out, c.out);
    // The expected text gets the same "@" substitution as the arguments.
    EXPECT_EQ(err, mt::substitute(c.err, dir.path()));
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Startup, testing::ValuesIn(startup_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A mount that fails must not cost the write file its contents.
TEST(StartupWriteFile, NotEmptiedWhenTheMountFails)
{
    tmp::dir dir;
    rb::write_file((dir / "text.nbt"), tb::hex("68 65 6c 6c 6f 0a"));
    rb::write_file((dir / "w.nbt"), tb::hex("01 02 03"));
    // text.nbt fails to load, so the write file must keep its three bytes; it must not be emptied
    // when it is opened ahead of the load.
    proc::result r = mt::burlfs({"-o", "writefile=" + (dir / "w.nbt"), (dir / "text.nbt"),
                                         (dir / "mnt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(rb::read_file((dir / "w.nbt")), tb::hex("01 02 03"));
    // Read-only, the write file is not even opened.
    rb::write_file((dir / "w.nbt"), tb::hex("01 02 03"));
    r = mt::burlfs({"-r", "-o", "writefile=" + (dir / "w.nbt"), (dir / "text.nbt"),
                              (dir / "mnt")});
    EXPECT_EQ(r.status, 1);
    // Only the size is checked here, which is enough to catch a truncating open.
    EXPECT_EQ(rb::read_file((dir / "w.nbt")).size(), 3u);
}

TEST(StartupWriteFile, SameFileAsInputIsNotEmptied)
{
    tmp::dir dir;
    tb::tree_ptr tree(tb::compound("", {tb::i32("n", 1)}));
    auto bytes = rb::compressed(tree.get(), COMPRESSION_GZIP);
    // The same path is then passed as both the input and the write file.
    rb::write_file((dir / "t.nbt"), bytes);
    // The mount point does not exist, so libfuse refuses after loading.
    proc::result r = mt::burlfs({"-o", "writefile=" + (dir / "t.nbt"), (dir / "t.nbt"),
                                         (dir / "nowhere")});
    EXPECT_EQ(r.status, 1) << r.err;
    // Loading succeeded before libfuse refused the mount point, and the file must still hold the
    // bytes it was loaded from.
    EXPECT_EQ(rb::read_file((dir / "t.nbt")), bytes);
}

} // namespace
