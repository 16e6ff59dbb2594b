// Writing and truncating values on a read-write mount with the shell tools a
// user would use; after unmount the file holds every change.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "shell_cases.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

using maker = std::function<nbt_node *(const char *name)>;

// Each maker captures a value and returns a function that builds a node of that type holding it,
// under whatever name the caller passes later.
maker i8(int8_t v) { return [v](const char *n) { return tb::i8(n, v); }; }
maker i16(int16_t v) { return [v](const char *n) { return tb::i16(n, v); }; }
maker i32(int32_t v) { return [v](const char *n) { return tb::i32(n, v); }; }
maker i64(int64_t v) { return [v](const char *n) { return tb::i64(n, v); }; }
maker f32(float v) { return [v](const char *n) { return tb::f32(n, v); }; }
maker f64(double v) { return [v](const char *n) { return tb::f64(n, v); }; }
maker str(std::string v) { return [v](const char *n) { return tb::str(n, v); }; }
maker bytes(std::vector<uint8_t> v) { return [v](const char *n) { return tb::bytes(n, v); }; }
maker ints(std::vector<int32_t> v) { return [v](const char *n) { return tb::ints(n, v); }; }
maker longs(std::vector<int64_t> v) { return [v](const char *n) { return tb::longs(n, v); }; }
// An empty list whose file gave it an element type (one given End has none).
maker empty_list() { return [](const char *n) { return tb::list(n, TAG_COMPOUND); }; }
// The list holds one int32 element of value 1, built with a null name because list elements are
// unnamed; its type cannot change while it has items.
maker int_list() { return [](const char *n) { return tb::list(n, TAG_INT, {tb::i32(nullptr, 1)}); }; }

// Commands hold @ where a path goes, and mt::substitute puts the path in, as RefusesEveryChange
// does with the mount's root.
const char *cat = "cat @";

// 960 lines of 64 bytes: 60 KiB whose pieces of 4096 bytes each end in a
// newline.
std::string lines()
{
    // Each line is "line ", 58 zero-padded digits and a newline: 64 bytes, so 960 lines make 61440
    // bytes, and every 4096-byte piece holds exactly 64 whole lines.
    std::string text;
    char line[80];
    for (int i = 1; i <= 960; i++)
        text.append(line, size_t(snprintf(line, sizeof line, "line %058d\n", i)));
    return text;
}
// Built once at start-up; a saved string drops the text's final newline, so text_less_newline is
// what the tree must show after a whole write of text.
const std::string text = lines();
const std::string text_less_newline = text.substr(0, text.size() - 1);
// The same made by the shell into the file $t.
const char *make_text = "t=$(mktemp) && for i in $(seq 960); do printf 'line %058d\\n' $i; done > $t && ";
// The command's exit status is kept in s before the temporary file is removed, so the case sees
// the command's status and not rm's.
std::string shell_text(const char *rest) { return std::string(make_text) + rest + "; s=$?; rm $t; exit $s"; }
// 65535 is the most a string can hold, since its length is unsigned 16-bit.
const std::string a65535(65535, 'a');
// dd with bs=4096 makes 15 writes, each ending on a newline.
const std::string text_by_4096 = shell_text("dd if=$t of=@ bs=4096 status=none");
// With bs=1000, 61440 bytes go in 61 writes of 1000 and one of 440, most ending in the middle of a
// line.
const std::string text_by_1000 = shell_text("dd if=$t of=@ bs=1000 status=none");
// Through a pipe, the write sizes are whatever cat gets from it, not set by the test.
const std::string text_through_cat = shell_text("cat $t | cat > @");
// echo appends one more newline, making 61441 bytes; only the last newline is dropped, so the
// stored string still ends in one.
const std::string text_and_newline = shell_text("echo >> $t && dd if=$t of=@ bs=4096 status=none");

// .type is the file of a list that names its element type.
const char *type_file = "cat @/.type";
// od prints each byte as two hex digits, so byte arrays can be compared exactly.
const char *od = "od -An -tx1 @";
// These are the strerror texts of EINVAL and ERANGE that the tools print on a refused write.
const char *invalid = "Invalid argument";
const char *out_of_range = "Numerical result out of range";

