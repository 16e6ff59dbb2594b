// mkdir, create, rm, rmdir and mv on a read-write mount; after unmount the
// file holds the changed tree.
#include <functional>

#include "shell_cases.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {


// Each maker builds the root compound under the name it is given; the expected tree texts in the
// cases show only the root's content, so that name never appears in them.
nbt_node *empty(const char *n) { return tb::compound(n); }
nbt_node *with_values(const char *n) { return tb::compound(n, {tb::i32("w", 1), tb::i32("x", 2), tb::str("z", "s")}); }
// The list holds 1, 2 and 3, so index 3 is the next free slot (list_append) and index 5 would
// leave a gap, which list_gap expects to be refused.
nbt_node *with_list(const char *n)
{
    return tb::compound(n, {tb::i32("n", 5), tb::list("l", TAG_INT, {tb::i32(nullptr, 1), tb::i32(nullptr, 2),
                                                                      tb::i32(nullptr, 3)})});
}
// Four strings give moves inside the list room to shift: in mv_within_list, moving item 0 onto
// item 2 drops 'a' from the front and puts it where 'c' was, giving b, a, d.
nbt_node *with_strings(const char *n)
{
    return tb::compound(n, {tb::list("ls", TAG_STRING, {tb::str(nullptr, "a"), tb::str(nullptr, "b"),
                                                        tb::str(nullptr, "c"), tb::str(nullptr, "d")})});
}
// A two-element int array: removing element 0 shifts element 1 down, and touching index 5 pads the
// array with zeros up to that index.
nbt_node *with_array(const char *n) { return tb::compound(n, {tb::ints("a", {1, 2})}); }
// e is an empty compound, c is a compound that is not empty, and t is an empty int list; the rmdir
// and mv -T cases rely on this contrast.
nbt_node *with_dirs(const char *n)
{
    return tb::compound(n, {tb::compound("e"), tb::compound("c", {tb::i32("x", 1)}), tb::list("t", TAG_INT)});
}

// -U keeps the entries in the tree's own order, so a renamed value shows up last, as in
// mv_moves_to_end (w, z, y).
const char *listing = "ls -aU @";

