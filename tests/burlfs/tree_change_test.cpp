// Creating, removing and renaming in-process: every case of the failure
// tables, the positional renumbering of lists, replacement of targets, and
// the one-node-two-names and own-subtree decisions.
#include <gtest/gtest.h>

#include "chunk_spec.h"
#include "in_process.h"
#include "temp_dir.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

// Builds a fresh tree on each call, so every test can install its own copy and change it freely.
// The children appear in the same order as the text constants below. `u` is a list whose element
// type is `TAG_END`, which the text shows as `list:invalid`. `e` is the only empty compound and
// `full` the only one-child compound, which the rename-onto cases rely on.
nbt_node *sample_tree()
{
    return tb::compound("", {
        tb::i32("n", 5),
        tb::compound("c", {tb::i32("w", 1), tb::str("x", "s"), tb::i32("z", 2)}),
        tb::compound("e"),
        tb::list("l", TAG_INT, {tb::i32(nullptr, 1), tb::i32(nullptr, 2), tb::i32(nullptr, 3)}),
        tb::list("u", TAG_END),
        tb::ints("a", {1, 2}),
        tb::str("s", "str"),
        tb::list("ls", TAG_STRING, {tb::str(nullptr, "a"), tb::str(nullptr, "b"), tb::str(nullptr, "c"),
                                    tb::str(nullptr, "d")}),
        tb::compound("full", {tb::i32("k", 1)}),
    });
}

// The sample tree's text, with one part replaced.
const std::string N = "n=5", C = "c={w=1,x='s',z=2}", E = "e={}", L = "l=list:int32[1,2,3]", U = "u=list:invalid[]",
                  A = "a=<1,2>", S = "s='str'", LS = "ls=list:string['a','b','c','d']", FULL = "full={k=1}";

// Joins the parts with commas inside braces and drops empty parts. For example, `tree_of({N,
// "c2={}"})` gives `"{n=5,c2={}}"`.
std::string tree_of(std::initializer_list<std::string> parts)
{
    std::string s = "{";
    for (const auto &p : parts) {
        if (p.empty())
            continue;
        // A size of 1 means only the opening brace is there yet, so the first part gets no comma
        // before it.
        s += (s.size() > 1 ? "," : "") + p;
    }
    return s + "}";
}

// The text of `sample_tree` untouched; every failing case must leave the tree equal to this.
const std::string unchanged = tree_of({N, C, E, L, U, A, S, LS, FULL});

enum class op { mkdir, create, unlink, rmdir, rename };

// One row of the table. `result` is 0 or a negated errno. `tree` is the expected tree text
// afterwards. `marked` is the expected `tree_modified`; it is false on every failure and also on
// the successes that change nothing, such as creating or removing `.type` and renaming a node onto
// itself.
struct change_case {
    const char *name;
    op what;
    const char *path;
    const char *to; // rename only
    int result;
    std::string tree; // afterwards
    bool marked;
};

// Lets gtest print a row by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const change_case &c, std::ostream *os) { *os << c.name; }

