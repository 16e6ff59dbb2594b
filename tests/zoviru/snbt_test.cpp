// SNBT: every rule of the grammar read and written, the errors with their
// places, and round trips of random and real trees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "raw_compress.h"
#include "region_builder.h"
#include "text_comparable.h"
#include "tree_builder.h"

namespace {

using namespace tb;

// Owns text returned by nbt_dump_snbt and frees it at scope end; free on null does nothing, so a
// failed dump is handled too.
struct text_ptr {
    char *p;
    ~text_ptr() { free(p); }
};

tree_ptr read(const std::string &text, nbt_text_error *error = nullptr)
{
    // The root is named "" and no limits apply; error, when given, receives the line, column and
    // reason of a failure.
    return tree_ptr(nbt_parse_snbt(text.data(), text.size(), "", nullptr, error));
}

std::string written(const nbt_node *tree, int indent = 0)
{
    text_ptr text{nbt_dump_snbt(tree, indent)};
    // A null result becomes "<failed>" so a failed dump shows as a mismatch instead of building a
    // string from null.
    return text.p ? text.p : "<failed>";
}

std::vector<uint8_t> comparable(nbt_node *tree)
{
    // Alters the tree in place before writing it, so the caller's tree changes as a side effect of
    // comparing.
    make_text_comparable(tree);
    return binary(tree);
}

std::string comparable_hex(nbt_node *tree)
{
    // Hex lets a failing comparison show the differing bytes.
    std::vector<uint8_t> b = comparable(tree);
    return to_hex(b.data(), b.size());
}

// ---- Text to tree -----------------------------------------------------------

struct read_case {
    const char *name;
    std::string text;
    // Captureless lambdas convert to this pointer; each call builds a fresh tree that the test
    // then owns.
    nbt_node *(*expected)();
};

// Worked readings: "0x1b" takes b as a hex digit, giving 27, while "0x1bub" ends in the suffix ub;
// "0b" is zero with the byte suffix; "0xFFFFFFFF" is unsigned by default and wraps to -1; the
// uuid's 128 bits become four ints in order; a NUL escape is stored as C0 80 and a character past
// U+FFFF as two three-byte surrogate halves; with a duplicate key, a keeps its first place but
// takes the last value and type.
const read_case read_cases[] = {
    {"int", "42", [] { return i32("", 42); }},
    {"negative_int", "-7", [] { return i32("", -7); }},
    {"plus_sign", "+7", [] { return i32("", 7); }},
    {"byte_suffix", "1b", [] { return i8("", 1); }},
    {"byte_suffix_upper", "1B", [] { return i8("", 1); }},
    {"short_suffix", "-300s", [] { return i16("", -300); }},
    {"int_suffix", "5i", [] { return i32("", 5); }},
    {"long_suffix", "9223372036854775807L", [] { return i64("", INT64_MAX); }},
    {"long_min", "-9223372036854775808l", [] { return i64("", INT64_MIN); }},
    {"unsigned_byte", "255ub", [] { return i8("", -1); }},
    {"signed_byte", "-1sb", [] { return i8("", -1); }},
    {"unsigned_int", "4294967295ui", [] { return i32("", -1); }},
    {"hex_int", "0x1F", [] { return i32("", 31); }},
    {"hex_greedy", "0x1b", [] { return i32("", 27); }},
    {"hex_greedy_then_suffix", "0x1bub", [] { return i8("", 27); }},
    {"hex_unsigned_by_default", "0xFFFFFFFF", [] { return i32("", -1); }},
    {"hex_signed", "-0x80sb", [] { return i8("", -128); }},
    {"binary", "0b101", [] { return i32("", 5); }},
    {"binary_byte", "0b11111111b", [] { return i8("", -1); }},
    {"zero_byte_not_binary", "0b", [] { return i8("", 0); }},
    {"underscores", "1_000_000", [] { return i32("", 1000000); }},
    {"hex_underscores", "0xFF_FFL", [] { return i64("", 0xFFFF); }},
    {"true_is_byte", "true", [] { return i8("", 1); }},
    {"false_any_case", "FaLsE", [] { return i8("", 0); }},
    {"double_plain", "1.5", [] { return f64("", 1.5); }},
    {"double_point_only", "1.", [] { return f64("", 1.0); }},
    {"double_leading_point", ".5", [] { return f64("", 0.5); }},
    {"double_exponent", "1e5", [] { return f64("", 1e5); }},
    {"double_exponent_sign", "1.5E-3", [] { return f64("", 1.5e-3); }},
    {"double_suffix", "2d", [] { return f64("", 2.0); }},
    {"float_suffix", "1.5f", [] { return f32("", 1.5f); }},
    {"float_exact", "0.1F", [] { return f32("", 0.1f); }},
    {"negative_zero", "-0.0d", [] { return f64("", -0.0); }},
    {"float_underscores", "1_0.2_5", [] { return f64("", 10.25); }},
    {"underflow_is_zero", "1e-400", [] { return f64("", 0.0); }},
    {"nan_double", "NaNd", [] { return f64("", std::nan("")); }},
    {"infinity_float", "Infinityf", [] { return f32("", INFINITY); }},
    {"minus_infinity_double", "-Infinityd", [] { return f64("", -INFINITY); }},
    {"bool_op", "bool(5)", [] { return i8("", 1); }},
    {"bool_op_false", "bool( false )", [] { return i8("", 0); }},
    {"uuid_op", "uuid(\"f81d4fae-7dec-11d0-a765-00a0c91e6bf6\")",
     [] { return ints("", {int32_t(0xf81d4fae), 0x7dec11d0, int32_t(0xa76500a0), int32_t(0xc91e6bf6)}); }},
    {"double_quoted", "\"a b\"", [] { return str("", "a b"); }},
    {"single_quoted", "'say \"hi\"'", [] { return str("", "say \"hi\""); }},
    {"escapes", R"("\b\s\t\n\f\r\\\'\"")", [] { return str("", "\b \t\n\f\r\\'\""); }},
    {"hex_escape", R"("\x41\xe9")", [] { return str("", "A\xC3\xA9"); }},
    {"nul_escape_is_c0_80", R"("\x00")", [] { return str("", std::string("\xC0\x80")); }},
    {"u_escape", R"("\u20AC")", [] { return str("", "\xE2\x82\xAC"); }},
    {"big_u_escape_is_pair", R"("\U0001F600")", [] { return str("", "\xED\xA0\xBD\xED\xB8\x80"); }},
    {"utf8_four_bytes_is_pair", "\"\xF0\x9F\x98\x80\"", [] { return str("", "\xED\xA0\xBD\xED\xB8\x80"); }},
    {"lone_surrogate", R"("\uD800")", [] { return str("", "\xED\xA0\x80"); }},
    {"named_escape", R"("\N{LATIN SMALL LETTER E WITH ACUTE}\N{SPACE}")", [] { return str("", "\xC3\xA9 "); }},
    {"named_control", R"("\N{LINE FEED}")", [] { return str("", "\n"); }},
    {"unquoted_word", "stone_1.b+c-d", [] { return str("", "stone_1.b+c-d"); }},
    {"empty_compound", "{}", [] { return compound(""); }},
    {"compound", "{a:1b, 'b c':\"x\", 0x:2}", [] { return compound("", {i8("a", 1), str("b c", "x"), i32("0x", 2)}); }},
    {"key_starting_with_digit", "{1.5:1,-x:2,+y:3,.z:4}",
     [] { return compound("", {i32("1.5", 1), i32("-x", 2), i32("+y", 3), i32(".z", 4)}); }},
    {"trailing_comma_compound", "{a:1,}", [] { return compound("", {i32("a", 1)}); }},
    {"duplicate_last_wins", "{a:1,b:2,a:3s}", [] { return compound("", {i16("a", 3), i32("b", 2)}); }},
    {"empty_key", "{\"\":1}", [] { return compound("", {i32("", 1)}); }},
    {"white_space", " \n{ a : [ 1 , 2 ] }\t\r\n", [] { return compound("", {list("a", TAG_INT, {i32(nullptr, 1), i32(nullptr, 2)})}); }},
    {"empty_list", "[]", [] { return list("", TAG_END); }},
    {"list", "[1s,2s]", [] { return list("", TAG_SHORT, {i16(nullptr, 1), i16(nullptr, 2)}); }},
    {"trailing_comma_list", "[\"a\",]", [] { return list("", TAG_STRING, {str(nullptr, "a")}); }},
    {"mixed_list_wraps", "[1,\"a\",{x:1},{\"\":2}]", [] {
         // In a list of mixed types each element is wrapped in a compound under the empty key;
         // {x:1} joins as it is, but {"":2} is wrapped too, keeping it apart from a wrapper.
         return list("", TAG_COMPOUND,
                     {compound(nullptr, {i32("", 1)}), compound(nullptr, {str("", "a")}),
                      compound(nullptr, {i32("x", 1)}), compound(nullptr, {compound("", {i32("", 2)})})});
     }},
    {"compounds_only_not_wrapped", "[{\"\":2},{x:1}]",
     [] { return list("", TAG_COMPOUND, {compound(nullptr, {i32("", 2)}), compound(nullptr, {i32("x", 1)})}); }},
    {"byte_array", "[B;1b,-2B,3,true]", [] { return bytes("", {1, 0xFE, 3, 1}); }},
    {"byte_array_unsuffixed", "[B;1,2]", [] { return bytes("", {1, 2}); }},
    {"int_array", "[I;1b,2s,3,-4i,0xFFFFFFFF]", [] { return ints("", {1, 2, 3, -4, -1}); }},
    {"long_array", "[L;1b,2s,3i,4L,5]", [] { return longs("", {1, 2, 3, 4, 5}); }},
    {"long_array_unsuffixed_big", "[L;9223372036854775807]", [] { return longs("", {INT64_MAX}); }},
    {"empty_array", "[I;]", [] { return ints("", {}); }},
    {"array_trailing_comma", "[I; 1, ]", [] { return ints("", {1}); }},
};

