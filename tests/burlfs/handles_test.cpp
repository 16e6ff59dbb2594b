// Open handles whose node goes away: every use but release answers -ESTALE
// and changes nothing; handles on moved nodes follow them.
#include <gtest/gtest.h>

#include "chunk_spec.h"
#include "in_process.h"
#include "tree/open_handles.h"
#include "temp_dir.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

// The tree every test installs: n and m are values, c a compound holding string x and list l,
// items a list of two ints, a an int array of three and d an empty compound.
nbt_node *sample_tree()
{
    return tb::compound("", {
        tb::i32("n", 5),
        tb::i32("m", 6),
        tb::compound("c", {tb::str("x", "text"), tb::list("l", TAG_INT, {tb::i32(nullptr, 1)})}),
        tb::list("items", TAG_INT, {tb::i32(nullptr, 10), tb::i32(nullptr, 11)}),
        tb::ints("a", {1, 2, 3}),
        tb::compound("d"),
    });
}

// What a handle gives for every use: all -ESTALE when stale.
struct uses {
    int getattr, read, write, truncate, readdir;
};

// Calls each handle operation once, in this order, with the same path and handle, and returns what
// each gave. On a working handle the write would change the tree. The readdir sink drops every
// name it gets.
uses use(const char *path, handle_id fh)
{
    const auto &ops = ip::ops();
    struct stat st;
    char buf[16];
    auto ignore = [](const char *) {};
    return {ops.fgetattr(path, &st, fh), ops.read(path, buf, sizeof buf, 0, fh), ops.write(path, "1", 1, 0, fh),
            ops.ftruncate(path, 0, fh), ops.readdir(path, entry_sink(ignore), fh)};
}

// Takes the tree text before the uses, so that a use which changed something while still answering
// -ESTALE is caught. Release must still give 0 on a stale handle, since it is the one use that
// frees it.
void expect_stale(const char *path, handle_id fh)
{
    std::string before = tree_text(ip::mounted().file().tree());
    uses u = use(path, fh);
    EXPECT_EQ(u.getattr, -ESTALE) << path;
    EXPECT_EQ(u.read, -ESTALE) << path;
    EXPECT_EQ(u.write, -ESTALE) << path;
    EXPECT_EQ(u.truncate, -ESTALE) << path;
    EXPECT_EQ(u.readdir, -ESTALE) << path;
    EXPECT_EQ(tree_text(ip::mounted().file().tree()), before);
    EXPECT_EQ(ip::ops().release(fh), 0);
}

// change runs a single operation on another path and returns its result, which must be 0. tree is
// the text of the whole tree after that change.
struct stale_case {
    const char *name;
    const char *opened;
    int (*change)();
    const char *tree; // afterwards
};

void PrintTo(const stale_case &c, std::ostream *os) { *os << c.name; }

// Lets the captureless lambdas in the table below reach the operations.
const auto &ops() { return ip::ops(); }

// array_shrunk cuts a to 4 bytes, one int32, so element 1 goes. In array_shrunk_and_grown_again, 0
// then 12 bytes gives <0,0,0>: index 2 exists again, yet the handle stays stale. Its lambda
// returns -1 when the first truncate fails, so the assertion catches it.
const stale_case stale_cases[] = {
    {"value_unlinked", "/n", [] { return ops().unlink("/n"); },
     "{m=6,c={x='text',l=list:int32[1]},items=list:int32[10,11],a=<1,2,3>,d={}}"},
    {"value_replaced_by_rename", "/n", [] { return ops().rename("/m", "/n"); },
     "{n=6,c={x='text',l=list:int32[1]},items=list:int32[10,11],a=<1,2,3>,d={}}"},
    {"inside_removed_compound", "/c/x", [] { return ops().unlink("/c"); },
     "{n=5,m=6,items=list:int32[10,11],a=<1,2,3>,d={}}"},
    {"directory_removed", "/d", [] { return ops().rmdir("/d"); },
     "{n=5,m=6,c={x='text',l=list:int32[1]},items=list:int32[10,11],a=<1,2,3>}"},
    {"type_file_of_removed_list", "/c/l/.type", [] { return ops().unlink("/c/l"); },
     "{n=5,m=6,c={x='text'},items=list:int32[10,11],a=<1,2,3>,d={}}"},
    {"list_item_replaced", "/items/1", [] { return ops().rename("/items/0", "/items/1"); },
     "{n=5,m=6,c={x='text',l=list:int32[1]},items=list:int32[10],a=<1,2,3>,d={}}"},
    {"list_item_replaced_from_outside", "/items/0", [] { return ops().rename("/n", "/items/0"); },
     "{m=6,c={x='text',l=list:int32[1]},items=list:int32[5,11],a=<1,2,3>,d={}}"},
    {"last_element_removed", "/a/2", [] { return ops().unlink("/a/2"); },
     "{n=5,m=6,c={x='text',l=list:int32[1]},items=list:int32[10,11],a=<1,2>,d={}}"},
    {"array_shrunk", "/a/1", [] { return ops().truncate("/a", 4); },
     "{n=5,m=6,c={x='text',l=list:int32[1]},items=list:int32[10,11],a=<1>,d={}}"},
    {"array_shrunk_and_grown_again", "/a/2", []() -> int { return ops().truncate("/a", 0) ? -1 : ops().truncate("/a", 12); },
     "{n=5,m=6,c={x='text',l=list:int32[1]},items=list:int32[10,11],a=<0,0,0>,d={}}"},
    {"elements_of_removed_array", "/a/0", [] { return ops().unlink("/a"); },
     "{n=5,m=6,c={x='text',l=list:int32[1]},items=list:int32[10,11],d={}}"},
};