// Worked examples of the renumbering the rows expect. With `ls` as `[a,b,c,d]`, moving `/ls/0` to
// `/ls/2` puts `a` in `c`'s place and then closes the gap, giving `[b,a,d]`. Moving it to `/ls/4`,
// the count, appends it, giving `[b,c,d,a]`. `/l/0x3` is read as position 3, the count of `l`, so
// it appends. `/a/5` on the two-element array grows it with zeros to six elements. A rename inside
// a compound puts the node last, but a top-level rename keeps its place.
const change_case change_cases[] = {
    {"mkdir_compound", op::mkdir, "/compound:c2", "", 0, tree_of({N, C, E, L, U, A, S, LS, FULL, "c2={}"}), true},
    {"mkdir_makes_a_value", op::mkdir, "/int8:v", "", 0, tree_of({N, C, E, L, U, A, S, LS, FULL, "v=0"}), true},
    {"create_value", op::create, "/int32:m", "", 0, tree_of({N, C, E, L, U, A, S, LS, FULL, "m=0"}), true},
    {"create_string", op::create, "/string:t", "", 0, tree_of({N, C, E, L, U, A, S, LS, FULL, "t=''"}), true},
    {"create_list_untyped", op::create, "/list:nl", "", 0, tree_of({N, C, E, L, U, A, S, LS, FULL, "nl=list:invalid[]"}), true},
    {"create_name_with_colon", op::create, "/string:a:b", "", 0, tree_of({N, C, E, L, U, A, S, LS, FULL, "a:b=''"}), true},
    {"create_in_compound", op::create, "/c/int64:y", "", 0, tree_of({N, "c={w=1,x='s',z=2,y=0}", E, L, U, A, S, LS, FULL}), true},
    // A file without a type prefix holds text: a string.
    {"create_without_prefix", op::create, "/m", "", 0, tree_of({N, C, E, L, U, A, S, LS, FULL, "m=''"}), true},
    {"create_unknown_prefix", op::create, "/foo:m", "", 0, tree_of({N, C, E, L, U, A, S, LS, FULL, "foo:m=''"}), true},
    {"mkdir_without_prefix", op::mkdir, "/m", "", -EINVAL, unchanged, false},
    {"create_escaped_name", op::create, "/c/string:a%2Fb", "", 0, tree_of({N, "c={w=1,x='s',z=2,a/b=''}", E, L, U, A, S, LS, FULL}), true},
    {"create_cut_name", op::create, "/string:a%#0123456789abcdef", "", -ENAMETOOLONG, unchanged, false},
    {"create_escaped_name_taken", op::create, "/c/int32:%78", "", 0, tree_of({N, "c={w=1,x='s',z=2,%78=0}", E, L, U, A, S, LS, FULL}), true},
    {"create_empty_name", op::create, "/int32:", "", -EINVAL, unchanged, false},
    {"create_name_taken_by_other_type", op::create, "/string:n", "", -EEXIST, unchanged, false},
    {"create_in_untyped_list", op::create, "/u/0", "", -EPERM, unchanged, false},
    // The ".type" of an untyped list is made by creating it, as a file only.
    {"create_type_file_of_untyped_list", op::create, "/u/.type", "", 0, unchanged, false},
    {"mkdir_type_file_of_untyped_list", op::mkdir, "/u/.type", "", -EINVAL, unchanged, false},
    {"create_list_append", op::create, "/l/3", "", 0, tree_of({N, C, E, "l=list:int32[1,2,3,0]", U, A, S, LS, FULL}), true},
    {"create_list_append_hexadecimal", op::mkdir, "/l/0x3", "", 0, tree_of({N, C, E, "l=list:int32[1,2,3,0]", U, A, S, LS, FULL}), true},
    {"create_list_gap", op::create, "/l/4", "", -EPERM, unchanged, false},
    {"create_list_position_taken", op::create, "/l/2", "", -EPERM, unchanged, false},
    {"create_list_not_a_number", op::create, "/l/x", "", -EINVAL, unchanged, false},
    {"create_array_grows", op::create, "/a/5", "", 0, tree_of({N, C, E, L, U, "a=<1,2,0,0,0,0>", S, LS, FULL}), true},
    {"create_array_next", op::mkdir, "/a/2", "", 0, tree_of({N, C, E, L, U, "a=<1,2,0>", S, LS, FULL}), true},
    {"create_array_existing", op::create, "/a/1", "", -EEXIST, unchanged, false},
    {"create_array_negative", op::create, "/a/-1", "", -EEXIST, unchanged, false},
    {"create_array_not_a_number", op::create, "/a/x", "", -EINVAL, unchanged, false},
    {"create_below_value", op::create, "/n/x", "", -ENOTDIR, unchanged, false},
    {"create_below_type_file", op::create, "/l/.type/x", "", -ENOTDIR, unchanged, false},
    {"create_below_missing", op::mkdir, "/nope/x", "", -ENOENT, unchanged, false},
    {"unlink_value", op::unlink, "/s", "", 0, tree_of({N, C, E, L, U, A, LS, FULL}), true},
    {"unlink_prefixed", op::unlink, "/int32:n", "", 0, tree_of({C, E, L, U, A, S, LS, FULL}), true},
    {"unlink_wrong_prefix", op::unlink, "/int8:n", "", -ENOENT, unchanged, false},
    {"unlink_list_item_renumbers", op::unlink, "/l/0", "", 0, tree_of({N, C, E, "l=list:int32[2,3]", U, A, S, LS, FULL}), true},
    {"unlink_compound_with_children", op::unlink, "/c", "", 0, tree_of({N, E, L, U, A, S, LS, FULL}), true},
    {"unlink_last_element", op::unlink, "/a/1", "", 0, tree_of({N, C, E, L, U, "a=<1>", S, LS, FULL}), true},
    {"unlink_element_not_last", op::unlink, "/a/0", "", 0, tree_of({N, C, E, L, U, "a=<2>", S, LS, FULL}), true},
    {"unlink_element_beyond", op::unlink, "/a/5", "", -ENOENT, unchanged, false},
    // The element type goes with its list: removing ".type" changes nothing.
    {"unlink_type_file", op::unlink, "/l/.type", "", 0, unchanged, false},
    {"rmdir_type_file", op::rmdir, "/l/.type", "", -ENOTDIR, unchanged, false},
    {"unlink_type_file_of_untyped_list", op::unlink, "/u/.type", "", -ENOENT, unchanged, false},
    {"unlink_root", op::unlink, "/", "", -EINVAL, unchanged, false},
    {"unlink_below_value", op::unlink, "/n/x", "", -ENOTDIR, unchanged, false},
    {"unlink_below_missing", op::unlink, "/nope/x", "", -ENOENT, unchanged, false},
    {"unlink_missing", op::unlink, "/nope", "", -ENOENT, unchanged, false},
    {"rmdir_empty_compound", op::rmdir, "/e", "", 0, tree_of({N, C, L, U, A, S, LS, FULL}), true},
    {"rmdir_empty_list", op::rmdir, "/u", "", 0, tree_of({N, C, E, L, A, S, LS, FULL}), true},
    {"rmdir_not_empty", op::rmdir, "/c", "", -ENOTEMPTY, unchanged, false},
    {"rmdir_array", op::rmdir, "/a", "", -ENOTEMPTY, unchanged, false},
    {"rmdir_value", op::rmdir, "/n", "", -ENOTDIR, unchanged, false},
    {"rmdir_element", op::rmdir, "/a/1", "", -ENOTDIR, unchanged, false},
    {"rename_in_compound_moves_to_end", op::rename, "/c/x", "/c/y", 0, tree_of({N, "c={w=1,z=2,y='s'}", E, L, U, A, S, LS, FULL}), true},
    {"rename_top_level_keeps_place", op::rename, "/n", "/m", 0, tree_of({"m=5", C, E, L, U, A, S, LS, FULL}), true},
    {"rename_prefix_of_other_type", op::rename, "/c/x", "/c/int32:y", -EINVAL, unchanged, false},
    {"rename_prefix_of_same_type", op::rename, "/c/x", "/c/string:y", 0, tree_of({N, "c={w=1,z=2,y='s'}", E, L, U, A, S, LS, FULL}), true},
    {"rename_into_list_appends", op::rename, "/n", "/l/3", 0, tree_of({C, E, "l=list:int32[1,2,3,5]", U, A, S, LS, FULL}), true},
    {"rename_into_list_replaces", op::rename, "/n", "/l/0", 0, tree_of({C, E, "l=list:int32[5,2,3]", U, A, S, LS, FULL}), true},
    {"rename_into_list_of_other_type", op::rename, "/n", "/ls/0", -EINVAL, unchanged, false},
    {"rename_into_untyped_list", op::rename, "/n", "/u/0", -EINVAL, unchanged, false},
    {"rename_list_item_replaces_later_item", op::rename, "/ls/0", "/ls/2", 0, tree_of({N, C, E, L, U, A, S, "ls=list:string['b','a','d']", FULL}), true},
    {"rename_list_item_to_the_end", op::rename, "/ls/0", "/ls/4", 0, tree_of({N, C, E, L, U, A, S, "ls=list:string['b','c','d','a']", FULL}), true},
    {"rename_list_item_into_compound", op::rename, "/ls/0", "/c/first", 0, tree_of({N, "c={w=1,x='s',z=2,first='a'}", E, L, U, A, S, "ls=list:string['b','c','d']", FULL}), true},
    {"rename_beyond_count", op::rename, "/n", "/l/5", -EINVAL, unchanged, false},
    {"rename_position_not_a_number", op::rename, "/n", "/l/x", -EINVAL, unchanged, false},
    {"rename_prefix_into_list", op::rename, "/n", "/l/int32:0", -ENOENT, unchanged, false},
    // Text before the colon that names no type is part of the name.
    {"rename_name_with_colon", op::rename, "/n", "/c/foo:y", 0, tree_of({"c={w=1,x='s',z=2,foo:y=5}", E, L, U, A, S, LS, FULL}), true},
    {"rename_value_onto_compound", op::rename, "/n", "/e", -EISDIR, unchanged, false},
    {"rename_compound_onto_value", op::rename, "/e", "/n", -ENOTDIR, unchanged, false},
    {"rename_array_onto_value", op::rename, "/a", "/n", -ENOTDIR, unchanged, false},
    {"rename_compound_onto_empty_compound", op::rename, "/full", "/e", 0, tree_of({N, C, L, U, A, S, LS, "e={k=1}"}), true},
    {"rename_onto_non_empty_compound", op::rename, "/e", "/full", -ENOTEMPTY, unchanged, false},
    {"rename_value_onto_value", op::rename, "/s", "/n", 0, tree_of({C, E, L, U, A, "n='str'", LS, FULL}), true},
    {"rename_replacing_in_other_compound", op::rename, "/c/z", "/full/k", 0, tree_of({N, "c={w=1,x='s'}", E, L, U, A, S, LS, "full={k=2}"}), true},
    {"rename_onto_itself_by_prefix", op::rename, "/c/x", "/c/string:x", 0, unchanged, false},
    {"rename_onto_itself_by_index", op::rename, "/l/1", "/l/01", 0, unchanged, false},
    {"rename_non_empty_onto_itself", op::rename, "/c", "/compound:c", 0, unchanged, false},
    {"rename_into_own_subtree", op::rename, "/c", "/compound:c/q", -EINVAL, unchanged, false},
    {"rename_type_file", op::rename, "/l/.type", "/t", -EPERM, unchanged, false},
    {"rename_out_of_array", op::rename, "/a/0", "/x", -EPERM, unchanged, false},
    {"rename_into_array", op::rename, "/n", "/a/2", -EPERM, unchanged, false},
    {"rename_root", op::rename, "/", "/x", -EINVAL, unchanged, false},
    {"rename_onto_root", op::rename, "/n", "/", -EINVAL, unchanged, false},
    {"rename_missing", op::rename, "/nope", "/x", -ENOENT, unchanged, false},
    {"rename_below_value", op::rename, "/n/x", "/y", -ENOTDIR, unchanged, false},
    {"rename_to_below_value", op::rename, "/s", "/n/y", -ENOTDIR, unchanged, false},
};

