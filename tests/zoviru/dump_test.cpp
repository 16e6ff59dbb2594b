// The text dump: one table of trees with their exact text, written both into
// memory and onto a stream.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>

#include "tree_builder.h"

namespace {

using tb::hex;

// The text that nbt_dump_ascii_file writes, and its status.
std::pair<std::string, nbt_status> dump_to_stream(const nbt_node *tree)
{
    // open_memstream fills data and size only once the stream is flushed or closed, so the string
    // is built after fclose and the buffer is freed here.
    char *data = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&data, &size);
    nbt_status s = nbt_dump_ascii_file(tree, fp);
    fclose(fp);
    std::string text(data, size);
    free(data);
    return {text, s};
}

// hex turns spaced hex text into bytes, which are then parsed as uncompressed data.
nbt_node *parsed(const char *bytes)
{
    auto data = hex(bytes);
    return nbt_parse(data.data(), data.size());
}

// Frees and nulls the string payload, giving a node that the table expects the dumper to reject
// with STATUS_CORRUPT.
nbt_node *string_without_value()
{
    nbt_node *n = tb::str("s", "");
    free(n->payload.tag_string);
    n->payload.tag_string = nullptr;
    return n;
}

// payload.tag_compound is the compound's list sentinel; with it freed and nulled the compound
// cannot be walked.
nbt_node *compound_without_sentinel()
{
    nbt_node *n = tb::compound("c");
    free(n->payload.tag_compound);
    n->payload.tag_compound = nullptr;
    return n;
}

// Frees what the list sentinel's data points to, so the dump has no element type and prints
// TAG_UNKNOWN while still printing the elements.
nbt_node *list_without_type_record()
{
    nbt_node *n = tb::list("l", TAG_INT, {tb::i32(nullptr, 1)});
    free(n->payload.tag_list->data);
    n->payload.tag_list->data = nullptr;
    return n;
}

// entry.prev of the sentinel is the last cell, the one holding b; once that cell's data is nulled
// the tree no longer reaches b, so b is freed here and the dump must skip the empty cell.
nbt_node *compound_with_empty_cell()
{
    nbt_node *n = tb::compound("c", {tb::i32("a", 1)});
    nbt_node *held = tb::i32("b", 2);
    tb::append(n, held);
    list_cell(n->payload.tag_compound->entry.prev)->data = nullptr;
    nbt_free(held);
    return n;
}

// Gives the expected quoted text of a cut value. With kept = 8184 it is a quote, 8184 x, three
// dots and a quote.
std::string quoted_cut(size_t kept) { return '"' + std::string(kept, 'x') + "...\""; }

struct dump_case {
    const char *name;
    std::function<nbt_node *()> make;
    std::string text;
    nbt_status status;
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const dump_case &c, std::ostream *os) { *os << c.name; }