// Each case gives, in order: its name, the node's first value, the command, its exit status, a
// text its errors must hold, a command that reads the node back, that read's output, and the node
// as tree_text shows it. For example, int8_wraps stores 128 as the byte 0x80, which reads as -128,
// but 300 does not fit even unsigned 8 bits and is refused with ERANGE. 08 starts like octal, but
// 8 is not an octal digit, so it is refused with EINVAL. The tree text shows floats with fewer
// digits: 1234567.123456789 appears there as 1.23457e+06.
const mt::shell_case write_cases[] = {
    {"echo_decimal", i32(1), "echo 42 > @", 0, "", cat, "42\n", "42"},
    {"printf_hexadecimal", i32(1), "printf 0x1F > @", 0, "", cat, "31\n", "31"},
    {"printf_octal", i32(1), "printf 010 > @", 0, "", cat, "8\n", "8"},
    // The shell truncates the file (to 0) before the write is refused.
    {"printf_not_octal", i32(1), "printf 08 > @", 1, invalid, cat, "0\n", "0"},
    {"leading_space", i32(1), "printf ' 7' > @", 0, "", cat, "7\n", "7"},
    {"short_write_then_refused", i32(1), "printf '7 8' > @", 1, invalid, cat, "7\n", "7"},
    {"letters", i32(1), "echo abc > @", 1, invalid, cat, "0\n", "0"},
    {"append_refused", i32(3), "echo 1 >> @", 1, invalid, cat, "3\n", "3"},
    {"dd_at_offset_refused", i32(3), "printf 5 | dd of=@ bs=1 seek=1 conv=notrunc status=none", 1, invalid, cat, "3\n", "3"},
    // Out of range: the shell's truncation has already stored 0; without it
    // the value stays.
    {"int32_out_of_range", i32(5), "echo 99999999999 > @", 1, out_of_range, cat, "0\n", "0"},
    {"int32_out_of_range_kept", i32(5), "printf 99999999999 | dd of=@ conv=notrunc status=none", 1, out_of_range, cat,
     "5\n", "5"},
    {"int32_unsigned_spelling", i32(5), "echo 0xffffffff > @", 0, "", cat, "-1\n", "-1"},
    {"int32_unsigned_decimal", i32(5), "echo 4294967295 > @", 0, "", cat, "-1\n", "-1"},
    {"int32_below_min", i32(5), "printf -- -2147483649 | dd of=@ conv=notrunc status=none", 1, out_of_range, cat,
     "5\n", "5"},
    {"int8_above_unsigned", i8(3), "printf 300 | dd of=@ conv=notrunc status=none", 1, out_of_range, cat, "3\n", "3"},
    {"int8_wraps", i8(0), "echo 128 > @", 0, "", cat, "-128\n", "-128"},
    {"int8_octal_bits", i8(0), "echo 0377 > @", 0, "", cat, "-1\n", "-1"},
    {"int16_above_unsigned", i16(2), "printf 70000 | dd of=@ conv=notrunc status=none", 1, out_of_range, cat, "2\n", "2"},
    {"int64_min", i64(0), "echo -9223372036854775808 > @", 0, "", cat, "-9223372036854775808\n", "-9223372036854775808"},
    {"int64_unsigned_spelling", i64(0), "echo 18446744073709551615 > @", 0, "", cat, "-1\n", "-1"},
    {"int64_beyond_unsigned", i64(4), "printf 99999999999999999999 | dd of=@ conv=notrunc status=none", 1, out_of_range,
     cat, "4\n", "4"},
    {"element_out_of_range", ints({1, 2}), "printf 4294967296 | dd of=@/0 conv=notrunc status=none", 1, out_of_range,
     "cat @/0", "1\n", "<1,2>"},
    // Floats and doubles read as the shortest text that gives the same
    // value back, and the size follows that text.
    {"float", f32(0), "echo 2.5 > @", 0, "", cat, "2.5\n", "2.5"},
    {"float_tenth", f32(0), "echo 0.1 > @", 0, "", "cat @; stat -c %s @", "0.1\n4\n", "0.1"},
    {"float_small", f32(0), "echo 1e-9 > @", 0, "", cat, "1e-09\n", "1e-09"},
    {"float_large", f32(0), "echo 3.4028235e38 > @", 0, "", cat, "3.4028235e+38\n", "3.40282e+38"},
    {"float_negative_infinity", f32(1), "echo -inf > @", 0, "", cat, "-inf\n", "-inf"},
    {"double_exponent", f64(0), "echo -1e-3 > @", 0, "", cat, "-0.001\n", "-0.001"},
    {"double_all_digits", f64(0), "echo 1234567.123456789 > @", 0, "", "cat @; stat -c %s @",
     "1234567.123456789\n18\n", "1.23457e+06"},
    {"double_tiny", f64(0), "echo 1e-300 > @", 0, "", cat, "1e-300\n", "1e-300"},
    {"double_infinity", f64(0), "echo inf > @", 0, "", cat, "inf\n", "inf"},
    // A float or double out of range is refused as an integer is; one that
    // rounds to a subnormal keeps it.
    {"float_overflow_kept", f32(5), "printf 1e39 | dd of=@ conv=notrunc status=none", 1, out_of_range, cat, "5\n", "5"},
    {"float_underflow_kept", f32(5), "printf 1e-50 | dd of=@ conv=notrunc status=none", 1, out_of_range, cat, "5\n",
     "5"},
    {"double_overflow_kept", f64(5), "printf 1e400 | dd of=@ conv=notrunc status=none", 1, out_of_range, cat, "5\n",
     "5"},
    {"float_subnormal", f32(0), "echo 1e-40 > @", 0, "", cat, "1e-40\n", "9.99995e-41"},
    {"double_nan", f64(0), "echo nan > @", 0, "", cat, "nan\n", "nan"},
    {"double_read_back", f64(0.1 + 0.2), "v=$(cat @); echo \"$v\" > @", 0, "", cat, "0.30000000000000004\n", "0.3"},
    // Numbers may come in pieces too.
    {"number_in_pieces", i32(5), "printf '1234\\n' | dd of=@ bs=1 status=none", 0, "", cat, "1234\n", "1234"},
    {"negative_hexadecimal_in_pieces", i32(5), "printf -- '-0x1F\\n' | dd of=@ bs=1 status=none", 0, "", cat, "-31\n",
     "-31"},
    {"double_in_pieces", f64(0), "printf '1.5e1\\n' | dd of=@ bs=2 status=none", 0, "", cat, "15\n", "15"},
    {"element_in_pieces", ints({1, 2}), "printf 77 | dd of=@/1 bs=1 status=none", 0, "", "cat @/1", "77\n", "<1,77>"},
    {"pieces_after_a_space_refused", i32(5), "printf '7 8' | dd of=@ bs=1 status=none", 1, invalid, cat, "7\n", "7"},
    // A text that only starts a number is refused at the close.
    {"number_cut_short", i32(5), "printf -- - | dd of=@ bs=1 status=none", 1, invalid, cat, "0\n", "0"},
    {"number_truncated_to_width", i32(7), "truncate -s 4 @", 0, "", cat, "7\n", "7"},
    {"number_truncated_to_zero", f64(7), "truncate -s 0 @", 0, "", cat, "0\n", "0"},
    {"number_truncated_to_other_size", i32(7), "truncate -s 3 @", 1, invalid, cat, "7\n", "7"},
    {"string_echo", str("hello"), "echo 'new text' > @", 0, "", cat, "new text\n", "'new text'"},
    {"string_printf_without_newline", str("hello"), "printf abc > @", 0, "", cat, "abc\n", "'abc'"},
    {"string_dd_inside", str("hello"), "printf XY | dd of=@ bs=1 seek=1 conv=notrunc status=none", 0, "", cat, "hXY\n", "'hXY'"},
    // The reported size counts the newline, so an append starts after it.
    {"string_append_after_its_newline", str("hello"), "echo world >> @", 0, "", cat, "hello\nworld\n", "'hello\nworld'"},
    // A long text written in pieces keeps every newline but its last one.
    {"text_in_pieces", str("x"), text_by_4096.c_str(), 0, "", cat, text,
     "'" + text_less_newline + "'"},
    {"text_in_odd_pieces", str("x"), text_by_1000.c_str(), 0, "", cat, text,
     "'" + text_less_newline + "'"},
    {"text_through_cat", str("x"), text_through_cat.c_str(), 0, "", cat, text,
     "'" + text_less_newline + "'"},
    {"text_ending_in_two_newlines", str("x"), text_and_newline.c_str(), 0,
     "", cat, text + "\n", "'" + text + "'"},
    // Strings hold at most 65535 bytes; the newline that ends the text is
    // not one of them.
    {"string_longest", str("x"), "{ head -c 65535 /dev/zero | tr '\\0' a; echo; } | dd of=@ bs=4096 iflag=fullblock status=none",
     0, "", cat, a65535 + "\n", "'" + a65535 + "'"},
    {"string_too_long", str("x"), "head -c 65536 /dev/zero | tr '\\0' a | dd of=@ bs=4096 iflag=fullblock status=none", 1,
     "File too large", cat, std::string(61440, 'a') + "\n", "'" + std::string(61440, 'a') + "'"},
    {"string_truncated", str("hello"), "truncate -s 2 @", 0, "", cat, "he\n", "'he'"},
    // String lengths are unsigned 16-bit: 40000 bytes are read to their end
    // and written whole.
    {"string_of_40000_bytes_read", str(std::string(39999, 'x') + "z"), "true", 0, "", "wc -c < @; tail -c 2 @",
     "40001\nz\n", "'" + std::string(39999, 'x') + "z'"},
    {"string_of_40000_bytes_written", str("a"), "head -c 40000 /dev/zero | tr '\\0' y > @", 0, "",
     "wc -c < @; tail -c 2 @", "40001\ny\n", "'" + std::string(40000, 'y') + "'"},
    {"string_truncated_longer", str("hello"), "truncate -s 10 @", 0, "", cat, "hello\n", "'hello'"},
    {"bytes_dd_beyond_end", bytes({1, 2, 3}), "printf AB | dd of=@ bs=1 seek=5 conv=notrunc status=none", 0, "", od,
     " 01 02 03 00 00 41 42\n", "#01020300004142"},
    {"bytes_replaced", bytes({1, 2, 3}), "printf 'xy' > @", 0, "", od, " 78 79\n", "#7879"},
    {"bytes_truncated", bytes({1, 2, 3}), "truncate -s 1 @", 0, "", od, " 01\n", "#01"},
    {"bytes_truncated_longer", bytes({1}), "truncate -s 3 @", 0, "", od, " 01 00 00\n", "#010000"},
    {"type_set", empty_list(), "echo int32 > @/.type", 0, "", type_file, "int32\n", "list:int32[]"},
    {"type_alias", empty_list(), "printf double > @/.type", 0, "", type_file, "float64\n", "list:float64[]"},
    {"type_unknown", empty_list(), "echo int > @/.type", 1, invalid, type_file, "compound\n", "list:compound[]"},
    {"type_of_list_with_items", int_list(), "echo int64 > @/.type", 1, "Directory not empty", type_file, "int32\n", "list:int32[1]"},
    {"type_truncated_with_items", int_list(), "truncate -s 0 @/.type", 1, "Directory not empty", type_file, "int32\n", "list:int32[1]"},
    {"element", ints({1, 2, 3}), "echo 0x10 > @/1", 0, "", "cat @/1", "16\n", "<1,16,3>"},
    {"element_truncated", ints({1, 2, 3}), "truncate -s 0 @/2", 0, "", "cat @/2", "0\n", "<1,2,0>"},
    {"element_truncated_to_width", longs({1, 2}), "truncate -s 8 @/0", 0, "", "cat @/0", "1\n", "L<1,2>"},
    {"element_truncated_to_other_size", ints({1, 2}), "truncate -s 8 @/0", 1, invalid, "cat @/0", "1\n", "<1,2>"},
    {"long_element_cut", longs({1, 2}), "echo -0x8000000000000000 > @/1", 0, "", "cat @/1", "-9223372036854775808\n",
     "L<1,-9223372036854775808>"},
    {"whole_array_is_a_directory", ints({1}), "echo 1 > @", 1, "Is a directory", "ls @", "0\n", "<1>"},
};