// Runs the row's single operation against the installed mount and returns its status unchanged.
// The mode arguments are fixed, since no row checks permissions.
int apply(const change_case &c)
{
    const auto &ops = ip::ops();
    handle_id fh = 0;
    int result = 0;
    switch (c.what) {
    case op::mkdir: return ops.mkdir(c.path, 0755);
    case op::create:
        result = ops.create(c.path, 0644, fh);
        // A successful create also opens a handle. It is released at once so that no open handle
        // outlives the case; `fh` starts at 0 and is released only after success.
        if (result == 0)
            ops.release(fh);
        return result;
    case op::unlink: return ops.unlink(c.path);
    case op::rmdir: return ops.rmdir(c.path);
    case op::rename: return ops.rename(c.path, c.to);
    }
    // Reached only if `what` holds a value outside the enum; `result` is still 0 then.
    return result;
}

// Parameterised over `change_cases`. The fixture holds no state, because each test installs its
// own tree.
class Change : public testing::TestWithParam<change_case> {};

TEST_P(Change, ResultAndTree)
{
    const auto &c = GetParam();
    // `t` keeps the sample tree installed as the mounted file's tree for the rest of the test.
    ip::installed_tree t(sample_tree());
    // Checked first, so that a mismatch between the tree builder and the text constants fails here
    // and is not blamed on the operation.
    ASSERT_EQ(tree_text(ip::mounted().file().tree()), unchanged);
    EXPECT_EQ(apply(c), c.result);
    EXPECT_EQ(tree_text(ip::mounted().file().tree()), c.tree);
    // The expected flag is a `bool`, while `tree_modified` is compared as 0 or 1.
    EXPECT_EQ(ip::mounted().file().tree_modified, c.marked);
}

