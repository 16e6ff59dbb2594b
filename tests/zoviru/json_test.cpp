// JSON: the exact text for each type, and output that Python's json module
// accepts for a tree of every type with awkward strings and numbers.
#include <gtest/gtest.h>

#include <cmath>

#include "process_runner.h"
#include "tree_builder.h"

namespace {

using namespace tb;

// A NULL dump becomes "<failed>", so a failure shows up in comparisons instead of building a
// string from a null pointer.
std::string json(const nbt_node *tree, int indent = 0)
{
    char *text = nbt_dump_json(tree, indent);
    std::string s = text ? text : "<failed>";
    free(text);
    return s;
}

// The root holds 24 entries, which is the count that the Python check prints.
nbt_node *every_type()
{
    return compound("root", {
        i8("byte", -128), i16("short", 32767), i32("int", -2147483647 - 1), i64("long", INT64_MAX),
        f32("float", 0.1f), f64("double", -0.0), f64("nan", std::nan("")), f32("inf", INFINITY),
        f64("minus_inf", -INFINITY), f64("tiny", 5e-324),
        str("controls", "\x01\n\t\"\\\x7F"), str("nul", "\xC0\x80"), str("pair", "\xED\xA0\xBD\xED\xB8\x80"),
        str("lone", "\xED\xA0\x80"), str("invalid", "\xFF\x80\xC3"), str("four", "\xF0\x9F\x98\x80"),
        str("\xFF\"key", "x"),
        bytes("bytes", {0, 255}), ints("ints", {INT32_MIN}), longs("longs", {INT64_MIN, 1}),
        list("empty", TAG_END), list("list", TAG_DOUBLE, {f64(nullptr, 1.0)}),
        list("mixed", TAG_COMPOUND, {compound(nullptr, {i32("", 1)}), compound(nullptr, {str("", "a")})}),
        compound("nested", {compound("deeper")}),
    });
}

TEST(Json, WritesEachTypeExactly)
{
    tree_ptr tree(every_type());
    EXPECT_EQ(json(tree.get()),
              "{\"byte\":-128,\"short\":32767,\"int\":-2147483648,\"long\":9223372036854775807,"
              "\"float\":0.1,\"double\":-0.0,\"nan\":\"NaN\",\"inf\":\"Infinity\",\"minus_inf\":\"-Infinity\","
              "\"tiny\":5e-324,\"controls\":\"\\u0001\\n\\u0009\\\"\\\\\x7F\",\"nul\":\"\\u0000\","
              "\"pair\":\"\xF0\x9F\x98\x80\",\"lone\":\"\\ud800\",\"invalid\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\","
              "\"four\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"\xEF\xBF\xBD\\\"key\":\"x\","
              "\"bytes\":[0,-1],\"ints\":[-2147483648],\"longs\":[-9223372036854775808,1],\"empty\":[],"
              "\"list\":[1.0],\"mixed\":[1,\"a\"],\"nested\":{\"deeper\":{}}}");
}

// Python's json module reads the text, compact and pretty, and sees the
// longs in full.
TEST(Json, PythonReadsIt)
{
    tree_ptr tree(every_type());
    const std::string check =
        "import json,sys; d=json.load(sys.stdin); "
        "assert d['long']==9223372036854775807 and d['longs'][0]==-9223372036854775808; "
        "assert d['nul']=='\\x00' and d['lone']=='\\ud800' and d['pair']=='\\U0001F600'; print(len(d))";
    // Both the compact text and the text indented by 4 must load and give the same 24 entries.
    for (int indent : {0, 4}) {
        proc::options opt;
        opt.pipe_stdin = true;
        opt.stdin_data = json(tree.get(), indent);
        proc::result r = proc::run("python3", {"-c", check}, opt);
        EXPECT_EQ(r.err, "") << opt.stdin_data;
        EXPECT_EQ(r.out, "24\n");
        EXPECT_EQ(r.status, 0);
    }
}

// Each compact dump holds no line break, as the exact text above shows, so each line is one JSON
// document for json.loads.
TEST(Json, RandomTreesAreValidJson)
{
    std::mt19937 rng(5);
    std::string lines;
    for (int i = 0; i < 50; i++) {
        tree_ptr tree(random_tree(rng, 4));
        lines += json(tree.get()) + "\n";
    }
    proc::options opt;
    opt.pipe_stdin = true;
    opt.stdin_data = lines;
    proc::result r = proc::run(
        "python3", {"-c", "import json,sys\nfor l in sys.stdin: json.loads(l)\nprint('ok')"}, opt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(r.status, 0);
}

} // namespace
