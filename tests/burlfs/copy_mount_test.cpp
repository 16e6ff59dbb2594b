// Copies between mounts reproduce what they copy, and tools that save a file
// through a new one and a rename (sed -i, editors) keep each value's type and
// place.
#include "mount_test_support.h"
#include "shell_cases.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

// Checks that copying between two mounts, and saving through a new file and a rename, keep each
// value's type, name and place. A source tree covering every tag type, including nested and empty
// lists, is mounted read-only with type prefixes. Each top-level entry is copied with cp -r into a
// writable mount of an empty compound, and once both mounts finish, the saved tree is compared
// with the source. A table of shell cases then edits single values with sed -i or with a write and
// mv. A last test repeats sed through prefixed names and reads the log of a refused mkdir.
nbt_node *int_list(const char *name, std::initializer_list<int32_t> values)
{
    nbt_node *l = tb::list(name, TAG_INT);
    for (int32_t v : values)
        tb::append(l, tb::i32(nullptr, v));
    return l;
}

// Every type, nested lists, empty lists, and names and strings that need
// escaping or converting.
nbt_node *source_tree()
{
    return tb::compound("", {
        tb::compound("c", {
            tb::i8("b", -5), tb::i16("s", 300), tb::i32("i", -7), tb::i64("l", -9000000000),
            tb::f32("f", 0.1f), tb::f64("d", 1.0 / 3), tb::f64("tiny", 1e-300),
            tb::str("text", "a\xC0\x80" "b\xED\xA0\xBD\xED\xB8\x80"),
            tb::str("raw", "\xF0\x9F\x98\x80\xFF\xC3\x28"),
            tb::str("empty", ""),
            tb::bytes("ba", {0, 1, 10, 255}),
            tb::ints("ia", {1, -2, 3}),
            tb::longs("la", {-1, 1LL << 40}),
            tb::str("a/b", "slash"), tb::i32("", 1), tb::i32(".", 2), tb::str("%2F", "percent"),
            tb::str("minecraft:stone", "colon"), tb::i32("int32:x", 3),
            tb::str("\xED\xA0\xBD\xED\xB8\x80", "smile"),
            tb::list("li", TAG_INT, {tb::i32(nullptr, 1), tb::i32(nullptr, 2)}),
            tb::list("lt", TAG_INT),
            tb::list("lc", TAG_COMPOUND, {tb::compound(nullptr, {tb::i32("x", 1), int_list("y", {1, 2})}),
                                          tb::compound(nullptr)}),
            tb::list("ll", TAG_LIST, {int_list(nullptr, {1}), int_list(nullptr, {}), int_list(nullptr, {2, 3})}),
            tb::list("ls", TAG_STRING, {tb::str(nullptr, "x\xC0\x80"), tb::str(nullptr, "")}),
            tb::list("lba", TAG_BYTE_ARRAY, {tb::bytes(nullptr, {1, 2})}),
            tb::list("lia", TAG_INT_ARRAY, {tb::ints(nullptr, {5}), tb::ints(nullptr, {})}),
            tb::compound("inner", {tb::compound("deeper", {tb::f32("v", -0.0f)})}),
        }),
        tb::list("l", TAG_COMPOUND, {tb::compound(nullptr, {int_list("z", {4})}), tb::compound(nullptr)}),
        tb::list("lf", TAG_LIST, {tb::list(nullptr, TAG_FLOAT, {tb::f32(nullptr, 1.5f)})}),
        tb::ints("ia", {7, 8, 9, 10, 11, 12}),
        tb::longs("la", {}),
        tb::compound("e"),
        tb::list("empty", TAG_STRING),
    });
}

// Walks the compound's circular list of cells from the one after the head until the head comes
// round again, skipping nameless children. It returns the first child whose name matches exactly,
// or null, which callers assert against.
const nbt_node *child_named(const nbt_node *compound, const char *name)
{
    const list_head *head = &compound->payload.tag_compound->entry;
    for (const list_head *e = head->next; e != head; e = e->next) {
        const nbt_node *child = list_cell(const_cast<list_head *>(e))->data;
        if (child->name && std::string_view(child->name) == name)
            return child;
    }
    return nullptr;
}