// On a read-only mount the same operations are refused; where a check comes
// before the read-only one, it decides.
TEST_P(Change, ReadOnly)
{
    const auto &c = GetParam();
    mount_settings s;
    s.read_only = 1;
    ip::installed_tree t(sample_tree(), s);
    // The tree must stay unchanged whatever the outcome, including for rows that succeed on a
    // writable mount.
    int result = apply(c);
    EXPECT_EQ(tree_text(ip::mounted().file().tree()), unchanged);
    // Creating always meets the read-only check first, so a row's own error never wins here.
    if (c.what == op::mkdir || c.what == op::create) {
        EXPECT_EQ(result, -EROFS);
    } else {
        // Other operations may fail with their own error when that check comes first. A row that
        // succeeds normally, even a no-op such as renaming onto itself, must still answer
        // `-EROFS`.
        EXPECT_TRUE(result == -EROFS || (result == c.result && result != 0)) << result;
    }
}

// Names each instance after its row, so the names in the table must stay unique and made only of
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Tree, Change, testing::ValuesIn(change_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Change, CreateHandsBackAHandle)
{
    ip::installed_tree t(sample_tree());
    handle_id fh = 0;
    // Position 3 of a two-element array grows it to four elements, so the handle that create
    // returns is already for an existing element.
    ASSERT_EQ(ip::ops().create("/a/3", 0644, fh), 0);
    EXPECT_EQ(ip::ops().write("/a/3", "9", 1, 0, fh), 1);
    struct stat st;
    // A size of 2 is the written digit plus the line end that a value's text carries, as `"3\n"`
    // is read back in `MoveBetweenChunksMarksBoth`.
    EXPECT_EQ(ip::ops().fgetattr("/a/3", &st, fh), 0);
    EXPECT_EQ(st.st_size, 2);
    ip::ops().release(fh);
    // The write went through the handle into the last element: `<1,2,0>` plus the new `9`.
    EXPECT_EQ(tree_text(nbt_find_by_name(ip::mounted().file().tree(), "a")), "<1,2,0,9>");
}

