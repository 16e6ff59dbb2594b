// Writing and truncating values in-process: the number parsing rules,
// strings and byte arrays at offsets, ".type" files, array elements, every
// error number, and the change marks.
#include <gtest/gtest.h>

#include "chunk_spec.h"
#include "in_process.h"
#include "temp_dir.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

// Builds a root compound holding one scalar of each width (all zero), the string "hello", three
// arrays, and three lists: one with element type TAG_END, one empty list of int32 and one holding
// the single int32 5. It also holds an empty compound. Each test below builds a fresh tree from
// this, so no case sees another's writes.
nbt_node *value_tree()
{
    return tb::compound("", {
        tb::i8("b", 0), tb::i16("s", 0), tb::i32("i", 0), tb::i64("l", 0), tb::f32("f", 0), tb::f64("d", 0),
        tb::str("str", "hello"),
        tb::bytes("ba", {1, 2, 3}),
        tb::ints("ia", {1, 2, 3}),
        tb::longs("la", {1, 2}),
        tb::list("lt", TAG_END),
        tb::list("le", TAG_INT),
        tb::list("li", TAG_INT, {tb::i32(nullptr, 5)}),
        tb::compound("c"),
    });
}

// Joins times copies of text, so zero gives an empty string. The cases use it to reach the
// stored-length limit with four-byte characters.
std::string repeated(const std::string &text, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; i++)
        out += text;
    return out;
}

// Opens path write-only with O_CREAT through an in-process handle, returns the open's result if it
// is nonzero, and otherwise returns the write's result: a byte count or a negative errno. Each
// call is a separate open and a single write.
int write(const std::string &path, const std::string &data, off_t offset = 0)
{
    ip::handle h(path, O_WRONLY | O_CREAT);
    if (h.result)
        return h.result;
    return ip::ops().write(path.c_str(), data.data(), data.size(), offset, h.fh);
}

// offset is where the write starts and result is the write's return. A failing case expects the
// value unchanged: "0\n" for the scalars, "hello\n" for the string, the old elements for arrays.
struct write_case {
    const char *name;
    const char *path;
    std::string data;
    off_t offset;
    int result;
    std::string content; // read back from path afterwards
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const write_case &c, std::ostream *os) { *os << c.name; }