// For a failing status, the memory dump must give NULL while the stream dump must hold exactly the
// partial text listed. Array elements print unsigned, so an int of -1 appears as 4294967295 and
// INT32_MIN as 2147483648.
const dump_case dump_cases[] = {
    {"compound_with_int", [] { return tb::compound("", {tb::i32("x", 5)}); },
     "TAG_Compound(\"\") {\n  TAG_Int(\"x\") 5\n}\n", STATUS_OK},
    {"byte_signed", [] { return tb::i8("b", -1); }, "TAG_Byte(\"b\") -1\n", STATUS_OK},
    {"short", [] { return tb::i16("s", -2); }, "TAG_Short(\"s\") -2\n", STATUS_OK},
    {"int_min", [] { return tb::i32("i", INT32_MIN); }, "TAG_Int(\"i\") -2147483648\n", STATUS_OK},
    {"long_min", [] { return tb::i64("l", INT64_MIN); }, "TAG_Long(\"l\") -9223372036854775808\n",
     STATUS_OK},
    // Floats and doubles in the shortest text that reads back exactly.
    {"float_tenth", [] { return tb::f32("f", 0.1f); }, "TAG_Float(\"f\") 0.1\n", STATUS_OK},
    {"float_tiny", [] { return tb::f32("f", 1e-9f); }, "TAG_Float(\"f\") 1e-09\n", STATUS_OK},
    {"float_next_after_one", [] { return tb::f32("f", 1.0000001f); }, "TAG_Float(\"f\") 1.0000001\n", STATUS_OK},
    {"float_whole", [] { return tb::f32("f", 8.0f); }, "TAG_Float(\"f\") 8\n", STATUS_OK},
    {"float_largest", [] { return tb::f32("f", FLT_MAX); }, "TAG_Float(\"f\") 3.4028235e+38\n", STATUS_OK},
    {"float_least_subnormal", [] { return tb::f32("f", 1e-45f); }, "TAG_Float(\"f\") 1e-45\n", STATUS_OK},
    {"float_negative_zero", [] { return tb::f32("f", -0.0f); }, "TAG_Float(\"f\") -0\n", STATUS_OK},
    {"float_infinity", [] { return tb::f32("f", -HUGE_VALF); }, "TAG_Float(\"f\") -inf\n", STATUS_OK},
    {"float_nan", [] { return tb::f32("f", NAN); }, "TAG_Float(\"f\") nan\n", STATUS_OK},
    {"double_large", [] { return tb::f64("d", 1e20); }, "TAG_Double(\"d\") 1e+20\n", STATUS_OK},
    {"double_tenth", [] { return tb::f64("d", 0.1); }, "TAG_Double(\"d\") 0.1\n", STATUS_OK},
    {"double_of_float_tenth", [] { return tb::f64("d", double(0.1f)); },
     "TAG_Double(\"d\") 0.10000000149011612\n", STATUS_OK},
    {"double_least_normal", [] { return tb::f64("d", -DBL_MIN); },
     "TAG_Double(\"d\") -2.2250738585072014e-308\n", STATUS_OK},
    {"double_least_subnormal", [] { return tb::f64("d", 5e-324); }, "TAG_Double(\"d\") 5e-324\n", STATUS_OK},
    {"double_infinity", [] { return tb::f64("d", HUGE_VAL); }, "TAG_Double(\"d\") inf\n", STATUS_OK},
    {"byte_array_unsigned", [] { return tb::bytes("a", {0, 0x7f, 0xff}); },
     "TAG_Byte_Array(\"a\") [ 0 127 255 ]\n", STATUS_OK},
    {"byte_array_empty", [] { return tb::bytes("a", {}); }, "TAG_Byte_Array(\"a\") [ ]\n", STATUS_OK},
    {"int_array_unsigned", [] { return tb::ints("i", {-1, 1, INT32_MIN}); },
     "Tag_Int_Array(\"i\") [ 4294967295 1 2147483648 ]\n", STATUS_OK},
    {"long_array_unsigned", [] { return tb::longs("l", {-1, 2}); },
     "Tag_Long_Array(\"l\") [ 18446744073709551615 2 ]\n", STATUS_OK},
    {"long_array_empty", [] { return tb::longs("l", {}); }, "Tag_Long_Array(\"l\") [ ]\n", STATUS_OK},
    {"string_quoting", [] { return tb::str("s", "a\"b\nc\\d"); },
     "TAG_String(\"s\") \"a\\\"b\\nc\\\\d\"\n", STATUS_OK},
    {"name_quoting", [] { return tb::i8("q\"\n\\", 0); }, "TAG_Byte(\"q\\\"\\n\\\\\") 0\n", STATUS_OK},
    // Control bytes cannot reach a terminal; UTF-8 and other bytes pass as they are.
    {"control_bytes_escaped", [] { return tb::str("\x1b[2J", "\a\t\r\x01\x1f\x7f end"); },
     "TAG_String(\"\\x1b[2J\") \"\\x07\\x09\\x0d\\x01\\x1f\\x7f end\"\n", STATUS_OK},
    {"utf8_and_high_bytes_unchanged", [] { return tb::str("\xc3\xa9", " ~\xe2\x82\xac\xff"); },
     "TAG_String(\"\xc3\xa9\") \" ~\xe2\x82\xac\xff\"\n", STATUS_OK},
    {"string_empty", [] { return tb::str("", ""); }, "TAG_String(\"\") \"\"\n", STATUS_OK},
    {"list_of_ints_null_names", [] { return tb::list("l", TAG_INT, {tb::i32(nullptr, 1), tb::i32(nullptr, 2)}); },
     "TAG_List(\"l\") [TAG_INT] {\n  TAG_Int(null) 1\n  TAG_Int(null) 2\n}\n", STATUS_OK},
    {"list_of_strings", [] { return tb::list("l", TAG_STRING, {tb::str(nullptr, "v")}); },
     "TAG_List(\"l\") [TAG_STRING] {\n  TAG_String(null) \"v\"\n}\n", STATUS_OK},
    {"empty_list_read_with_type_end", [] { return parsed("09 0001 6c 00 00000000"); },
     "TAG_List(\"l\") [TAG_END] {\n}\n", STATUS_OK},
    {"empty_list_type_200", [] { return parsed("09 0001 6c c8 00000000"); },
     "TAG_List(\"l\") [TAG_UNKNOWN] {\n}\n", STATUS_OK},
    {"list_without_type_record", list_without_type_record,
     "TAG_List(\"l\") [TAG_UNKNOWN] {\n  TAG_Int(null) 1\n}\n", STATUS_OK},
    {"empty_compound", [] { return tb::compound("c"); }, "TAG_Compound(\"c\") {\n}\n", STATUS_OK},
    {"nesting_indents_two_spaces",
     [] { return tb::compound("", {tb::list("l", TAG_COMPOUND, {tb::compound(nullptr, {tb::i8("b", 1)})}), tb::i8("z", 2)}); },
     "TAG_Compound(\"\") {\n  TAG_List(\"l\") [TAG_COMPOUND] {\n    TAG_Compound(null) {\n"
     "      TAG_Byte(\"b\") 1\n    }\n  }\n  TAG_Byte(\"z\") 2\n}\n",
     STATUS_OK},
    {"cell_without_node_skipped", compound_with_empty_cell, "TAG_Compound(\"c\") {\n  TAG_Int(\"a\") 1\n}\n",
     STATUS_OK},
    {"string_of_limit_kept_whole", [] { return tb::str("s", std::string(8184, 'x')); },
     "TAG_String(\"s\") \"" + std::string(8184, 'x') + "\"\n", STATUS_OK},
    {"string_over_limit_cut", [] { return tb::str("s", std::string(8185, 'x')); },
     "TAG_String(\"s\") " + quoted_cut(8184) + "\n", STATUS_OK},
    {"string_of_10000_cut", [] { return tb::str("s", std::string(10000, 'x')); },
     "TAG_String(\"s\") " + quoted_cut(8184) + "\n", STATUS_OK},
    {"escape_at_limit_counts_both_bytes", [] { return tb::str("s", std::string(8183, 'x') + "\"yz"); },
     "TAG_String(\"s\") \"" + std::string(8183, 'x') + "\\\"...\"\n", STATUS_OK},
    // Escapes take 4 bytes each: the cut comes after whole escapes, inside the area.
    {"escaped_string_cut", [] { return tb::str("s", std::string(9000, '\x1b')); },
     "TAG_String(\"s\") \"" + [] {
         // 2046 escapes of 4 bytes each make 8184 bytes, the same length kept in the plain cuts.
         std::string e;
         for (int i = 0; i < 2046; i++)
             e += "\\x1b";
         return e;
     }() + "...\"\n",
     STATUS_OK},
    {"long_name_cut", [] { return tb::i8(std::string(9000, 'x').c_str(), 1); },
     "TAG_Byte(" + quoted_cut(8184) + ") 1\n", STATUS_OK},
    // Failures: the indentation of the bad node stays, then every open list
    // and compound is closed at its own indentation.
    {"bad_type_deep_closes_braces",
     [] {
         // The entries named "never" come after the type-13 node, so their absence from the
         // expected text proves the dump stops at the bad node.
         return tb::compound("", {tb::list("l", TAG_COMPOUND,
                                           {tb::compound(nullptr, {tb::i8("a", 1), tb::node(nbt_type(13), "bad"),
                                                                   tb::i8("never", 2)})}),
                                  tb::i8("never", 3)});
     },
     "TAG_Compound(\"\") {\n  TAG_List(\"l\") [TAG_COMPOUND] {\n    TAG_Compound(null) {\n"
     "      TAG_Byte(\"a\") 1\n          }\n  }\n}\n",
     STATUS_CORRUPT},
    {"root_type_end", [] { return tb::node(TAG_END, "e"); }, "", STATUS_CORRUPT},
    {"root_type_negative", [] { return tb::node(nbt_type(-1), "e"); }, "", STATUS_CORRUPT},
    {"string_without_value", [] { return tb::compound("", {string_without_value()}); },
     "TAG_Compound(\"\") {\n  }\n", STATUS_CORRUPT},
    {"compound_without_sentinel", [] { return tb::compound("", {compound_without_sentinel()}); },
     "TAG_Compound(\"\") {\n  }\n", STATUS_CORRUPT},
};