TEST(Change, SetTypeThenFillList)
{
    ip::installed_tree t(tb::compound("", {}));
    const auto &ops = ip::ops();
    // A `list:` prefix makes the list with no element type, so it takes no items yet.
    ASSERT_EQ(ops.mkdir("/list:l", 0755), 0);
    EXPECT_EQ(ops.mkdir("/l/0", 0755), -EPERM);
    // An untyped list has no ".type" until it is made.
    handle_id fh = 0;
    EXPECT_EQ(ops.open("/l/.type", O_WRONLY, fh), -ENOENT);
    // The listing of the untyped list is empty; it does not even show `.type`.
    EXPECT_EQ(ip::list("/l").names, std::vector<std::string>{});
    ASSERT_EQ(ops.create("/l/.type", 0644, fh), 0);
    // Writing a type name with a line end into `.type` sets the element type, and from then on
    // items can be made.
    EXPECT_EQ(ops.write("/l/.type", "int32\n", 6, 0, fh), 6);
    ops.release(fh);
    // Positions 0 and then 1 are each the current count, so both append a zero.
    EXPECT_EQ(ops.mkdir("/l/0", 0755), 0);
    EXPECT_EQ(ops.mkdir("/l/1", 0755), 0);
    // Position 3 would leave a gap after the two items, so it is refused.
    EXPECT_EQ(ops.mkdir("/l/3", 0755), -EPERM);
    EXPECT_EQ(tree_text(ip::mounted().file().tree()), "{l=list:int32[0,0]}");
    // `.type` is listed first, then the positions in order.
    EXPECT_EQ(ip::list("/l").names, (std::vector<std::string>{".type", "0", "1"}));
}