// Each case gives a name, a tree maker, a command with @ standing for the mount root, the exit
// status and error text expected, a check command with its output, and the tree text expected in
// the file after unmount.
const mt::shell_case change_cases[] = {
    {"mkdir_compound", empty, "mkdir @/compound:sub", 0, "", listing, "sub\n", "{sub={}}"},
    // A new list has no ".type" until one is written.
    {"mkdir_list", empty, "mkdir @/list:l && ! test -e @/l/.type && echo string > @/l/.type", 0, "", listing, "l\n", "{l=list:string[]}"},
    {"create_value", empty, ": > @/int32:n && cat @/n", 0, "", listing, "n\n", "{n=0}"},
    {"create_and_write", empty, "echo hi > @/string:s", 0, "", listing, "s\n", "{s='hi'}"},
    {"touch_creates_value", empty, "touch @/int32:n && cat @/n", 0, "", listing, "n\n", "{n=0}"},
    {"touch_creates_list_item", with_list, "touch @/l/3", 0, "", listing, "n\nl\n", "{n=5,l=list:int32[1,2,3,0]}"},
    {"touch_creates_element", with_array, "touch @/a/5", 0, "", listing, "a\n", "{a=<1,2,0,0,0,0>}"},
    {"touch_existing_value", with_values, "touch @/x @/z", 0, "", listing, "w\nx\nz\n", "{w=1,x=2,z='s'}"},
    // A file without a type prefix holds text, saved as a string.
    {"touch_without_prefix", empty, "touch @/n", 0, "", listing, "n\n", "{n=''}"},
    {"create_without_prefix", empty, "echo 5 > @/n", 0, "", listing, "n\n", "{n='5'}"},
    {"mkdir_without_prefix", empty, "mkdir @/n", 1, "Invalid argument", listing, "", "{}"},
    {"create_name_taken", with_values, ": > @/string:x", 1, "File exists", listing, "w\nx\nz\n", "{w=1,x=2,z='s'}"},
    {"fill_untyped_list", empty,
     "mkdir @/list:l && (: > @/l/0 || echo refused) && echo int32 > @/l/.type && : > @/l/0 && echo 7 > @/l/1", 0,
     "Operation not permitted", listing, "l\n", "{l=list:int32[0,7]}"},
    {"list_append", with_list, ": > @/l/3 && echo 4 > @/l/3", 0, "", listing, "n\nl\n", "{n=5,l=list:int32[1,2,3,4]}"},
    {"list_gap", with_list, ": > @/l/5", 1, "Operation not permitted", listing, "n\nl\n", "{n=5,l=list:int32[1,2,3]}"},
    {"list_remove_renumbers", with_list, "rm @/l/0 && ls -aU @/l && cat @/l/0", 0, "", listing, "n\nl\n", "{n=5,l=list:int32[2,3]}"},
    // Removing ".type" succeeds and changes nothing: the type goes with its list.
    {"list_type_file_stays", with_list, "rm @/l/.type && cat @/l/.type", 0, "", listing, "n\nl\n", "{n=5,l=list:int32[1,2,3]}"},
    {"array_grows", with_array, ": > @/a/4 && ls -U @/a", 0, "", listing, "a\n", "{a=<1,2,0,0,0>}"},
    {"array_element_not_last", with_array, "rm @/a/0 && cat @/a/1", 0, "", listing, "a\n", "{a=<2>}"},
    {"array_last_element", with_array, "rm @/a/1", 0, "", listing, "a\n", "{a=<1>}"},
    {"array_not_empty", with_array, "rmdir @/a", 1, "Directory not empty", listing, "a\n", "{a=<1,2>}"},
    {"array_removed_whole", with_array, "rm -r @/a", 0, "", listing, "", "{}"},
    {"rmdir_empty", with_dirs, "rmdir @/e @/t", 0, "", listing, "c\n", "{c={x=1}}"},
    {"rmdir_not_empty", with_dirs, "rmdir @/c", 1, "Directory not empty", listing, "e\nc\nt\n", "{e={},c={x=1},t=list:int32[]}"},
    {"rm_recursive", with_dirs, "rm -r @/c", 0, "", listing, "e\nt\n", "{e={},t=list:int32[]}"},
    {"rm_value", with_values, "rm @/x", 0, "", listing, "w\nz\n", "{w=1,z='s'}"},
    {"mv_moves_to_end", with_values, "mv @/x @/y", 0, "", listing, "w\nz\ny\n", "{w=1,z='s',y=2}"},
    {"mv_with_same_type_prefix", with_values, "mv @/z @/string:t", 0, "", listing, "w\nx\nt\n", "{w=1,x=2,t='s'}"},
    {"mv_with_other_type_prefix", with_values, "mv @/z @/int32:t", 1, "", listing, "w\nx\nz\n", "{w=1,x=2,z='s'}"},
    {"mv_replaces_value", with_values, "mv @/w @/x", 0, "", listing, "z\nx\n", "{z='s',x=1}"},
    {"mv_into_list", with_list, "mv @/n @/l/3", 0, "", listing, "l\n", "{l=list:int32[1,2,3,5]}"},
    {"mv_replaces_list_item", with_list, "mv @/n @/l/1", 0, "", listing, "l\n", "{l=list:int32[1,5,3]}"},
    {"mv_list_item_out", with_list, "mv @/l/0 @/first", 0, "", listing, "n\nl\nfirst\n", "{n=5,l=list:int32[2,3],first=1}"},
    {"mv_within_list", with_strings, "mv @/ls/0 @/ls/2", 0, "", listing, "ls\n", "{ls=list:string['b','a','d']}"},
    {"mv_to_list_end", with_strings, "mv @/ls/1 @/ls/4", 0, "", listing, "ls\n", "{ls=list:string['a','c','d','b']}"},
    {"mv_into_list_of_other_type", with_strings, "mkdir @/int32:n; mv @/n @/ls/0", 1, "", listing, "ls\nn\n", "{ls=list:string['a','b','c','d'],n=0}"},
    {"mv_compound_into_compound", with_dirs, "mv @/c @/e/", 0, "", listing, "e\nt\n", "{e={c={x=1}},t=list:int32[]}"},
    {"mv_compound_onto_empty", with_dirs, "mv -T @/c @/e", 0, "", listing, "t\ne\n", "{t=list:int32[],e={x=1}}"},
    {"mv_onto_non_empty", with_dirs, "mv -T @/e @/c", 1, "Directory not empty", listing, "e\nc\nt\n", "{e={},c={x=1},t=list:int32[]}"},
    {"mv_onto_itself_by_prefix", with_values, "mv @/x @/int32:x", 0, "", listing, "w\nx\nz\n", "{w=1,x=2,z='s'}"},
    {"mv_into_own_subtree", with_dirs, "mv @/c @/compound:c/q", 1, "", listing, "e\nc\nt\n", "{e={},c={x=1},t=list:int32[]}"},
};

// The fixture is bound to the case array, and each element becomes one parameterised test.
class ChangeMount : public mt::ShellCases<change_cases> {};

TEST_P(ChangeMount, ShellTools) { mt::run_case(GetParam()); }