// The fixture is parameterized by the case array itself; each case runs through mt::run_case.
class WriteMount : public mt::ShellCases<write_cases> {};

TEST_P(WriteMount, ShellTools) { mt::run_case(GetParam()); }

// Test names come from each case's name, so those names must stay unique and use only letters,
// digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Values, WriteMount, testing::ValuesIn(write_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A read-only mount refuses every change with EROFS, and leaves the file
// untouched.
class ReadOnlyMount : public mt::MountTest {};

TEST_F(ReadOnlyMount, RefusesEveryChange)
{
    // The tree holds one node of each kind the commands below touch: int n, string s, empty
    // compound list l, int array a and compound c.
    tb::tree_ptr tree(tb::compound("", {tb::i32("n", 1), tb::str("s", "x"), tb::list("l", TAG_COMPOUND),
                                        tb::ints("a", {1}), tb::compound("c")}));
    mt::mounted fs;
    auto bytes = mt::nbt_file(tree.get());
    // -r mounts read-only.
    ASSERT_TRUE(fs.start(bytes, {"-r"}));
    // The commands cover writing, truncating, changing a list's type, writing an element, making a
    // typed file and a folder, removing, renaming, and a dd write without truncation.
    for (const char *command : {"echo 2 > @/n", "truncate -s 0 @/s", "echo int32 > @/l/.type", "echo 5 > @/a/0",
                                ": > @/int32:m", "mkdir @/compound:d", "rm @/n", "rmdir @/c", "mv @/n @/m",
                                "printf x | dd of=@/s conv=notrunc status=none"}) {
        // Each command runs in its own shell, so one refusal does not stop the ones after it.
        proc::result r = mt::tool({"sh", "-c", mt::substitute(command, fs.root())});
        EXPECT_NE(r.status, 0) << command;
        // "Read-only file system" is the strerror text of EROFS.
        EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << command << ": " << r.err;
    }
    fs.finish();
    // After the unmount, the file must be byte for byte what the mount started with.
    EXPECT_EQ(rb::read_file(fs.file()), bytes);
}