TEST(Change, RootListRenamedToItsEnd)
{
    // Both paths lie in the root record: the item keeps its place, and the
    // tree still counts as changed.
    ip::installed_tree t(tb::list("", TAG_INT, {tb::i32(nullptr, 1), tb::i32(nullptr, 2)}));
    EXPECT_EQ(ip::ops().rename("/0", "/2"), 0);
    EXPECT_EQ(tree_text(ip::mounted().file().tree()), "list:int32[1,2]");
    EXPECT_EQ(ip::mounted().file().tree_modified, 1);
    // Position 2 is still the count after the rename, so it appends; the list really kept two
    // items.
    EXPECT_EQ(ip::ops().mkdir("/2", 0755), 0);
    EXPECT_EQ(tree_text(ip::mounted().file().tree()), "list:int32[1,2,0]");
}

TEST(Change, ListWithUnnamableElementTypeTakesNoItems)
{
    // A file may give an empty list any element type byte; a node of such a
    // type could never be written back.
    ip::installed_tree t(tb::compound("", {tb::list("odd", 13)}));
    // Refused with `-EPERM`, as for an untyped list.
    EXPECT_EQ(ip::ops().mkdir("/odd/0", 0755), -EPERM);
}

// Mounts a region file with two chunks at slots 3 and 7. Slot 3 holds `x=3` and an empty compound
// `sub`; slot 7 holds `y=7`. The last `chunk_spec` argument reappears as chunk 3's timestamp of
// 30, which `TimesAreAcceptedWithoutMarks` checks.
class RegionChange : public testing::Test {
protected:
    tmp::dir dir;
    std::unique_ptr<ip::installed_region> region;

    void SetUp() override
    {
        tb::tree_ptr three(tb::compound("", {tb::i32("x", 3), tb::compound("sub")}));
        tb::tree_ptr seven(tb::compound("", {tb::i32("y", 7)}));
        rb::write_file(dir / "r.mca", rb::build({chunk_spec(3, 2, 1, rb::compressed(three.get()), 2, 30),
                                                 chunk_spec(7, 3, 1, rb::compressed(seven.get()), 2, 70)}));
        region = std::make_unique<ip::installed_region>(dir / "r.mca");
        // Stops the test with the mount's own messages if the built file did not load.
        ASSERT_TRUE(region->ok()) << region->messages();
    }
};

TEST_F(RegionChange, MoveBetweenChunksMarksBoth)
{
    const auto &ops = ip::ops();
    // Moving a node from one chunk's tree into another's, where it goes last in the receiving
    // compound.
    EXPECT_EQ(ops.rename("/3/x", "/7/x"), 0);
    EXPECT_EQ(ip::read_whole("/7/x").bytes, "3\n");
    EXPECT_EQ(tree_text(ip::mounted().file().chunks[3].tree), "{sub={}}");
    EXPECT_EQ(tree_text(ip::mounted().file().chunks[7].tree), "{y=7,x=3}");
    EXPECT_EQ(ip::mounted().file().chunks[3].modified, 1);
    EXPECT_EQ(ip::mounted().file().chunks[7].modified, 1);
    // A region mount tracks changes per chunk, so the file-wide flag stays clear even though both
    // chunks changed.
    EXPECT_EQ(ip::mounted().file().tree_modified, 0);
}