// Test instances are named after the case names, so a failure points straight at its row.
INSTANTIATE_TEST_SUITE_P(Tree, ChangeMount, testing::ValuesIn(change_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// touch of existing entries changes nothing: not the content, not the
// attributes, and not the file, which an unchanged mount leaves untouched.
class TouchMount : public mt::MountTest {};

TEST_F(TouchMount, ExistingEntriesStayAsTheyWere)
{
    // The tree has one entry of each kind that touch is aimed at: an int, a string, an array and
    // one of its elements, a list item, the list's .type file and a compound.
    tb::tree_ptr tree(tb::compound("", {tb::i32("n", 42), tb::str("s", "text"), tb::ints("a", {1, 2}),
                                        tb::list("l", TAG_INT, {tb::i32(nullptr, 3)}), tb::compound("c")}));
    // The source bytes are kept so the saved file can be compared with them byte for byte at the
    // end.
    auto bytes = mt::nbt_file(tree.get());
    mt::mounted fs;
    ASSERT_TRUE(fs.start(bytes, {}));
    // Mode, size and modification time of every entry, plus the values, are captured before and
    // after touch to show that none of them moved.
    const std::string look = "stat -c '%n %a %s %Y' @/n @/s @/a @/a/1 @/l/0 @/l/.type @/c && cat @/n @/s @/a/1";
    std::string before = sh(fs, look);
    // The root @ itself is touched too; bash runs the line once @ has been replaced by the mount
    // root.
    proc::result r = mt::tool({"bash", "-c", mt::substitute("touch @/n @/s @/a @/a/1 @/l/0 @/l/.type @/c @", fs.root())});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sh(fs, look), before);
    // At least one listed time must be 0, which is what the times read as on this mount.
    EXPECT_NE(before.find(" 0\n"), std::string::npos) << before; // times stay the Epoch
    // A time given explicitly is accepted just the same.
    EXPECT_EQ(mt::tool({"touch", "-d", "2001-02-03 04:05:06", fs.at("n")}).status, 0);
    // Even after touch -d asks for a time, stat still reports 0.
    EXPECT_EQ(mt::tool({"stat", "-c", "%Y", fs.at("n")}).out, "0\n");
    fs.finish();
    // An unchanged mount must leave the file exactly as it was written.
    EXPECT_EQ(rb::read_file(fs.file()), bytes);
}

// With -r, touch is refused both on an existing value and on a new typed name, and each refusal
// reports Read-only file system.
TEST_F(TouchMount, ReadOnlyMountRefuses)
{
    tb::tree_ptr tree(tb::compound("", {tb::i32("n", 42)}));
    mt::mounted fs;
    ASSERT_TRUE(fs.start(mt::nbt_file(tree.get()), {"-r"}));
    for (const char *p : {"n", "int32:m"}) {
        proc::result r = mt::tool({"touch", fs.at(p)});
        EXPECT_EQ(r.status, 1) << p;
        EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
    }
    fs.finish();
}

// Removing an item renumbers the items after it once the list is listed;
// each then reads whole under its new name, however recently its old name
// was looked at.
class RenumberedMount : public mt::MountTest {};

TEST_F(RenumberedMount, ItemsReadWholeUnderTheirNewNames)
{
    tb::tree_ptr tree(tb::compound("", {tb::list("l", TAG_STRING, {tb::str(nullptr, "a"), tb::str(nullptr, "bb"),
                                                                    tb::str(nullptr, "cccc")})}));
    mt::mounted fs;
    ASSERT_TRUE(fs.start(mt::nbt_file(tree.get()), {}));
    // Reading every item first means each old name has just been looked at before the removal.
    std::string all = "cat @/l/0 @/l/1 @/l/2";
    EXPECT_EQ(sh(fs, all), "a\nbb\ncccc\n");
    EXPECT_EQ(mt::tool({"rm", fs.at("l/0")}).status, 0);
    // Before any listing, names 1 and 2 still read bb and cccc, the items they named before the
    // removal.
    EXPECT_EQ(sh(fs, "cat @/l/1 @/l/2"), "bb\ncccc\n");
    // Listing the list renumbers the remaining items from 0.
    EXPECT_EQ(sh(fs, "ls @/l"), "0\n1\n");
    // After the listing, the new names read the same two items whole.
    EXPECT_EQ(sh(fs, "cat @/l/0 @/l/1"), "bb\ncccc\n");
    // After the removal the list has two items, so index 2 is one past the end and the moved item
    // lands last.
    EXPECT_EQ(mt::tool({"mv", fs.at("l/0"), fs.at("l/2")}).status, 0);
    EXPECT_EQ(sh(fs, "cat @/l/0 @/l/1"), "cccc\nbb\n");
    fs.finish();
}

} // namespace