class SnbtRead : public testing::TestWithParam<read_case> {};

TEST_P(SnbtRead, GivesTheTree)
{
    const read_case &c = GetParam();
    // The error starts full of garbage so the checks below prove that success clears line and
    // reason.
    nbt_text_error error{99, 99, "garbage"};
    tree_ptr got = read(c.text, &error);
    ASSERT_NE(got, nullptr) << c.text << ": " << error.line << ":" << error.column << ": " << error.reason;
    EXPECT_EQ(errno, STATUS_OK);
    EXPECT_EQ(error.line, 0u);
    EXPECT_EQ(error.reason, nullptr);
    tree_ptr expected(c.expected());
    // Both trees go through make_text_comparable before their bytes are compared.
    EXPECT_EQ(comparable_hex(got.get()), comparable_hex(expected.get())) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, SnbtRead, testing::ValuesIn(read_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SnbtRead, RootTakesTheCallersName)
{
    // The text carries no root name; the name given by the caller goes to the root.
    tree_ptr t(nbt_parse_snbt("{}", 2, "Level", nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "Level");
}

// ---- What must fail, and where -------------------------------------------

std::string repeated(const std::string &piece, size_t times)
{
    std::string s;
    for (size_t i = 0; i < times; i++)
        s += piece;
    return s;
}

struct error_case {
    const char *name;
    std::string text;
    size_t line, column;
    const char *reason;
    // Most failures are STATUS_CORRUPT; only the depth cases expect STATUS_LIMIT.
    nbt_status status = STATUS_CORRUPT;
};

const error_case error_cases[] = {
    {"empty", "", 1, 1, "expected a value"},
    {"byte_out_of_range", "128b", 1, 1, "number out of range of its type"},
    {"int_out_of_range", "2147483648", 1, 1, "number out of range of its type"},
    {"long_out_of_range", "9223372036854775808L", 1, 1, "number out of range of its type"},
    {"unsigned_byte_out_of_range", "256ub", 1, 1, "number out of range of its type"},
    {"negative_unsigned", "-1ub", 1, 1, "negative unsigned number"},
    {"negative_hex", "-0x1", 1, 1, "negative unsigned number"},
    {"signed_hex_out_of_range", "0xFFsb", 1, 1, "number out of range of its type"},
    {"float_overflow", "1e39f", 1, 1, "number out of range of float"},
    {"double_overflow", "1e309", 1, 1, "number out of range of double"},
    {"leading_underscore_digit", "1__", 1, 1, "misplaced \"_\" in a number"},
    {"trailing_underscore", "{a:\n  12_}", 2, 3, "misplaced \"_\" in a number"},
    {"bad_suffix", "1q", 1, 1, "invalid number"},
    {"bad_exponent", "1e", 1, 1, "invalid exponent"},
    {"lone_sign", "-", 1, 1, "invalid number"},
    {"unquoted_colon", "minecraft:stone", 1, 10, "text after the value"},
    {"unterminated_string", "{a:'x}", 1, 4, "string without its closing quote"},
    {"bad_escape", "\"a\\q\"", 1, 3, "invalid escape"},
    {"bad_hex_escape", "\"\\xG0\"", 1, 4, "invalid hexadecimal digit in an escape"},
    {"u_escape_too_big", "\"\\U00110000\"", 1, 2, "escape beyond U+10FFFF"},
    {"unknown_name", "\"\\N{NO SUCH THING}\"", 1, 2, "unknown character name"},
    {"missing_colon", "{a 1}", 1, 4, "expected \":\" after a key"},
    {"missing_comma", "{a:1 b:2}", 1, 6, "expected \",\" or \"}\""},
    {"double_comma", "[1,,2]", 1, 4, "expected a value"},
    {"unclosed_list", "[1,2", 1, 5, "expected \",\" or \"]\""},
    {"column_counts_characters", "{\"\xC3\xA9\":1,\n\"\xE2\x82\xAC\":x y}", 2, 7, "expected \",\" or \"}\""},
    {"float_in_int_array", "[I;1,2.5]", 1, 6, "element of a type this array does not hold"},
    {"long_in_int_array", "[I;1L]", 1, 4, "element of a type this array does not hold"},
    {"short_in_byte_array", "[B;1s]", 1, 4, "element of a type this array does not hold"},
    {"int_out_of_byte_array", "[B;200]", 1, 4, "number out of range of its type"},
    {"string_in_array", "[I;a]", 1, 4, "expected a number"},
    {"text_after", "{} {}", 1, 4, "text after the value"},
    {"bool_of_string", "bool(\"x\")", 1, 6, "bool() takes a number or a boolean"},
    {"bad_uuid", "uuid(\"xyz\")", 1, 6, "invalid UUID"},
    {"nesting_too_deep", std::string(514, '[') + std::string(514, ']'), 1, 514, "nested deeper than 512 levels",
     STATUS_LIMIT},
    {"bool_nested_too_deep", repeated("bool(", 100000) + "1" + std::string(100000, ')'), 1, 2566,
     "nested deeper than 512 levels", STATUS_LIMIT},
    {"string_too_long", "\"" + std::string(65536, 'a') + "\"", 1, 1, "string longer than 65535 bytes"},
    {"key_too_long", "{" + std::string(65536, 'a') + ":1}", 1, 2, "string longer than 65535 bytes"},
};

class SnbtError : public testing::TestWithParam<error_case> {};

TEST_P(SnbtError, FailsAtItsPlace)
{
    const error_case &c = GetParam();
    nbt_text_error error{99, 99, "garbage"};
    // errno is cleared so the expected status can only have come from this parse.
    errno = 0;
    tree_ptr got = read(c.text, &error);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(errno, c.status);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);
    EXPECT_STREQ(error.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(Cases, SnbtError, testing::ValuesIn(error_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SnbtError, NestingAtTheLimitReads)
{
    // The root and NBT_MAX_DEPTH levels of lists below it.
    std::string text = std::string(NBT_MAX_DEPTH + 1, '[') + std::string(NBT_MAX_DEPTH + 1, ']');
    EXPECT_NE(read(text), nullptr);
}

TEST(SnbtError, NodeLimitIsTheLoadersLimit)
{
    // At most three nodes: "[1,2,3]" needs four, the list and three ints, and is refused; "[1,2]"
    // needs exactly three and reads.
    nbt_limits limits{0, 3};
    nbt_text_error error{};
    tree_ptr t(nbt_parse_snbt("[1,2,3]", 7, "", &limits, &error));
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(errno, STATUS_LIMIT);
    EXPECT_STREQ(error.reason, "too many nodes");
    tree_ptr fits(nbt_parse_snbt("[1,2]", 5, "", &limits, &error));
    EXPECT_NE(fits, nullptr);
}

// ---- Tree to text ------------------------------------------------------------

struct write_case {
    const char *name;
    nbt_node *(*tree)();
    int indent;
    std::string expected;
};

const write_case write_cases[] = {
    {"byte", [] { return i8("", -1); }, 0, "-1b"},
    {"short", [] { return i16("", 300); }, 0, "300s"},
    {"int", [] { return i32("", 7); }, 0, "7"},
    {"long", [] { return i64("", INT64_MIN); }, 0, "-9223372036854775808L"},
    {"float", [] { return f32("", 0.1f); }, 0, "0.1f"},
    {"float_whole", [] { return f32("", 3.0f); }, 0, "3.0f"},
    {"double", [] { return f64("", 1.5); }, 0, "1.5d"},
    {"double_exponent", [] { return f64("", 1e300); }, 0, "1e+300d"},
    {"negative_zero", [] { return f64("", -0.0); }, 0, "-0.0d"},
    {"nan", [] { return f64("", std::nan("")); }, 0, "NaNd"},
    {"infinity", [] { return f32("", INFINITY); }, 0, "Infinityf"},
    {"minus_infinity", [] { return f64("", -INFINITY); }, 0, "-Infinityd"},
    {"string", [] { return str("", "a b"); }, 0, "\"a b\""},
    {"string_more_doubles", [] { return str("", "say \"hi\" 'x"); }, 0, "'say \"hi\" \\'x'"},
    {"string_equal_quotes", [] { return str("", "\"'"); }, 0, "\"\\\"'\""},
    {"string_controls", [] { return str("", "\n\t\r\x01\x7F\\"); }, 0, "\"\\n\\t\\r\\x01\\x7F\\\\\""},
    {"string_nul", [] { return str("", "\xC0\x80"); }, 0, "\"\\x00\""},
    {"string_pair_as_utf8", [] { return str("", "\xED\xA0\xBD\xED\xB8\x80"); }, 0, "\"\xF0\x9F\x98\x80\""},
    {"lone_surrogate", [] { return str("", "\xED\xB0\x80"); }, 0, "\"\\uDC00\""},
    {"invalid_bytes_as_they_are", [] { return str("", "\x80\xFF"); }, 0, "\"\x80\xFF\xFF\""},
    {"stored_four_bytes_marked", [] { return str("", "\xF0\x9F\x98\x80"); }, 0, "\"\xFF\xF0\x9F\x98\x80\""},
    {"byte_array_signed", [] { return bytes("", {1, 255}); }, 0, "[B;1b,-1b]"},
    {"int_array", [] { return ints("", {1, -2}); }, 0, "[I;1,-2]"},
    {"long_array", [] { return longs("", {3}); }, 0, "[L;3L]"},
    {"empty_array", [] { return ints("", {}); }, 0, "[I;]"},
    {"keys", [] { return compound("", {i32("a.b-c_+1", 1), i32("a b", 2), i32("", 3), i32("é", 4)}); }, 0,
     "{a.b-c_+1:1,\"a b\":2,\"\":3,\"é\":4}"},
    {"empty_list", [] { return list("", TAG_INT); }, 0, "[]"},
    {"list", [] { return list("", TAG_BYTE, {i8(nullptr, 1), i8(nullptr, 2)}); }, 0, "[1b,2b]"},
    {"mixed_list_unwrapped", [] {
         return list("", TAG_COMPOUND, {compound(nullptr, {i32("", 1)}), compound(nullptr, {str("", "a")}),
                                        compound(nullptr, {i32("x", 1)}), compound(nullptr, {compound("", {i32("", 2)})})});
     }, 0, "[1,\"a\",{x:1},{\"\":2}]"},
    {"wrapped_alike_kept_wrapped", [] {
         return list("", TAG_COMPOUND, {compound(nullptr, {i32("", 1)}), compound(nullptr, {i32("", 2)})});
     }, 0, "[{\"\":1},{\"\":2}]"},
    {"wrapped_plain_compound_kept_wrapped", [] {
         return list("", TAG_COMPOUND, {compound(nullptr, {i32("", 1)}), compound(nullptr, {compound("", {i32("x", 1)})})});
     }, 0, "[{\"\":1},{\"\":{x:1}}]"},
    {"pretty", [] { return compound("", {list("l", TAG_INT, {i32(nullptr, 1), i32(nullptr, 2)}), ints("a", {1, 2}), compound("c")}); }, 2,
     "{\n  l: [\n    1,\n    2\n  ],\n  a: [I; 1, 2],\n  c: {}\n}"},
};

class SnbtWrite : public testing::TestWithParam<write_case> {};

TEST_P(SnbtWrite, GivesTheTextThatReadsBack)
{
    const write_case &c = GetParam();
    tree_ptr tree(c.tree());
    // errno is set to -99 so only the dump itself can have made it STATUS_OK.
    errno = -99;
    EXPECT_EQ(written(tree.get(), c.indent), c.expected);
    EXPECT_EQ(errno, STATUS_OK);
    // Each expected text must also read back to the same tree, so the writer never produces text
    // the reader refuses.
    tree_ptr again = read(c.expected);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(comparable_hex(again.get()), comparable_hex(tree.get()));
}

INSTANTIATE_TEST_SUITE_P(Cases, SnbtWrite, testing::ValuesIn(write_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SnbtWrite, RefusesWhatItCannotWrite)
{
    tree_ptr deep(nested(NBT_MAX_DEPTH + 1));
    tree_ptr fine(nested(NBT_MAX_DEPTH));
    tree_ptr small(i32("", 1));
    // Indents of -1 and 17 are refused outright.
    for (int indent : {-1, 17})
        EXPECT_EQ(nbt_dump_snbt(small.get(), indent), nullptr);
    EXPECT_EQ(nbt_dump_snbt(nullptr, 0), nullptr);
    EXPECT_EQ(errno, STATUS_CORRUPT);
    // One level past NBT_MAX_DEPTH is refused with STATUS_CORRUPT, while exactly NBT_MAX_DEPTH
    // writes and reads back below.
    EXPECT_EQ(nbt_dump_snbt(deep.get(), 0), nullptr);
    EXPECT_EQ(errno, STATUS_CORRUPT);
    text_ptr text{nbt_dump_snbt(fine.get(), 1)};
    ASSERT_NE(text.p, nullptr);
    EXPECT_NE(read(text.p), nullptr);
}

// ---- Round trips ---------------------------------------------------------

void expect_round_trip(nbt_node *tree, int indent, const std::string &what)
{
    // Normalising first means the comparison below only asks for what text can carry; the reread
    // tree is normalised inside comparable_hex.
    make_text_comparable(tree);
    text_ptr text{nbt_dump_snbt(tree, indent)};
    ASSERT_NE(text.p, nullptr) << what;
    nbt_text_error error{};
    // The text holds no root name, so the original's is passed back in.
    tree_ptr again(nbt_parse_snbt(text.p, strlen(text.p), tree->name, nullptr, &error));
    ASSERT_NE(again, nullptr) << what << ": " << error.line << ":" << error.column << ": " << error.reason;
    ASSERT_EQ(comparable_hex(again.get()), comparable_hex(tree)) << what;
}

// Random trees hold every type, floats of random bits (NaNs, infinities,
// subnormals) and names and strings of random bytes, most not UTF-8.
TEST(SnbtRoundTrip, RandomTreesComeBackExactly)
{
    std::mt19937 rng(27);
    for (int i = 0; i < 400; i++) {
        tree_ptr tree(random_tree(rng, 5));
        // Every third tree is written compact and the others with an indent of 4, so both layouts
        // are read back.
        expect_round_trip(tree.get(), i % 3 == 0 ? 0 : 4, "tree " + std::to_string(i));
    }
}

TEST(SnbtRoundTrip, AwkwardStringsComeBackExactly)
{
    const std::string strings[] = {
        "\xED\xA0\x80",         "\xED\xA0\x80\xED\xA0\x80", "\xED\xBF\xBF\xED\xA0\x80", "\xF0\x9F\x98\x80\xFF",
        "\xFF\xF0\x9F\x98\x80", "\xFF\xFF",                  "\xC0\x80\xC0",             "\xED\xA0",
        "'\"'\"\"",             "\\x41",                     "\xE2\x82",                 "a\xED\xA0\xBD\xED\xB8\x80",
    };
    for (const std::string &s : strings) {
        // Each string is used both as a key and as a list element, so it is tried in both
        // positions.
        tree_ptr tree(compound("", {str(s.c_str(), s), list("l", TAG_STRING, {str(nullptr, s)})}));
        // The failure is labelled with the string in hex, since most of these bytes are not
        // printable.
        expect_round_trip(tree.get(), 0, to_hex(s.data(), s.size()));
    }
}

std::vector<std::filesystem::path> real_files(const char *extension)
{
    std::vector<std::filesystem::path> found;
    // A missing directory yields an empty list, which the caller turns into a skip.
    if (std::filesystem::is_directory(BURL_SHARED_DATA))
        for (const auto &e : std::filesystem::directory_iterator(BURL_SHARED_DATA))
            if (e.path().extension() == extension)
                found.push_back(e.path());
    return found;
}

// Every chunk of the real regions (inflated by zlib itself) and the real
// schematic come back through SNBT equal, by nbt_eq and bit for bit.
TEST(SnbtRoundTrip, RealFilesComeBackExactly)
{
    auto regions = real_files(".mca");
    auto schematics = real_files(".schem");
    // Both kinds are required because the schematic is taken from schematics[0] below.
    if (regions.empty() || schematics.empty())
        GTEST_SKIP() << "no real files in " << BURL_SHARED_DATA;
    std::vector<std::pair<std::string, tree_ptr>> trees;
    for (const auto &path : regions) {
        std::vector<uint8_t> file = rb::read_file(path);
        for (unsigned i = 0; i < 1024; i++) {
            if (file[4 * i] == 0 && file[4 * i + 1] == 0 && file[4 * i + 2] == 0)
                continue;
            auto raw = rc::region_chunk(file, i);
            ASSERT_TRUE(raw);
            trees.emplace_back(path.filename().string() + " chunk " + std::to_string(i),
                               tree_ptr(nbt_parse(raw->data(), raw->size())));
        }
    }
    trees.emplace_back("schematic", tree_ptr(nbt_parse_path(schematics[0].c_str())));
    EXPECT_GT(trees.size(), 1000u);
    for (auto &[what, tree] : trees) {
        ASSERT_NE(tree, nullptr) << what;
        // The schematic is written with an indent of 2 and each chunk compact, so both writer
        // layouts see real data.
        text_ptr text{nbt_dump_snbt(tree.get(), what == "schematic" ? 2 : 0)};
        ASSERT_NE(text.p, nullptr) << what;
        tree_ptr again(nbt_parse_snbt(text.p, strlen(text.p), tree->name, nullptr, nullptr));
        ASSERT_NE(again, nullptr) << what;
        // nbt_eq runs before comparable, since comparable rewrites both trees in place through
        // make_text_comparable.
        EXPECT_TRUE(nbt_eq(tree.get(), again.get())) << what;
        ASSERT_EQ(comparable(again.get()), comparable(tree.get())) << what;
    }
}

} // namespace