TEST_F(RegionChange, NothingDirectlyUnderTheRoot)
{
    const auto &ops = ip::ops();
    handle_id fh = 0;
    // Chunks directly under the root cannot be renamed, nor can a node be moved out of a chunk to
    // the root. A path of the `3,0` form cannot be the source of a rename either.
    EXPECT_EQ(ops.rename("/3", "/4"), -EPERM);
    EXPECT_EQ(ops.rename("/3/x", "/4"), -EPERM);
    EXPECT_EQ(ops.rename("/3,0", "/3/l"), -EPERM);
    // A chunk answers `-EISDIR` to `unlink`, and `-ENOTEMPTY` to `rmdir` while it still holds
    // nodes.
    EXPECT_EQ(ops.unlink("/3"), -EISDIR);
    EXPECT_EQ(ops.rmdir("/3"), -ENOTEMPTY);
    EXPECT_EQ(ops.unlink("/5,0"), -EPERM);
    EXPECT_EQ(ops.rmdir("/3,0"), -EPERM);
    EXPECT_EQ(ops.rmdir("/4"), -ENOENT);
    // Nothing can be created at the root, with or without a type prefix.
    EXPECT_EQ(ops.mkdir("/compound:q", 0755), -EINVAL);
    EXPECT_EQ(ops.create("/4", 0644, fh), -EINVAL);
    // None of these refusals marks either chunk.
    EXPECT_EQ(ip::mounted().file().chunks[3].modified + ip::mounted().file().chunks[7].modified, 0);
}

// An emptied chunk is removed by rmdir: gone from the root at once, its
// open handles stale, its slot emptied by the next save.
TEST_F(RegionChange, EmptiedChunkIsRemovedByRmdir)
{
    const auto &ops = ip::ops();
    handle_id dir = 0;
    // The handle is opened before the chunk is emptied and removed, so it can be checked
    // afterwards. This local `dir` hides the fixture's member of the same name.
    ASSERT_EQ(ops.open("/7", O_RDONLY, dir), 0);
    EXPECT_EQ(ops.unlink("/7/y"), 0);
    EXPECT_EQ(ops.rmdir("/7"), 0);
    EXPECT_EQ(ip::mounted().file().chunks[7].removed, 1);
    // Removal drops the chunk's tree at once, not at the next save.
    EXPECT_EQ(ip::mounted().file().chunks[7].tree, nullptr);
    EXPECT_EQ(ip::list("/").names, std::vector<std::string>{"3"});
    EXPECT_EQ(ip::read_whole("/7/y").result, -ENOENT);
    // A second `rmdir` finds nothing, because the chunk is already gone from the root.
    EXPECT_EQ(ops.rmdir("/7"), -ENOENT);
    struct stat st {};
    // The handle opened earlier now answers `-ESTALE` instead of reaching the freed tree.
    EXPECT_EQ(ops.fgetattr("/7", &st, dir), -ESTALE);
    ops.release(dir);
    // Only the removed chunk is flagged.
    EXPECT_EQ(ip::mounted().file().chunks[3].removed, 0);
}

TEST_F(RegionChange, TimesAreAcceptedWithoutMarks)
{
    // Setting times is accepted on the root, a chunk, a value and a path of the `7,0` form, and
    // returns 0.
    for (const char *p : {"/", "/3", "/3/x", "/7,0"})
        EXPECT_EQ(ip::ops().utimens(p), 0) << p;
    // An unknown chunk still answers `-ENOENT`.
    EXPECT_EQ(ip::ops().utimens("/4"), -ENOENT);
    EXPECT_EQ(ip::mounted().file().chunks[3].modified + ip::mounted().file().chunks[7].modified, 0);
    // The chunk's stored timestamp stays the value it was built with.
    EXPECT_EQ(ip::mounted().file().chunks[3].timestamp, 30);
}

TEST_F(RegionChange, CreatingAndRemovingMarkTheirChunk)
{
    const auto &ops = ip::ops();
    EXPECT_EQ(ops.mkdir("/3/sub/int8:b", 0755), 0);
    // Only the chunk that holds the new node is marked.
    EXPECT_EQ(ip::mounted().file().chunks[3].modified, 1);
    EXPECT_EQ(ip::mounted().file().chunks[7].modified, 0);
    EXPECT_EQ(ops.unlink("/7/y"), 0);
    EXPECT_EQ(ip::mounted().file().chunks[7].modified, 1);
    // The new node goes last in `sub`, and chunk 3 is otherwise unchanged.
    EXPECT_EQ(tree_text(ip::mounted().file().chunks[3].tree), "{x=3,sub={b=0}}");
}

} // namespace