struct copy_case {
    const char *entry; // in the source root, as listed with type prefixes
    const char *name;  // of the node
};

// Covers a compound, lists of compounds and of lists, both array kinds with and without values, an
// empty compound and an empty list.
const copy_case copy_cases[] = {
    {"compound:c", "c"},       {"list:l", "l"},           {"list:lf", "lf"},      {"int32array:ia", "ia"},
    {"int64array:la", "la"},   {"compound:e", "e"},       {"list:empty", "empty"},
};

class CopyBetweenMounts : public mt::MountTest {};

TEST_F(CopyBetweenMounts, ReproducesEachTreeExactly)
{
    tb::tree_ptr source(source_tree());
    mt::mounted from, to;
    // The source is mounted with -r so copying out of it cannot change it. Both mounts use
    // typeprefix, so entries are addressed under names such as compound:c.
    ASSERT_TRUE(from.start(mt::nbt_file(source.get()), {"-r", "-o", "typeprefix"}));
    tb::tree_ptr empty(tb::compound("", {}));
    ASSERT_TRUE(to.start(mt::nbt_file(empty.get()), {"-o", "typeprefix"}));
    for (const copy_case &c : copy_cases) {
        proc::result r = mt::tool({"cp", "-r", from.at(c.entry), to.root()});
        EXPECT_EQ(r.status, 0) << c.entry << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.entry;
    }
    // A copy of a copy is the same again.
    proc::result r = mt::tool({"cp", "-r", to.at("compound:c"), to.at("compound:e")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Both mounts end before the file saved by the second is read back.
    from.finish();
    to.finish();
    tb::tree_ptr saved = saved_tree(to);
    ASSERT_TRUE(saved);
    for (const copy_case &c : copy_cases) {
        const nbt_node *original = child_named(source.get(), c.name);
        const nbt_node *copy = child_named(saved.get(), c.name);
        ASSERT_TRUE(copy) << c.entry;
        // The source's e is empty, but the saved e holds the copy of c made into it, so only that
        // child is compared with the source's c.
        if (std::string_view(c.name) == "e") {
            const nbt_node *inner = child_named(copy, "c");
            ASSERT_TRUE(inner);
            EXPECT_TRUE(nbt_eq(inner, child_named(source.get(), "c"))) << tree_text(inner);
            continue;
        }
        EXPECT_TRUE(nbt_eq(copy, original)) << c.entry << "\n" << tree_text(copy) << "\n" << tree_text(original);
    }
}

// Saving through a new file and a rename, in a compound.
using maker = std::function<nbt_node *(const char *name)>;

// Each maker builds a node of a fixed value under whatever name the case supplies, so a row states
// only the value.
maker i8(int8_t v) { return [v](const char *n) { return tb::i8(n, v); }; }
maker i32(int32_t v) { return [v](const char *n) { return tb::i32(n, v); }; }
maker f64(double v) { return [v](const char *n) { return tb::f64(n, v); }; }
maker str(std::string v) { return [v](const char *n) { return tb::str(n, v); }; }
maker bytes(std::vector<uint8_t> v) { return [v](const char *n) { return tb::bytes(n, v); }; }
// Wraps the node from make as the only child of a compound, for cases that work inside a
// directory.
maker holding(std::function<nbt_node *()> make) { return [make](const char *n) { return tb::compound(n, {make()}); }; }
// Three ints in the order a, n, z, so that ls -U after editing n shows whether n kept its middle
// place.
maker three() { return [](const char *n) { return tb::compound(n, {tb::i32("a", 1), tb::i32("n", 5), tb::i32("z", 2)}); }; }

const char *cat = "cat @";

// In sed_out_of_range, 300 does not fit an int8, so sed exits with status 4 and the value stays 1.
// A new file that never replaces a typed value is saved as the string '12', and so is one renamed
// to a new name. mkdir without a prefix fails with status 1.
const mt::shell_case resave_cases[] = {
    {"sed_int", i32(5), "sed -i s/5/7/ @", 0, "", cat, "7\n", "7"},
    {"sed_double", f64(1.5), "sed -i s/1.5/2.25/ @", 0, "", cat, "2.25\n", "2.25"},
    {"sed_string", str("abc"), "sed -i s/b/X/ @", 0, "", cat, "aXc\n", "'aXc'"},
    {"sed_string_supplementary", str("x"), "sed -i 's/x/\xF0\x9F\x98\x80/' @", 0, "", cat, "\xF0\x9F\x98\x80\n",
     "'\xED\xA0\xBD\xED\xB8\x80'"},
    {"sed_byte_array", bytes({'A', 'B'}), "sed -i s/A/C/ @", 0, "", cat, "CB", "#4342"},
    {"sed_keeps_place", three(), "sed -i s/5/6/ @/n", 0, "", "ls -U @", "a\nn\nz\n", "{a=1,n=6,z=2}"},
    {"sed_not_a_number", i32(5), "sed -i s/5/x/ @", 4, "Invalid argument", cat, "5\n", "5"},
    {"sed_out_of_range", i8(1), "sed -i s/1/300/ @", 4, "Numerical result out of range", cat, "1\n", "1"},
    {"mv_onto_int", i32(5), "echo 9 > @.new && mv @.new @", 0, "", cat, "9\n", "9"},
    {"mv_onto_string", str("old"), "printf 'new\\n' > @.new && mv @.new @", 0, "", cat, "new\n", "'new'"},
    {"mv_onto_prefixed_name", i32(5), "echo 8 > @.new && mv @.new \"$(dirname @)/int32:mv_onto_prefixed_name\"", 0, "", cat, "8\n",
     "8"},
    {"never_renamed_is_a_string", holding([] { return tb::i32("k", 1); }), "echo 12 > @/t", 0, "", "ls @; cat @/t",
     "k\nt\n12\n", "{k=1,t='12'}"},
    {"renamed_to_new_name_is_a_string", holding([] { return tb::i32("k", 1); }), "echo 12 > @/t && mv @/t @/u", 0, "",
     "ls @", "k\nu\n", "{k=1,u='12'}"},
    {"mkdir_needs_prefix", holding([] { return tb::i32("k", 1); }), "mkdir @/d", 1, "Invalid argument", "ls @", "k\n",
     "{k=1}"},
};

class Resave : public mt::ShellCases<resave_cases> {};

TEST_P(Resave, ShellTools) { mt::run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Tools, Resave, testing::ValuesIn(resave_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// With type prefixes, and the log of a refused creation.
class ResavePrefixed : public mt::MountTest {};

TEST_F(ResavePrefixed, SedKeepsTypeAndLogSaysWhyMkdirFailed)
{
    tb::tree_ptr tree(tb::compound("", {tb::i32("n", 5), tb::f32("f", 0.5f)}));
    mt::mounted fs;
    ASSERT_TRUE(fs.start(mt::nbt_file(tree.get()), {"-o", "typeprefix"}));
    // sed replaces the first 5 in each file, so 5 becomes 6 and the float's text 0.5 becomes 0.6.
    // Both values remain readable by their plain names, and ls -U lists them prefixed, in their
    // first order.
    EXPECT_EQ(sh(fs, "sed -i s/5/6/ @/int32:n @/float32:f && cat @/n @/f && ls -U @"), "6\n0.6\nint32:n\nfloat32:f\n");
    proc::result r = mt::tool({"mkdir", fs.at("d")});
    EXPECT_EQ(r.status, 1);
    // finish yields the log, which is searched for the reason the unprefixed d was refused.
    mf::outcome o = fs.finish();
    EXPECT_NE(o.log.find("Cannot make /d: a new directory in a compound needs a type prefix"), std::string::npos)
        << o.log;
    tb::tree_ptr saved = saved_tree(fs);
    ASSERT_TRUE(saved);
    EXPECT_EQ(tree_text(saved.get()), "{n=6,f=0.6}");
}

} // namespace
