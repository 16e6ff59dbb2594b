// Changes refused when they are made because the save could not write them,
// and the modes the kernel enforces for other users; the save then succeeds.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "chunk_spec.h"
#include "mount_test_support.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

// The path of the deepest compound of tb::nested(depth) (depth even): its
// lists are named l and hold their compound as item 0.
std::string deepest_of_nested(unsigned depth)
{
    std::string path;
    for (unsigned level = 1; level <= depth; level++)
        path += level % 2 ? "l/" : "0/";
    path.pop_back();
    return path;
}

// How deep the deepest list or compound of tree lies below it.
unsigned nesting(const nbt_node *tree)
{
    unsigned deepest = 0;
    if (tree->type == TAG_LIST || tree->type == TAG_COMPOUND) {
        const list_head *head = &tree->payload.tag_list->entry;
        for (const list_head *p = head->next; p != head; p = p->next) {
            const nbt_node *child = list_cell(const_cast<list_head *>(p))->data;
            if (child->type == TAG_LIST || child->type == TAG_COMPOUND)
                deepest = std::max(deepest, nesting(child) + 1);
        }
    }
    return deepest;
}

struct nesting_case {
    const char *name;
    std::string command; // "@" is the mount root, "D" the compound at depth 510
    int status;
    unsigned saved; // nesting of the saved tree
};

void PrintTo(const nesting_case &c, std::ostream *os) { *os << c.name; }

const char *const too_deep = "Too many links";

const nesting_case nesting_cases[] = {
    {"compounds_up_to_the_limit", "mkdir D/compound:a D/a/compound:b", 0, 512},
    {"compound_beyond", "mkdir D/compound:a D/a/compound:b && mkdir D/a/b/compound:c", 1, 512},
    {"list_beyond", "mkdir D/compound:a D/a/compound:b && mkdir D/a/b/list:c", 1, 512},
    {"created_list_beyond", "mkdir D/compound:a D/a/compound:b && : > D/a/b/list:c", 1, 512},
    {"value_below_the_deepest", "mkdir D/compound:a D/a/compound:b && : > D/a/b/int32:v", 0, 512},
    {"list_item_beyond", "mkdir D/compound:a D/a/list:l && echo compound > D/a/l/.type && mkdir D/a/l/0", 1, 512},
    {"moved_subtree_beyond", "mkdir @/compound:x @/x/compound:y D/compound:a && mv @/x D/a/compound:x", 1, 511},
    {"moved_subtree_to_the_limit", "mkdir @/compound:x @/x/compound:y && mv @/x D/compound:x", 0, 512},
    {"moved_into_list_beyond",
     "mkdir @/compound:x @/x/compound:y D/compound:a D/a/list:l && echo compound > D/a/l/.type && mv @/x D/a/l/0", 1, 512},
};

class Nesting : public mt::MountTestWith<nesting_case> {};

// Lists and compounds nest at most NBT_MAX_DEPTH below the root: deeper
// ones are refused with EMLINK when they are made, and what was made is
// saved.
TEST_P(Nesting, RefusedWhenMade)
{
    const auto &c = GetParam();
    tb::tree_ptr tree(tb::nested(510));
    mt::mounted fs;
    ASSERT_TRUE(fs.start(mt::nbt_file(tree.get()), {}));
    std::string command = c.command;
    for (size_t at; (at = command.find('D')) != std::string::npos;)
        command.replace(at, 1, "@/" + deepest_of_nested(510));
    proc::result r = mt::tool({"bash", "-c", mt::substitute(command, fs.root())});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
        EXPECT_NE(r.err.find(too_deep), std::string::npos) << r.err;
    }
    fs.finish();
    tb::tree_ptr saved = saved_tree(fs);
    ASSERT_TRUE(saved);
    EXPECT_EQ(nesting(saved.get()), c.saved);
}

INSTANTIATE_TEST_SUITE_P(Mount, Nesting, testing::ValuesIn(nesting_cases),
                         [](const auto &info) { return std::string(info.param.name); });

class RegionNesting : public mt::MountTest {};

// In a region the depth counts from the root of each chunk, and a move
// between chunks is checked like any other.
TEST_F(RegionNesting, CountsFromTheChunkRoot)
{
    tb::tree_ptr deep(tb::nested(510)), flat(tb::compound("", {tb::compound("x", {tb::compound("y")})}));
    auto deep_data = rb::compressed(deep.get()), flat_data = rb::compressed(flat.get());
    mt::mounted fs;
    ASSERT_TRUE(fs.start(rb::build({chunk_spec(0, 2, 1, deep_data), chunk_spec(1, 3, 1, flat_data)}), {"-o", "region"},
                         "r.mca"));
    std::string d = "@/0/" + deepest_of_nested(510);
    sh(fs, "mkdir " + d + "/compound:a " + d + "/a/compound:b");
    proc::result r = mt::tool({"bash", "-c", mt::substitute("mkdir " + d + "/a/b/compound:c", fs.root())});
    EXPECT_NE(r.err.find(too_deep), std::string::npos) << r.err;
    r = mt::tool({"bash", "-c", mt::substitute("mv @/1/x " + d + "/a/compound:x", fs.root())});
    EXPECT_NE(r.err.find(too_deep), std::string::npos) << r.err;
    sh(fs, "mv @/1/x " + d + "/compound:x");
    fs.finish();
    auto saved = rb::read_file(fs.file());
    tb::tree_ptr zero(rb::read_chunk(saved, 0)), one(rb::read_chunk(saved, 1));
    ASSERT_TRUE(zero && one);
    EXPECT_EQ(nesting(zero.get()), unsigned(NBT_MAX_DEPTH));
    EXPECT_EQ(tree_text(one.get()), "{}");
}

class OtherUser : public mt::MountTest {};

// Runs command through bash as the user nobody; its exit status.
int as_nobody(const std::string &command)
{
    return mt::tool({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "bash", "-c", command}).status;
}

// With allow_other, another user may read but not change what the modes
// shown keep from them; the owner still may.
TEST_F(OtherUser, ModesAreEnforced)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    tb::tree_ptr tree(tb::compound("", {tb::i32("n", 5), tb::compound("c", {tb::str("s", "text")})}));
    mt::mounted fs;
    // The other user must reach the mount point.
    ASSERT_EQ(chmod(fs.scratch_path("").c_str(), 0755), 0);
    ASSERT_TRUE(fs.start(mt::nbt_file(tree.get()), {"-o", "umask=022,allow_other"}));
    std::string root = fs.root();
    EXPECT_EQ(as_nobody("cat " + root + "/n " + root + "/c/s && ls " + root + "/c"), 0);
    for (std::string change : {"echo 7 > @/n", "truncate -s 0 @/c/s", ": > @/int32:m", "mkdir @/c/compound:d",
                               "rm @/n", "rmdir @/c", "mv @/n @/c/n"})
        EXPECT_NE(as_nobody(mt::substitute(change, root) + " 2>/dev/null"), 0) << change;
    proc::result r = mt::tool({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "bash", "-c",
                               "echo 7 > " + root + "/n"});
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    sh(fs, "echo 6 > @/n");
    fs.finish();
    tb::tree_ptr saved = saved_tree(fs);
    ASSERT_TRUE(saved);
    EXPECT_EQ(tree_text(saved.get()), "{n=6,c={s='text'}}");
}

} // namespace