// A parameterized fixture over dump_cases.
class Dump : public testing::TestWithParam<dump_case> {};

TEST_P(Dump, ExactTextIntoMemoryAndOntoStream)
{
    const auto &c = GetParam();
    tb::tree_ptr tree(c.make());
    ASSERT_TRUE(tree);

    errno = 12345; // must be overwritten
    char *text = nbt_dump_ascii(tree.get());
    // errno is captured before any EXPECT macro can change it.
    int status = errno;
    EXPECT_EQ(status, c.status);
    // Only the stream dump keeps the partial text of a failure; it is compared at the end for both
    // outcomes.
    if (c.status == STATUS_OK) {
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.text);
    } else {
        EXPECT_EQ(text, nullptr);
    }
    free(text);

    errno = 12345; // must be left alone
    auto [written, s] = dump_to_stream(tree.get());
    // The stream variant reports through its return value and must leave errno as it was.
    EXPECT_EQ(errno, 12345);
    EXPECT_EQ(s, c.status);
    EXPECT_EQ(written, c.text);
}

// gtest test names allow only letters, digits and underscores, which is why every case name is
// written with underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Dump, testing::ValuesIn(dump_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Fixed seeds make each random tree repeatable; these trees have no expected text, so only the two
// outputs are compared.
TEST(Dump, MemoryAndStreamAgreeOnRandomTrees)
{
    for (unsigned seed = 1; seed <= 20; seed++) {
        std::mt19937 rng(seed);
        tb::tree_ptr tree(tb::random_tree(rng, 5));
        char *text = nbt_dump_ascii(tree.get());
        ASSERT_NE(text, nullptr) << seed;
        auto [written, s] = dump_to_stream(tree.get());
        EXPECT_EQ(s, STATUS_OK);
        EXPECT_EQ(written, text) << seed;
        free(text);
    }
}