// A float or double out of range is refused by write(2) with ERANGE, and
// nothing is stored: the file is saved as it was.
class FloatRangeMount : public mt::MountTest {};

TEST_F(FloatRangeMount, OutOfRangeChangesNothing)
{
    // 1.5 and -2.5 are exact in binary, so cat can be checked for those exact texts afterwards.
    tb::tree_ptr tree(tb::compound("", {tb::f32("f", 1.5f), tb::f64("d", -2.5)}));
    mt::mounted fs;
    auto bytes = mt::nbt_file(tree.get());
    ASSERT_TRUE(fs.start(bytes, {}));
    // 1e39 and 0x1p128 (2^128) lie above the largest float, and 1e400 above the largest double.
    // 1e-50 lies below the smallest float subnormal (about 1.4e-45), and 7e-46 lies just under
    // half of it, so both round to zero. 1e-400 and 0x1p-1100 lie below the double's 2^-1074. The
    // forms ending in a newline show that the newline does not change the outcome.
    const std::pair<const char *, const char *> writes[] = {
        {"f", "1e39"}, {"f", "-1e39\n"}, {"f", "0x1p128"}, {"f", "1e-50"}, {"f", "7e-46"},
        {"d", "1e400"}, {"d", "-1e309\n"}, {"d", "1e-400"}, {"d", "0x1p-1100"},
    };
    for (const auto &[name, text] : writes) {
        int fd = open(fs.at(name).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << name;
        // errno is cleared so that the ERANGE checked next can only come from this write.
        errno = 0;
        // The whole text goes in a single write, so the refusal comes from the first and only
        // call, not from the close.
        EXPECT_EQ(write(fd, text, strlen(text)), -1) << name << " " << text;
        EXPECT_EQ(errno, ERANGE) << name << " " << text;
        close(fd);
    }
    // Both values still read as they were, so the refused writes stored nothing.
    EXPECT_EQ(mt::tool({"cat", fs.at("f"), fs.at("d")}).out, "1.5\n-2.5\n");
    fs.finish();
    EXPECT_EQ(rb::read_file(fs.file()), bytes);
}

} // namespace