// A result below the data size is a short write, and the value comes from the bytes taken. For
// example, "7 8" returns 2 and stores 7. An integer accepts its signed range or the unsigned
// spelling of its bits: "128" into int8 is 0x80, so it reads back as -128. "0377" is octal 255 and
// reads back as -1, while "256" is out of range. "5\0junk" returns all 6 bytes but stores only 5.
const write_case write_cases[] = {
    {"decimal_with_newline", "/i", "42\n", 0, 3, "42\n"},
    {"hexadecimal", "/i", "0x1F", 0, 4, "31\n"},
    {"hexadecimal_upper", "/i", "0X1f\n", 0, 5, "31\n"},
    {"octal", "/i", "010", 0, 3, "8\n"},
    {"not_octal", "/i", "08", 0, -EINVAL, "0\n"},
    {"leading_space", "/i", " 7", 0, 2, "7\n"},
    {"sign_plus", "/i", "+5\n", 0, 3, "5\n"},
    {"negative_hexadecimal", "/i", "-0x10", 0, 5, "-16\n"},
    {"short_write_after_space", "/i", "7 8", 0, 2, "7\n"},
    {"short_write_after_tab", "/i", "7\t\t", 0, 2, "7\n"},
    {"trailing_carriage_return", "/i", "9\r", 0, 2, "9\n"},
    {"only_newline", "/i", "\n", 0, -EINVAL, "0\n"},
    {"letters", "/i", "abc", 0, -EINVAL, "0\n"},
    {"trailing_letter", "/i", "5x", 0, -EINVAL, "0\n"},
    {"trailing_high_byte", "/i", "5\x80", 0, -EINVAL, "0\n"},
    {"nul_ends_the_text", "/i", std::string("5\0junk", 6), 0, 6, "5\n"},
    {"offset_not_zero", "/i", "1", 3, -EINVAL, "0\n"},
    // An integer fits its signed range or the unsigned spelling of its bits.
    {"int32_above_unsigned", "/i", "4294967296", 0, -ERANGE, "0\n"},
    {"int32_unsigned_spelling", "/i", "4294967295", 0, 10, "-1\n"},
    {"int32_hexadecimal_bits", "/i", "0x80000000", 0, 10, "-2147483648\n"},
    {"int32_below_min", "/i", "-2147483649", 0, -ERANGE, "0\n"},
    {"int32_negative_hexadecimal_min", "/i", "-0x80000000", 0, 11, "-2147483648\n"},
    {"int32_beyond_64_bits", "/i", "99999999999999999999", 0, -ERANGE, "0\n"},
    {"int32_range_after_short_write", "/i", "5000000000 1", 0, -ERANGE, "0\n"},
    {"int8_above_unsigned", "/b", "256", 0, -ERANGE, "0\n"},
    {"int8_unsigned_spelling", "/b", "255", 0, 3, "-1\n"},
    {"int8_wraps", "/b", "128", 0, 3, "-128\n"},
    {"int8_min", "/b", "-128", 0, 4, "-128\n"},
    {"int8_below_min", "/b", "-129", 0, -ERANGE, "0\n"},
    {"int8_octal_bits", "/b", "0377", 0, 4, "-1\n"},
    {"int16_above_unsigned", "/s", "70000", 0, -ERANGE, "0\n"},
    {"int16_unsigned_spelling", "/s", "0xffff", 0, 6, "-1\n"},
    {"int64_min", "/l", "-9223372036854775808", 0, 20, "-9223372036854775808\n"},
    {"int64_below_min", "/l", "-9223372036854775809", 0, -ERANGE, "0\n"},
    {"int64_unsigned_spelling", "/l", "0xffffffffffffffff", 0, 18, "-1\n"},
    {"int64_above_unsigned", "/l", "18446744073709551616", 0, -ERANGE, "0\n"},
    {"float", "/f", "1.5", 0, 3, "1.5\n"},
    {"float_exponent", "/f", "1e3\n", 0, 4, "1000\n"},
    {"float_hexadecimal", "/f", "0x1p2", 0, 5, "4\n"},
    {"float_shortest", "/f", "0.1", 0, 3, "0.1\n"},
    {"float_small", "/f", "1e-9", 0, 4, "1e-09\n"},
    {"float_nan", "/f", "nan", 0, 3, "nan\n"},
    {"float_negative_infinity", "/f", "-inf", 0, 4, "-inf\n"},
    {"float_two_points", "/f", "1.5.5", 0, -EINVAL, "0\n"},
    // Out of range as integers are: a finite text that overflows, a nonzero
    // one that underflows to zero. Subnormals and what rounds to one fit.
    {"float_overflow", "/f", "1e39", 0, -ERANGE, "0\n"},
    {"float_negative_overflow", "/f", "-3.5e38\n", 0, -ERANGE, "0\n"},
    {"float_hexadecimal_overflow", "/f", "0x1p128", 0, -ERANGE, "0\n"},
    {"float_underflow", "/f", "1e-50", 0, -ERANGE, "0\n"},
    {"float_below_half_the_least", "/f", "7e-46", 0, -ERANGE, "0\n"},
    {"float_hexadecimal_underflow", "/f", "0x1p-200", 0, -ERANGE, "0\n"},
    {"float_largest", "/f", "3.4028235e38", 0, 12, "3.4028235e+38\n"},
    {"float_rounds_down_to_largest", "/f", "3.40282356e38", 0, 13, "3.4028235e+38\n"},
    {"float_subnormal", "/f", "1e-40", 0, 5, "1e-40\n"},
    {"float_rounds_up_to_least", "/f", "8e-46", 0, 5, "1e-45\n"},
    {"float_zero_spelled_long", "/f", "-0.000e-999", 0, 11, "-0\n"},
    {"float_hexadecimal_zero", "/f", "0x0.0p-999", 0, 10, "0\n"},
    {"float_infinity_spelled_out", "/f", "Infinity", 0, 8, "inf\n"},
    {"double_overflow", "/d", "1e400", 0, -ERANGE, "0\n"},
    {"double_negative_overflow", "/d", "-1e309", 0, -ERANGE, "0\n"},
    {"double_underflow", "/d", "1e-400", 0, -ERANGE, "0\n"},
    {"double_subnormal", "/d", "1e-310", 0, 6, "1e-310\n"},
    {"double_negative_nan", "/d", "-nan", 0, 4, "-nan\n"},
    {"double", "/d", "-0.25\n", 0, 6, "-0.25\n"},
    {"double_all_digits", "/d", "1234567.123456789", 0, 17, "1234567.123456789\n"},
    {"double_least", "/d", "5e-324", 0, 6, "5e-324\n"},
    {"double_infinity", "/d", "inf", 0, 3, "inf\n"},
    {"double_offset", "/d", "1", 1, -EINVAL, "0\n"},
    {"string_replaced", "/str", "J", 0, 1, "J\n"},
    {"string_newline_dropped", "/str", "bye\n", 0, 4, "bye\n"},
    {"string_one_newline_dropped", "/str", "two\n\n", 0, 5, "two\n\n"},
    {"string_appended", "/str", "abc\n", 5, 4, "helloabc\n"},
    {"string_overwritten_inside", "/str", "EL", 1, 2, "hEL\n"},
    // The content is the string and a newline: a write just after that
    // newline keeps it, one further on changes nothing.
    {"string_after_its_newline", "/str", "abc\n", 6, 4, "hello\nabc\n"},
    {"string_newline_after_its_newline", "/str", "\n", 6, 1, "hello\n\n"},
    {"string_beyond_its_newline", "/str", "xyz", 7, 3, "hello\n"},
    {"string_beyond_its_end", "/str", "xyz", 10, 3, "hello\n"},
    // Strings hold at most 65535 bytes, less the final newline.
    {"string_longest", "/str", std::string(65535, 's') + "\n", 0, 65536, std::string(65535, 's') + "\n"},
    {"string_too_long", "/str", std::string(65536, 's'), 0, -EFBIG, "hello\n"},
    // Stored text is Modified UTF-8, and the limit counts its bytes: a NUL
    // takes two, a character beyond U+FFFF six.
    {"string_longest_stored", "/str", std::string(32767, '\0') + "a", 0, 32768, std::string(32767, '\0') + "a\n"},
    {"string_too_long_stored", "/str", std::string(32768, '\0'), 0, -EFBIG, "hello\n"},
    {"string_longest_stored_characters", "/str", repeated("\xF0\x9F\x98\x80", 10922) + "abc", 0, 43691,
     repeated("\xF0\x9F\x98\x80", 10922) + "abc\n"},
    {"string_too_long_stored_characters", "/str", repeated("\xF0\x9F\x98\x80", 10922) + "abcd", 0, -EFBIG,
     "hello\n"},
    // Converted text keeps the newline a write just after it continues.
    {"converted_after_its_newline", "/str", std::string("\0b\n", 3), 6, 3, std::string("hello\n\0b\n", 9)},
    {"converted_beyond_its_newline", "/str", "\xF0\x9F\x98\x80", 7, 4, "hello\n"},
    // Text is stored as Modified UTF-8 and reads back as written.
    {"string_with_nul", "/str", std::string("ab\0c", 4), 0, 4, std::string("ab\0c\n", 5)},
    {"string_supplementary_character", "/str", "Hi \xF0\x9F\x98\x80", 0, 7, "Hi \xF0\x9F\x98\x80\n"},
    {"string_written_into_converted_text", "/str", "\xF0\x9F\x98\x80!", 2, 5, "he\xF0\x9F\x98\x80!\n"},
    {"bytes_inside", "/ba", "\x07", 1, 1, "\x01\x07\x03"},
    {"bytes_beyond_end", "/ba", "\x09\x09", 5, 2, std::string("\x01\x02\x03\x00\x00\x09\x09", 7)},
    {"type_set", "/lt/.type", "int32\n", 0, 6, "int32\n"},
    {"type_alias", "/lt/.type", "single", 0, 6, "float32\n"},
    {"type_alias_bytearray", "/lt/.type", "bytearray\n", 0, 10, "int8array\n"},
    {"type_offset", "/lt/.type", "int32", 1, -EINVAL, ""},
    {"type_unknown", "/lt/.type", "int", 0, -EINVAL, ""},
    {"type_case", "/lt/.type", "Int32", 0, -EINVAL, ""},
    {"type_two_newlines", "/lt/.type", "int32\n\n", 0, -EINVAL, ""},
    {"type_of_list_with_items", "/li/.type", "int64", 0, -ENOTEMPTY, "int32\n"},
    {"element", "/ia/1", "0x10", 0, 4, "16\n"},
    {"element_cut", "/ia/0", "4294967295\n", 0, 11, "-1\n"},
    {"long_element", "/la/0", "-5\n", 0, 3, "-5\n"},
    {"element_offset", "/ia/1", "5", 1, -EINVAL, "2\n"},
    {"element_letters", "/la/1", "x", 0, -EINVAL, "2\n"},
};