// A program that has set a locale with a decimal comma still gets points.
TEST(Dump, NumbersDoNotFollowTheLocale)
{
    // A missing locale fails the test rather than skipping it.
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing: run scripts/install-deps";
    tb::tree_ptr tree(tb::compound("", {tb::f32("f", 8.5f), tb::f64("d", -0.25)}));
    char *text = nbt_dump_ascii(tree.get());
    // The C locale is restored before any ASSERT can return early, so later tests never run under
    // the comma locale.
    setlocale(LC_ALL, "C");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "TAG_Compound(\"\") {\n  TAG_Float(\"f\") 8.5\n  TAG_Double(\"d\") -0.25\n}\n");
    free(text);
}

// A null stream is rejected with STATUS_CORRUPT. A null tree on a stream writes nothing and
// succeeds, whereas nbt_dump_ascii(nullptr) stops with an assertion.
TEST(Dump, StreamArguments)
{
    tb::tree_ptr tree(tb::i8("b", 1));
    EXPECT_EQ(nbt_dump_ascii_file(tree.get(), nullptr), STATUS_CORRUPT);
    auto [written, s] = dump_to_stream(nullptr);
    EXPECT_EQ(s, STATUS_OK);
    EXPECT_EQ(written, "");
}

// A deep tree is dumped on a thread whose stack is far smaller than one
// quoting area per level, or than any recursion per level, would need.
struct deep_job {
    const nbt_node *tree;
    char *text;
};

