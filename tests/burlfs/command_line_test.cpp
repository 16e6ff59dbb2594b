// The command line and mount options: the vector handed to libfuse and the
// settings, for a table of command lines.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mount/command_line.h"

namespace {

// Runs the command-line scanner on tables of arguments and checks two results: the argument vector
// built for libfuse, and the settings that scanning fills in. scan prepends the program name,
// points a char* vector into the strings, captures both output streams in memory, and returns the
// status, the scanned command line and the captured text together. Every table test goes through
// scan. An accepted line must return -1, and in the vector table it must also print nothing;
// refused lines return 255 with one message on the error stream.
struct scanned {
    int status;
    command_line cl;
    std::string out, err;
};

// args is taken by value, so inserting the program name and handing out mutable pointers through
// data() touch only this copy, which lives until the scan returns.
scanned scan(std::vector<std::string> args)
{
    args.insert(args.begin(), "burlfs");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    scanned s{};
    char *out_text = nullptr, *err_text = nullptr;
    size_t out_size = 0, err_size = 0;
    // open_memstream allocates and grows each buffer itself. Its pointer and size are up to date
    // only after a flush or close, so both streams are closed before their text is copied.
    FILE *out = open_memstream(&out_text, &out_size);
    FILE *err = open_memstream(&err_text, &err_size);
    s.status = scan_command_line(int(argv.size()), argv.data(), s.cl, out, err);
    fclose(out);
    fclose(err);
    s.out.assign(out_text, out_size);
    s.err.assign(err_text, err_size);
    // The buffers belong to the caller once the streams are closed, so they are released with free
    // after being copied into strings.
    free(out_text);
    free(err_text);
    return s;
}

// One row of the vector table. The expected vector leaves out the fixed first options, which the
// test puts back in, so most rows only state what their own arguments add.
struct vector_case {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> expected; // less the first options, after the file
    // The first options: the kernel caches for a day, the type nbt.
    const char *first = "entry_timeout=86400,attr_timeout=86400,subtype=nbt";
};

// With allow_other, the kernel checks the modes.
const char *const checked = "entry_timeout=86400,attr_timeout=86400,subtype=nbt,default_permissions";
// Read-only and read-write mounts cache alike.
const char *const cached = "entry_timeout=86400,attr_timeout=86400,subtype=nbt";
const char *const cached_checked = checked;

// Lets googletest print a failing row by its name rather than as a dump of the struct's bytes.
void PrintTo(const vector_case &c, std::ostream *os) { *os << c.name; }

// How -o items are handled: items the scanner knows, such as region or umask=022, vanish. Other
// items are joined back with commas in their order, and empty items are dropped. ro is split off
// into its own -o after them, and the last of -r, -w, ro and rw wins. default_permissions joins
// the first options only for an item that is exactly allow_other. In letters_take_next_arguments,
// -ot takes ro for -o and nbt for -t.
const vector_case vector_cases[] = {
    {"plain", {"f.nbt", "mnt"}, {"f.nbt", "mnt"}},
    {"foreground", {"-f", "f.nbt", "mnt"}, {"f.nbt", "-f", "mnt"}},
    {"combined_letters", {"-fv", "f.nbt", "mnt"}, {"f.nbt", "-f", "mnt"}},
    {"foreground_twice", {"-f", "f.nbt", "-f", "mnt"}, {"f.nbt", "-f", "-f", "mnt"}},
    {"read_only_letter", {"-r", "f.nbt", "mnt"}, {"f.nbt", "-o", "ro", "mnt"}, cached},
    {"read_only_then_writable", {"-r", "-w", "f.nbt", "mnt"}, {"f.nbt", "mnt"}},
    {"writable_then_ro_option", {"-w", "-o", "ro", "f.nbt", "mnt"}, {"f.nbt", "-o", "ro", "mnt"}, cached},
    {"ro_then_rw_option", {"-o", "ro,rw", "f.nbt", "mnt"}, {"f.nbt", "mnt"}},
    {"ro_and_passed_option", {"-o", "ro,allow_other", "f.nbt", "mnt"},
     {"f.nbt", "-o", "allow_other", "-o", "ro", "mnt"}, cached_checked},
    {"known_options_pass_nothing", {"-o", "typeprefix,region", "f.nbt", "mnt"}, {"f.nbt", "mnt"}},
    {"value_options_pass_nothing",
     {"-o", "umask=022,writefile=w,compression=zlib,chunksymlink=visible,arraybyteorder=big", "f.nbt", "mnt"},
     {"f.nbt", "mnt"}},
    {"unknown_items_joined", {"-o", "allow_other,region,debug", "f.nbt", "mnt"},
     {"f.nbt", "-o", "allow_other,debug", "mnt"}, checked},
    {"order_of_arising", {"-o", "a", "-f", "-o", "b,ro", "f.nbt", "mnt"},
     {"f.nbt", "-o", "a", "-f", "-o", "b", "-o", "ro", "mnt"}, cached},
    {"trailing_comma", {"-o", "allow_other,", "f.nbt", "mnt"}, {"f.nbt", "-o", "allow_other", "mnt"}, checked},
    {"allow_other_in_later_list", {"-o", "ro", "-o", "debug,allow_other", "f.nbt", "mnt"},
     {"f.nbt", "-o", "debug,allow_other", "-o", "ro", "mnt"}, cached_checked},
    {"allow_others_resembling", {"-o", "allow_other_x,xallow_other", "f.nbt", "mnt"},
     {"f.nbt", "-o", "allow_other_x,xallow_other", "mnt"}},
    {"empty_item_dropped", {"-o", "a,,b", "f.nbt", "mnt"}, {"f.nbt", "-o", "a,b", "mnt"}},
    {"resembling_items_passed", {"-o", "umask,region=1,RO", "f.nbt", "mnt"},
     {"f.nbt", "-o", "umask,region=1,RO", "mnt"}},
    {"letters_take_next_arguments", {"-ot", "ro", "nbt", "f.nbt", "mnt"}, {"f.nbt", "-o", "ro", "mnt"}, cached},
    {"type_options", {"-t", "nbt", "-F", "nbt", "f.nbt", "mnt"}, {"f.nbt", "mnt"}},
    {"ignored_letter", {"-n", "f.nbt", "mnt"}, {"f.nbt", "mnt"}},
    {"verbose", {"--verbose", "-v", "f.nbt", "mnt"}, {"f.nbt", "mnt"}},
    {"lone_dash_is_positional", {"-", "mnt"}, {"-", "mnt"}},
    {"after_double_dash", {"--", "-r", "mnt"}, {"-r", "mnt"}},
    {"options_after_positionals", {"f.nbt", "mnt", "-r"}, {"f.nbt", "-o", "ro", "mnt"}, cached},
    {"subtype_given", {"-o", "fsname=f,subtype=x", "f.nbt", "mnt"}, {"f.nbt", "-o", "fsname=f,subtype=x", "mnt"},
     "entry_timeout=86400,attr_timeout=86400"},
};

class FuseVector : public testing::TestWithParam<vector_case> {};

TEST_P(FuseVector, InOrder)
{
    const auto &c = GetParam();
    scanned s = scan(c.args);
    // ASSERT stops the row at once if the line was refused, printing the error text, since the
    // vector would mean nothing then.
    ASSERT_EQ(s.status, -1) << s.err;
    // Every read-write vector turns the kernel's caching of names and
    // attributes off (a read-only one makes it long), right after the file, and names the type nbt unless a subtype is given.
    std::vector<std::string> expected = c.expected;
    // For the row plain, {f.nbt, mnt} becomes {f.nbt, -o,
    // entry_timeout=86400,attr_timeout=86400,subtype=nbt, mnt}.
    expected.insert(expected.begin() + 1, {"-o", c.first});
    EXPECT_EQ(fuse_argument_vector(s.cl), expected);
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(s.out, "");
}

// The name generator uses each row's name as the test name, so names must be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(CommandLines, FuseVector, testing::ValuesIn(vector_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// One setting after scanning, as text, so that one table covers them all.
struct setting_case {
    const char *name;
    std::vector<std::string> args;
    // Reads one setting out of the scanned command line as text, so that settings of different
    // types share one expected column.
    std::string (*get)(const command_line &);
    std::string expected;
};

void PrintTo(const setting_case &c, std::ostream *os) { *os << c.name; }

// to_string prints the umask in decimal, so rows compare against to_string of an octal literal:
// umask=022 gives 18.
std::string umask_of(const command_line &c) { return std::to_string(c.settings.fs_umask); }
std::string swap_of(const command_line &c) { return std::to_string(c.settings.swap_array_bytes); }
std::string links_of(const command_line &c) { return std::to_string(c.settings.chunk_links_visible); }
std::string compression_of(const command_line &c)
{
    // compression is optional. Empty means no compression item was given and shows as unset;
    // otherwise the codec's name is shown.
    return c.settings.compression ? region::codec_name(*c.settings.compression) : "unset";
}
std::string write_file_of(const command_line &c) { return c.settings.write_file.value_or("(none)"); }
std::string prefix_of(const command_line &c) { return std::to_string(c.settings.use_type_prefix); }
std::string region_of(const command_line &c) { return std::to_string(c.settings.region_mode); }
std::string read_only_of(const command_line &c) { return std::to_string(c.settings.read_only); }
std::string log_of(const command_line &c) { return std::to_string(c.log_to_stderr); }
std::string files_of(const command_line &c) { return c.nbt_file + " " + c.mount_point; }
std::string limits_of(const command_line &c)
{
    return std::to_string(c.settings.limits.max_inflated) + " " + std::to_string(c.settings.limits.max_nodes);
}

std::string budget_of(const command_line &c) { return std::to_string(c.settings.memory_budget); }

// Stores 1 in a 16-bit value and checks whether its first byte holds that 1, which is so on a
// little-endian host. The byte-order rows expect a swap only when the requested order differs from
// the host's.
const bool little_endian = [] {
    uint16_t probe = 1;
    return *reinterpret_cast<unsigned char *>(&probe) == 1;
}();

// Worked values: umask=1777 keeps only 0777, umask=27x keeps its leading octal digits as 027, and
// umask=9 has no octal digit and gives 0. Suffixes are binary: 3K is 3*1024=3072, 2M is 2097152,
// 4G is 4294967296 and 512M is 536870912. When an item repeats, in one list or across several -o
// arguments, the later value wins: maxmemory=2G then 3K gives 3072.
const setting_case setting_cases[] = {
    {"umask_octal", {"-o", "umask=022", "f", "m"}, umask_of, std::to_string(022)},
    {"umask_not_octal", {"-o", "umask=9", "f", "m"}, umask_of, "0"},
    {"umask_masked", {"-o", "umask=1777", "f", "m"}, umask_of, std::to_string(0777)},
    {"umask_leading_digits", {"-o", "umask=27x", "f", "m"}, umask_of, std::to_string(027)},
    {"umask_default", {"f", "m"}, umask_of, "0"},
    {"byte_order_big", {"-o", "arraybyteorder=big", "f", "m"}, swap_of, little_endian ? "1" : "0"},
    {"byte_order_little", {"-o", "arraybyteorder=little", "f", "m"}, swap_of, little_endian ? "0" : "1"},
    {"byte_order_host", {"-o", "arraybyteorder=big,arraybyteorder=host", "f", "m"}, swap_of, "0"},
    {"links_visible", {"-o", "chunksymlink=visible", "f", "m"}, links_of, "1"},
    {"links_hidden_last_wins", {"-o", "chunksymlink=visible,chunksymlink=hidden", "f", "m"}, links_of, "0"},
    {"compression_unset", {"f", "m"}, compression_of, "unset"},
    {"compression_zlib", {"-o", "compression=zlib", "f", "m"}, compression_of, "zlib"},
    {"compression_none", {"-o", "compression=none", "f", "m"}, compression_of, "none"},
    {"compression_last_wins", {"-o", "compression=zlib", "-o", "compression=gzip", "f", "m"}, compression_of, "gzip"},
    {"write_file", {"-o", "writefile=/some/where.nbt,ro", "f", "m"}, write_file_of, "/some/where.nbt"},
    {"write_file_unset", {"f", "m"}, write_file_of, "(none)"},
    {"type_prefix", {"-o", "typeprefix", "f", "m"}, prefix_of, "1"},
    {"region", {"-o", "region", "f", "m"}, region_of, "1"},
    {"read_only_default", {"f", "m"}, read_only_of, "0"},
    {"read_only_option", {"-o", "ro", "f", "m"}, read_only_of, "1"},
    {"log_quiet", {"f", "m"}, log_of, "0"},
    {"log_verbose", {"-v", "f", "m"}, log_of, "1"},
    {"log_long_verbose", {"--verbose", "f", "m"}, log_of, "1"},
    {"log_foreground", {"-f", "f", "m"}, log_of, "1"},
    {"positionals", {"-r", "in.nbt", "-o", "ro", "out"}, files_of, "in.nbt out"},
    {"limits_default", {"f", "m"}, limits_of, "0 0"},
    {"limits_plain", {"-o", "maxinflate=1000,maxnodes=7", "f", "m"}, limits_of, "1000 7"},
    {"limits_suffixes", {"-o", "maxinflate=3K,maxnodes=2M", "f", "m"}, limits_of, "3072 2097152"},
    {"limits_gigabytes", {"-o", "maxinflate=4G", "f", "m"}, limits_of, "4294967296 0"},
    {"limits_last_wins", {"-o", "maxnodes=5,maxnodes=9", "f", "m"}, limits_of, "0 9"},
    {"limits_largest", {"-o", "maxinflate=18446744073709551615", "f", "m"}, limits_of, "18446744073709551615 0"},
    {"budget_default", {"f", "m"}, budget_of, "0"},
    {"budget_mebibytes", {"-o", "maxmemory=512M", "f", "m"}, budget_of, "536870912"},
    {"budget_plain", {"-o", "maxmemory=1000,maxnodes=7", "f", "m"}, budget_of, "1000"},
    {"budget_last_wins", {"-o", "maxmemory=2G", "-o", "maxmemory=3K", "f", "m"}, budget_of, "3072"},
};

class Setting : public testing::TestWithParam<setting_case> {};

TEST_P(Setting, Scanned)
{
    const auto &c = GetParam();
    scanned s = scan(c.args);
    ASSERT_EQ(s.status, -1) << s.err;
    EXPECT_EQ(c.get(s.cl), c.expected);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Setting, testing::ValuesIn(setting_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ExtendedOptions, InvalidValueStopsAtOnce)
{
    // The bad value ends the scan before the letter -x is looked at.
    scanned s = scan({"-o", "compression=lzma,chunksymlink=bad", "-x", "f", "m"});
    // The error stream holds only the lzma message. Nothing is reported for chunksymlink=bad or
    // for the letter.
    EXPECT_EQ(s.status, 255);
    EXPECT_EQ(s.err, "Compression type lzma is not supported\n");
}

// One refused limit: the whole -o item, plus the option name and the value text that the message
// quotes back.
struct bad_limit_case {
    const char *item;
    const char *option;
    const char *value;
};

// A limit must be a positive number that fits in 64 bits, with at most one
// known suffix.
TEST(ExtendedOptions, InvalidLimitIsRefused)
{
    // Reasons for refusal: 0 is not positive, and an empty value or a lone K has no digits.
    // Lowercase k is no known suffix. -1 and 1.5M are not plain digits. 17179869184G is 2^34 times
    // 2^30, which is 2^64 and overflows. 18446744073709551616 is 2^64, one past the largest value
    // accepted. 1MM has two suffixes, and T is not among K, M and G.
    const bad_limit_case cases[] = {
        {"maxinflate=0", "maxinflate", "0"},       {"maxinflate=", "maxinflate", ""},
        {"maxinflate=K", "maxinflate", "K"},       {"maxinflate=12k", "maxinflate", "12k"},
        {"maxnodes=-1", "maxnodes", "-1"},         {"maxnodes=1.5M", "maxnodes", "1.5M"},
        {"maxnodes=17179869184G", "maxnodes", "17179869184G"}, {"maxnodes=18446744073709551616", "maxnodes", "18446744073709551616"},
        {"maxinflate=1MM", "maxinflate", "1MM"},
        {"maxmemory=0", "maxmemory", "0"},         {"maxmemory=", "maxmemory", ""},
        {"maxmemory=1T", "maxmemory", "1T"},
    };
    // Each item is scanned alone, so its message is the only text on the error stream.
    for (const auto &c : cases) {
        scanned s = scan({"-o", c.item, "f", "m"});
        EXPECT_EQ(s.status, 255) << c.item;
        EXPECT_EQ(s.err, std::string("Invalid argument '") + c.value + "' for '" + c.option +
                             "', it must be a positive number, optionally followed by K, M or G\n")
            << c.item;
    }
}

} // namespace