class Write : public testing::TestWithParam<write_case> {};

// Installs a fresh tree, writes once at the case's offset, reads the whole file back and checks
// the change mark.
TEST_P(Write, ParsesAndStores)
{
    const auto &c = GetParam();
    ip::installed_tree t(value_tree());
    EXPECT_EQ(write(c.path, c.data, c.offset), c.result);
    ip::read_result r = ip::read_whole(c.path);
    // The comparison is done in hex so that NULs and bytes above 0x7F show legibly when a case
    // fails.
    EXPECT_EQ(tb::to_hex(r.bytes.data(), r.bytes.size()), tb::to_hex(c.content.data(), c.content.size()));
    // Only a change that succeeded is marked.
    EXPECT_EQ(ip::mounted().file().tree_modified, c.result >= 0);
}

// Uses each case name as the test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Values, Write, testing::ValuesIn(write_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Pieces written one after the other through one handle, and what the value
// reads as afterwards.
struct pieces_case {
    const char *name;
    const char *path;
    std::vector<std::string> pieces; // each written where the one before ended
    // The expected return of each write, one per piece, in order.
    std::vector<int> results;
    int flushed; // the result of the flush at the close
    // What the whole file reads as after the handle is gone.
    std::string content;
};

// Prints the case by its name in gtest messages.
void PrintTo(const pieces_case &c, std::ostream *os) { *os << c.name; }