namespace {

// Options of libfuse 2 that libfuse 3 dropped: fstab lines that give them
// still mount, and the mount reads and saves as without them.
class RetiredOptionMount : public mt::MountTestWith<const char *> {};

// Each retired option, or comma-joined group of them, must mount, serve a read, take a write and
// save it.
TEST_P(RetiredOptionMount, IsAcceptedAndIgnored)
{
    tb::tree_ptr tree(tb::compound("", {tb::i32("n", 5)}));
    mt::mounted fs;
    // GetParam may hold several options joined by commas, and they are passed as one -o argument.
    ASSERT_TRUE(fs.start(mt::nbt_file(tree.get()), {"-o", GetParam()}));
    // The value reads 5 from the file, then 7 after the write, within the same mount.
    EXPECT_EQ(sh(fs, "cat @/n && echo 7 > @/n && cat @/n"), "5\n7\n");
    fs.finish();
    // The tree is read from the file as saved at finish, so it shows whether the write reached the
    // file.
    tb::tree_ptr saved = saved_tree(fs);
    EXPECT_EQ(tree_text(saved.get()), "{n=7}");
}

// Test names use the index, because names such as intr_signal=10 or the comma lists hold
// characters that googletest does not allow in a test name.
INSTANTIATE_TEST_SUITE_P(Fstab, RetiredOptionMount,
                         testing::Values("nonempty", "big_writes", "large_read", "hard_remove", "use_ino",
                                         "readdir_ino", "direct_io", "atomic_o_trunc", "no_remote_lock",
                                         "no_remote_flock", "no_remote_posix_lock", "splice_read,splice_write",
                                         "splice_move,no_splice_read,no_splice_write,no_splice_move",
                                         "auto_inval_data", "no_auto_inval_data", "async_dio,no_async_dio",
                                         "writeback_cache,no_writeback_cache", "async_read", "sync_read", "intr",
                                         "intr_signal=10", "nopath", "max_write=131072", "max_readahead=131072",
                                         "max_background=12", "congestion_threshold=9", "time_gran=1",
                                         "readdirplus=no", "rw,big_writes,nonempty,hard_remove,use_ino"),
                         [](const testing::TestParamInfo<const char *> &info) { return "option_" + std::to_string(info.index); });

} // namespace