// Runs on the small-stack thread; the result is left in job->text.
void *dump_deep(void *arg)
{
    auto *job = static_cast<deep_job *>(arg);
    job->text = nbt_dump_ascii(job->tree);
    return nullptr;
}

TEST(Dump, DeepTreeOnSmallStack)
{
    constexpr unsigned depth = 3000; // even: the value sits in a compound
    tb::tree_ptr tree(tb::nested(depth));
    deep_job job{tree.get(), nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // At 3000 levels, even 100 bytes of stack per level would need 300000 bytes, more than the
    // 262144 given here.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, dump_deep, &job), 0);
    // The join orders the thread's write to job.text before it is read below.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_NE(job.text, nullptr);
    std::string text(job.text);
    free(job.text);
    // An opening and a closing line per container, plus the value.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * (depth + 1) + 1);
    // Each of the depth + 1 containers adds two spaces, so the value sits at 2 × 3001 = 6002
    // spaces.
    std::string deepest = std::string(2 * (depth + 1), ' ') + "TAG_Int(\"v\") 7\n";
    EXPECT_NE(text.find(deepest), std::string::npos);
    // Levels alternate between compound and list starting from the root, and the outermost pair
    // closes last.
    EXPECT_TRUE(text.starts_with("TAG_Compound(\"\") {\n  TAG_List(\"l\") [TAG_COMPOUND] {\n"));
    EXPECT_TRUE(text.ends_with("\n  }\n}\n"));
}

// Each case names a call that must abort and gives a regex for the assertion message it prints.
struct precondition_case {
    const char *name;
    std::function<void()> call;
    const char *message;
};

void PrintTo(const precondition_case &c, std::ostream *os) { *os << c.name; }

// The messages are regexes matched against the dying process's stderr, so they hold only while
// assertions are compiled in.
const precondition_case precondition_cases[] = {
    {"no_tree", [] { nbt_dump_ascii(nullptr); }, "nbt_parsing.*Assertion `tree' failed"},
    {"byte_array_negative",
     [] {
         tb::tree_ptr n(tb::bytes("a", {}));
         n->payload.tag_byte_array.length = -1;
         nbt_dump_ascii(n.get());
     },
     "nbt_parsing.*Assertion `ba.length >= 0' failed"},
    {"int_array_negative",
     [] {
         tb::tree_ptr n(tb::ints("a", {}));
         n->payload.tag_int_array.length = -1;
         nbt_dump_ascii(n.get());
     },
     "nbt_parsing.*Assertion `ia.length >= 0' failed"},
    {"long_array_negative",
     [] {
         tb::tree_ptr n(tb::longs("a", {}));
         n->payload.tag_long_array.length = -1;
         nbt_dump_ascii(n.get());
     },
     "nbt_parsing.*Assertion `la.length >= 0' failed"},
};

class DumpPrecondition : public testing::TestWithParam<precondition_case> {};

TEST_P(DumpPrecondition, StopsWithAssertion)
{
    // The threadsafe style re-executes the test binary for the death test instead of forking the
    // running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(GetParam().call(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, DumpPrecondition, testing::ValuesIn(precondition_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