// Sizes a case that reaches exactly the string limit: the pieces 30001 + 30001 + 5534 bytes total
// 65536. With the final newline dropped, 65535 bytes are stored. Without that newline, the third
// piece makes 65536 stored bytes and gets -EFBIG.
const std::string lines_a(30000, 'a');
// Each piece continues the text of the ones before, so "1", "2", "3\n" store 123. A lone "-" is
// accepted, but the flush reports -EINVAL and the value stays 0. In "number_then_garbage", the
// refused "2x" leaves the 4 already taken.
const pieces_case pieces_cases[] = {
    {"lines", "/str", {"one\ntwo\n", "three\n", "four\n"}, {8, 6, 5}, 0, "one\ntwo\nthree\nfour\n"},
    {"line_cut_in_two", "/str", {"on", "e\ntw", "o\n"}, {2, 4, 2}, 0, "one\ntwo\n"},
    {"empty_lines", "/str", {"\n", "\n", "x\n"}, {1, 1, 2}, 0, "\n\nx\n"},
    {"string_grows_to_the_limit", "/str", {lines_a + "\n", lines_a + "\n", std::string(5533, 'b') + "\n"},
     {30001, 30001, 5534}, 0, lines_a + "\n" + lines_a + "\n" + std::string(5533, 'b') + "\n"},
    {"string_grows_beyond", "/str", {lines_a + "\n", lines_a + "\n", std::string(5534, 'b')},
     {30001, 30001, -EFBIG}, 0, lines_a + "\n" + lines_a + "\n"},
    // Pieces cut inside a character and after a newline; a NUL on the way.
    {"text_converted_in_pieces", "/str",
     {"one \xF0\x9F", "\x98\x80\ntw", std::string("o \0\n", 4), "three\n"}, {6, 5, 4, 6}, 0,
     std::string("one \xF0\x9F\x98\x80\ntwo \0\nthree\n", 21)},
    {"number", "/i", {"1", "2", "3\n"}, {1, 1, 2}, 0, "123\n"},
    {"number_started_by_a_sign", "/i", {"-", "0x", "1f"}, {1, 2, 2}, 0, "-31\n"},
    {"number_left_unfinished", "/i", {"-"}, {1}, -EINVAL, "0\n"},
    {"number_then_garbage", "/i", {"4", "2x"}, {1, -EINVAL}, 0, "4\n"},
    {"number_after_white_space", "/i", {"4 ", "2"}, {2, -EINVAL}, 0, "4\n"},
    {"element", "/la/1", {"-9", "9\n"}, {2, 2}, 0, "-99\n"},
    {"double", "/d", {"1", ".", "5e", "1"}, {1, 1, 2, 1}, 0, "15\n"},
};