class Stale : public testing::TestWithParam<stale_case> {};

TEST_P(Stale, EveryUseAnswersEstale)
{
    const auto &c = GetParam();
    ip::installed_tree t(sample_tree());
    handle_id fh = 0;
    // 0 in fh before open, so a failing open leaves no stray value.
    ASSERT_EQ(ops().open(c.opened, O_RDWR, fh), 0);
    ASSERT_EQ(c.change(), 0);
    EXPECT_EQ(tree_text(ip::mounted().file().tree()), c.tree);
    expect_stale(c.opened, fh);
    // After release, no handle may stay held, stale ones included.
    EXPECT_EQ(held_handle_count(ip::mounted().handles), 0u);
}

INSTANTIATE_TEST_SUITE_P(Handles, Stale, testing::ValuesIn(stale_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Stale, DirectoryHandleOfRemovedCompound)
{
    ip::installed_tree t(sample_tree());
    handle_id fh = 0;
    // Opened read-only, yet expect_stale still checks the write and truncate answers: all five
    // must be -ESTALE.
    ASSERT_EQ(ops().open("/c", O_RDONLY, fh), 0);
    ASSERT_EQ(ops().unlink("/c"), 0);
    expect_stale("/c", fh);
}

// The handle follows its node through two renames. The operations get a null path, so they can
// work only from the handle.
TEST(Follow, MovedNodeKeepsWorking)
{
    ip::installed_tree t(sample_tree());
    handle_id fh = 0;
    ASSERT_EQ(ops().open("/n", O_RDWR, fh), 0);
    ASSERT_EQ(ops().rename("/n", "/c/moved"), 0);
    // Writing "8" over the value 5 makes it 8; reading it back gives "8\n", two bytes.
    EXPECT_EQ(ops().write(nullptr, "8", 1, 0, fh), 1);
    // Renamed to index 2 of items, the node becomes its third element: [10,11,8].
    ASSERT_EQ(ops().rename("/c/moved", "/items/2"), 0);
    char buf[8] = {};
    EXPECT_EQ(ops().read(nullptr, buf, sizeof buf, 0, fh), 2);
    EXPECT_STREQ(buf, "8\n");
    ops().release(fh);
    EXPECT_EQ(tree_text(nbt_find_by_name(ip::mounted().file().tree(), "items")), "list:int32[10,11,8]");
}

// Chunk 3 holds c with x=3 and chunk 7 starts empty. Moving c from chunk 3 to 7 leaves the handle
// on x pointing into chunk 7.
TEST(Follow, HandleMovedToAnotherChunkMarksThatChunk)
{
    tmp::dir dir;
    tb::tree_ptr three(tb::compound("", {tb::compound("c", {tb::i32("x", 3)})}));
    tb::tree_ptr seven(tb::compound("", {}));
    rb::write_file(dir / "r.mca", rb::build({chunk_spec(3, 2, 1, rb::compressed(three.get())),
                                             chunk_spec(7, 3, 1, rb::compressed(seven.get()))}));
    ip::installed_region r(dir / "r.mca");
    ASSERT_TRUE(r.ok());
    handle_id fh = 0;
    ASSERT_EQ(ops().open("/3/c/x", O_RDWR, fh), 0);
    ASSERT_EQ(ops().rename("/3/c", "/7/c"), 0);
    // Both flags cleared, so only the write through the handle can set one; whatever the rename
    // marked does not count.
    ip::mounted().file().chunks[3].modified = ip::mounted().file().chunks[7].modified = 0;
    EXPECT_EQ(ops().write(nullptr, "4", 1, 0, fh), 1);
    ops().release(fh);
    // The change lies in chunk 7 now, so chunk 7 must be saved.
    EXPECT_EQ(ip::mounted().file().chunks[7].modified, 1);
    EXPECT_EQ(ip::mounted().file().chunks[3].modified, 0);
}

// Truncating a to 40 bytes makes ten int32 elements, the new ones zero. The handle on element 1
// stays valid, so writing 9 gives <1,9,3,0,0,0,0,0,0,0>.
TEST(Follow, ElementOfGrownArrayStaysValid)
{
    ip::installed_tree t(sample_tree());
    handle_id fh = 0;
    ASSERT_EQ(ops().open("/a/1", O_RDWR, fh), 0);
    ASSERT_EQ(ops().truncate("/a", 40), 0);
    EXPECT_EQ(ops().write(nullptr, "9", 1, 0, fh), 1);
    ops().release(fh);
    EXPECT_EQ(tree_text(nbt_find_by_name(ip::mounted().file().tree(), "a")), "<1,9,3,0,0,0,0,0,0,0>");
}

} // namespace