class Pieces : public testing::TestWithParam<pieces_case> {};

// Opens once without O_CREAT, writes each piece at the running offset, and calls flush explicitly
// so that its result can be checked. The content is read after the inner block has closed the
// handle.
TEST_P(Pieces, ContinueEachOther)
{
    const auto &c = GetParam();
    ip::installed_tree t(value_tree());
    {
        ip::handle h(c.path, O_WRONLY);
        // Stops this case if the open is refused, since no write could follow.
        ASSERT_EQ(h.result, 0);
        off_t offset = 0;
        for (size_t i = 0; i < c.pieces.size(); i++) {
            // Streaming i tags a failure with the index of the piece.
            EXPECT_EQ(ip::ops().write(c.path, c.pieces[i].data(), c.pieces[i].size(), offset, h.fh), c.results[i])
                << i;
            // Advances by the piece's size, not by the write's result, so a refused piece still
            // moves the next one along.
            offset += off_t(c.pieces[i].size());
        }
        // Text left unfinished by the last piece, such as a lone sign, is reported here rather
        // than by a write.
        EXPECT_EQ(ip::ops().flush(h.fh), c.flushed);
    }
    EXPECT_EQ(ip::read_whole(c.path).bytes, c.content);
}

INSTANTIATE_TEST_SUITE_P(Values, Pieces, testing::ValuesIn(pieces_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A node that refuses a write, with the negative errno expected.
struct refused_case {
    const char *path;
    int result;
};

// Prints the path. The instantiation below gives no name generator, so gtest numbers these cases.
void PrintTo(const refused_case &c, std::ostream *os) { *os << c.path; }

// Whole int and long arrays refuse writes with EPERM. Compounds, lists and the root refuse them
// with EISDIR.
const refused_case refused_writes[] = {
    {"/ia", -EPERM}, {"/la", -EPERM}, {"/c", -EISDIR}, {"/li", -EISDIR}, {"/", -EISDIR},
};

class RefusedWrite : public testing::TestWithParam<refused_case> {};

// Compares the whole tree's text before and after, and checks that the change mark stays clear.
TEST_P(RefusedWrite, ChangesNothing)
{
    const auto &c = GetParam();
    ip::installed_tree t(value_tree());
    std::string before = tree_text(ip::mounted().file().tree());
    // "1\n" would parse as a number for any scalar, so the refusal comes from the node kind, not
    // the data.
    EXPECT_EQ(write(c.path, "1\n"), c.result);
    EXPECT_EQ(tree_text(ip::mounted().file().tree()), before);
    EXPECT_EQ(ip::mounted().file().tree_modified, 0);
}

INSTANTIATE_TEST_SUITE_P(Nodes, RefusedWrite, testing::ValuesIn(refused_writes));

// A zero-byte write on a writable mount returns 0 and marks nothing. On a read-only mount it gets
// -EROFS instead.
TEST(Write, SizeZeroWritesNothing)
{
    ip::installed_tree t(value_tree());
    EXPECT_EQ(write("/i", ""), 0);
    EXPECT_EQ(ip::mounted().file().tree_modified, 0);
}

struct truncate_case {
    const char *name;
    const char *path;
    // The new length in bytes.
    off_t size;
    int result;
    const char *tree; // the tree_text of the node at path's first component afterwards
    // Whether tree_modified should be set afterwards.
    bool marked;
};

// Prints the case by its name in gtest messages.
void PrintTo(const truncate_case &c, std::ostream *os) { *os << c.name; }

// A scalar truncated to 0 becomes zero. Truncated to its binary width (4 for int32, 8 for int64
// and double), it is left alone and not marked. Any other size is -EINVAL, so "/i" to 2, the
// length of "7\n", is refused. Arrays are sized in bytes: "/ia" to 8 keeps two elements, to 16
// adds a zero, and to 6 is refused. "/la" to 12 is a multiple of 4 but not of 8, so it is refused.
// A byte array pads with zeros, and a string set to any length is marked even if its text is
// unchanged.
const truncate_case truncate_cases[] = {
    {"int_to_zero", "/i", 0, 0, "0", true},
    {"int_to_width", "/i", 4, 0, "7", false},
    {"int_to_text_length", "/i", 2, -EINVAL, "7", false},
    {"int8_width", "/b", 1, 0, "7", false},
    {"int16_width", "/s", 2, 0, "7", false},
    {"int64_width", "/l", 8, 0, "7", false},
    {"int64_zero", "/l", 0, 0, "0", true},
    {"float_width", "/f", 4, 0, "7", false},
    {"double_width", "/d", 8, 0, "7", false},
    {"double_not_width", "/d", 4, -EINVAL, "7", false},
    {"double_zero", "/d", 0, 0, "0", true},
    {"string_shorter", "/str", 2, 0, "'he'", true},
    {"string_longer", "/str", 10, 0, "'hello'", true},
    {"string_empty", "/str", 0, 0, "''", true},
    {"bytes_longer", "/ba", 5, 0, "#0102030000", true},
    {"bytes_shorter", "/ba", 1, 0, "#01", true},
    {"bytes_empty", "/ba", 0, 0, "#", true},
    {"int_array_shorter", "/ia", 8, 0, "<1,2>", true},
    {"int_array_longer", "/ia", 16, 0, "<1,2,3,0>", true},
    {"int_array_not_whole", "/ia", 6, -EINVAL, "<1,2,3>", false},
    {"int_array_empty", "/ia", 0, 0, "<>", true},
    {"long_array_shorter", "/la", 8, 0, "L<1>", true},
    {"long_array_int_multiple", "/la", 12, -EINVAL, "L<1,2>", false},
    {"element_to_zero", "/ia/1", 0, 0, "<1,0,3>", true},
    {"element_to_width", "/ia/1", 4, 0, "<1,2,3>", false},
    {"element_not_width", "/ia/1", 8, -EINVAL, "<1,2,3>", false},
    {"long_element_to_width", "/la/0", 8, 0, "L<1,2>", false},
    {"long_element_to_zero", "/la/0", 0, 0, "L<0,2>", true},
    {"type_of_empty_list", "/le/.type", 0, 0, "list:int32[]", false},
    {"type_of_list_with_items", "/li/.type", 0, -ENOTEMPTY, "list:int32[5]", false},
    {"list", "/li", 0, -EISDIR, "list:int32[5]", false},
    {"compound", "/c", 0, -EISDIR, "{}", false},
};

class Truncate : public testing::TestWithParam<truncate_case> {};

// value_tree with every scalar set to 7.
nbt_node *sevens_tree()
{
    nbt_node *t = value_tree();
    // Scalars hold 7 so that "unchanged" and "zeroed" differ.
    for (const char *n : {"b", "s", "i", "l", "f", "d"}) {
        // All six names exist in value_tree, so the lookup finds a node for each.
        nbt_node *v = nbt_find_by_name(t, n);
        // default covers "d", the only double among the six names.
        switch (v->type) {
        case TAG_BYTE: v->payload.tag_byte = 7; break;
        case TAG_SHORT: v->payload.tag_short = 7; break;
        case TAG_INT: v->payload.tag_int = 7; break;
        case TAG_LONG: v->payload.tag_long = 7; break;
        case TAG_FLOAT: v->payload.tag_float = 7; break;
        default: v->payload.tag_double = 7; break;
        }
    }
    return t;
}

// Truncates by path, then prints only the top-level node named by the path's first component, so
// an element truncation is checked through its whole array.
TEST_P(Truncate, BySize)
{
    const auto &c = GetParam();
    ip::installed_tree t(sevens_tree());
    EXPECT_EQ(ip::ops().truncate(c.path, c.size), c.result);
    // Takes the text between the leading slash and the next slash or the end: "/ia/1" gives "ia",
    // "/le/.type" gives "le", "/str" gives "str".
    std::string first(c.path + 1, strcspn(c.path + 1, "/"));
    EXPECT_EQ(tree_text(nbt_find_by_name(ip::mounted().file().tree(), first.c_str())), c.tree);
    // The mark is compared as a bool, so any nonzero value counts as set.
    EXPECT_EQ(ip::mounted().file().tree_modified, c.marked);
}

// The same through an open handle, as ftruncate(2) and open with O_TRUNC do.
TEST_P(Truncate, ThroughHandle)
{
    // Uses the same table through an O_RDWR handle and ftruncate. The change mark is not checked
    // here.
    const auto &c = GetParam();
    ip::installed_tree t(sevens_tree());
    ip::handle h(c.path, O_RDWR);
    ASSERT_EQ(h.result, 0);
    EXPECT_EQ(ip::ops().ftruncate(c.path, c.size, h.fh), c.result);
    // Same first-component extraction as in BySize.
    std::string first(c.path + 1, strcspn(c.path + 1, "/"));
    EXPECT_EQ(tree_text(nbt_find_by_name(ip::mounted().file().tree(), first.c_str())), c.tree);
}

INSTANTIATE_TEST_SUITE_P(Values, Truncate, testing::ValuesIn(truncate_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// O_TRUNC on "/str" empties the string, which then reads back as a lone newline. A truncation that
// fails makes the open fail with its error: "/li/.type" gives -ENOTEMPTY because the list holds an
// item.
TEST(Truncate, OpenWithTruncation)
{
    ip::installed_tree t(sevens_tree());
    {
        ip::handle h("/str", O_WRONLY | O_TRUNC);
        ASSERT_EQ(h.result, 0);
    }
    EXPECT_EQ(ip::read_whole("/str").bytes, "\n");
    // A truncation that fails makes the open fail.
    ip::handle h("/li/.type", O_WRONLY | O_TRUNC);
    EXPECT_EQ(h.result, -ENOTEMPTY);
    // A path-based truncate of a missing node gives -ENOENT on a writable mount.
    EXPECT_EQ(ip::ops().truncate("/none", 0), -ENOENT);
}

// With read_only set, every changing operation returns -EROFS, even a zero-byte write and a
// truncate of a missing path. Read-only opens still work.
TEST(ReadOnly, EveryChangeIsRefused)
{
    mount_settings s;
    s.read_only = 1;
    ip::installed_tree t(value_tree(), s);
    const auto &ops = ip::ops();
    std::string before = tree_text(ip::mounted().file().tree());
    handle_id fh = 0;
    // The open itself succeeds and fills fh, which the change calls below then use.
    ASSERT_EQ(ops.open("/i", O_RDONLY, fh), 0); // a read-only handle
    EXPECT_EQ(ops.write("/i", "1", 1, 0, fh), -EROFS);
    EXPECT_EQ(ops.write("/i", "", 0, 0, fh), -EROFS);
    EXPECT_EQ(ops.ftruncate("/i", 0, fh), -EROFS);
    // Releases the handle before the path-based calls that follow.
    ops.release(fh);
    EXPECT_EQ(ops.truncate("/i", 0), -EROFS);
    EXPECT_EQ(ops.truncate("/none", 0), -EROFS);
    EXPECT_EQ(ops.mkdir("/compound:x", 0755), -EROFS);
    // create reuses fh as its output slot.
    EXPECT_EQ(ops.create("/int32:x", 0644, fh), -EROFS);
    EXPECT_EQ(ops.unlink("/i"), -EROFS);
    EXPECT_EQ(ops.rmdir("/c"), -EROFS);
    EXPECT_EQ(ops.rename("/i", "/j"), -EROFS);
    // None of the refused calls altered the tree.
    EXPECT_EQ(tree_text(ip::mounted().file().tree()), before);
}

// Times, modes and owners: what tools copy onto a new version of a file.
TEST(Times, AcceptedWithoutEffect)
{
    ip::installed_tree t(value_tree());
    std::string before = tree_text(ip::mounted().file().tree());
    const auto &ops = ip::ops();
    for (const char *p : {"/i", "/str", "/ia", "/ia/2", "/li/0", "/li/.type", "/c", "/"}) {
        EXPECT_EQ(ops.utimens(p), 0) << p;
        EXPECT_EQ(ops.chmod(p), 0) << p;
        EXPECT_EQ(ops.chown(p), 0) << p;
    }
    for (const char *p : {"/none", "/ia/3", "/lt/.type"}) {
        EXPECT_EQ(ops.utimens(p), -ENOENT) << p;
        EXPECT_EQ(ops.chmod(p), -ENOENT) << p;
        EXPECT_EQ(ops.chown(p), -ENOENT) << p;
    }
    EXPECT_EQ(tree_text(ip::mounted().file().tree()), before);
    EXPECT_EQ(ip::mounted().file().tree_modified, 0);
    struct stat st;
    ASSERT_EQ(ip::getattr("/i", st), 0);
    // mtime stays 0 and the mode stays 0100666, a regular file readable and writable by all, so
    // the accepted calls had no effect.
    EXPECT_EQ(st.st_mtime, 0);
    EXPECT_EQ(st.st_mode, 0100666u);
}

// Builds a region file with chunks 3 and 5, each holding {v: 1}. The last chunk_spec argument is
// the stored timestamp, as the check of chunk 3 against 77 shows.
TEST(ChangeMarks, RegionChunkGetsTheChangeAndTheTime)
{
    tmp::dir dir;
    tb::tree_ptr chunk(tb::compound("", {tb::i32("v", 1)}));
    rb::write_file(dir / "r.mca", rb::build({chunk_spec(3, 2, 1, rb::compressed(chunk.get()), 2, 77),
                                             chunk_spec(5, 3, 1, rb::compressed(chunk.get()), 2, 88)}));
    ip::installed_region r(dir / "r.mca");
    // On failure, prints the messages gathered while loading the region.
    ASSERT_TRUE(r.ok()) << r.messages();
    // Taking the time before and after the write bounds the chunk's new timestamp from both sides.
    time_t before = time(nullptr);
    EXPECT_EQ(write("/5/v", "9\n"), 2);
    EXPECT_EQ(ip::mounted().file().chunks[5].modified, 1);
    EXPECT_GE(ip::mounted().file().chunks[5].timestamp, before);
    EXPECT_LE(ip::mounted().file().chunks[5].timestamp, time(nullptr));
    EXPECT_EQ(ip::mounted().file().chunks[3].modified, 0);
    EXPECT_EQ(ip::mounted().file().chunks[3].timestamp, 77);
    // In a region, a change marks only its chunk and leaves tree_modified clear.
    EXPECT_EQ(ip::mounted().file().tree_modified, 0);
    // A failed change leaves the marks alone.
    EXPECT_EQ(write("/3/v", "x"), -EINVAL);
    EXPECT_EQ(ip::mounted().file().chunks[3].modified, 0);
    struct stat st;
    // The chunk directory's mtime follows the chunk's new timestamp.
    ASSERT_EQ(ip::getattr("/5", st), 0);
    EXPECT_GE(st.st_mtime, before);
    // The region root and the chunk links take no writes.
    EXPECT_EQ(write("/", "1"), -EISDIR);
    EXPECT_EQ(ip::ops().truncate("/", 0), -EISDIR);
    // Truncating "/5,0" gives -EIO, where the comment above names it a chunk link.
    EXPECT_EQ(ip::ops().truncate("/5,0", 0), -EIO);
}

} // namespace
