// The nodes the kernel knows, and what a change makes stale of them: a
// number stands for a path, follows it through renames, and lives until the
// kernel forgets it; a change reaches exactly the spellings, positions and
// directories above that can show it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "fuse/node_table.h"
#include "fuse/stale_nodes.h"

namespace {

TEST(NodeTable, NumbersStandForPaths)
{
    node_table t;
    node_id a = t.remember(root_node, "a", S_IFDIR);
    node_id x = t.remember(a, "x", S_IFREG);
    EXPECT_EQ(t.remember(a, "x", S_IFREG), x) << "a name looked up again keeps its number";
    EXPECT_EQ(t.path_of(x), "/a/x");
    EXPECT_EQ(t.path_of(root_node), "/");

    node_id b = t.remember(root_node, "b", S_IFDIR);
    t.renamed(a, "x", b, "y");
    EXPECT_EQ(t.path_of(x), "/b/y");
    EXPECT_EQ(t.child(a, "x"), 0u);
    t.renamed(root_node, "b", a, "b");
    EXPECT_EQ(t.path_of(x), "/a/b/y") << "what lies below moves along";

    node_id other = t.remember(a, "z", S_IFDIR);
    EXPECT_NE(t.remember(a, "z", S_IFREG), other) << "a name of another type is another node";
    EXPECT_EQ(t.path_of(other), std::nullopt);
}

TEST(NodeTable, NodesLiveUntilForgotten)
{
    node_table t;
    node_id a = t.remember(root_node, "a", S_IFDIR);
    node_id x = t.remember(a, "x", S_IFREG);
    t.remember(a, "x", S_IFREG);
    t.unlinked(a, "x");
    ASSERT_NE(t.find(x), nullptr) << "an open file outlives its name";
    EXPECT_EQ(t.path_of(x), std::nullopt);
    EXPECT_NE(t.remember(a, "x", S_IFREG), x) << "the name made again is a new node";

    t.forget(a, 1);
    EXPECT_NE(t.find(a), nullptr) << "a directory stays while nodes below it are known";
    t.forget(x, 2);
    EXPECT_EQ(t.find(x), nullptr);
    t.forget(t.child(a, "x"), 1);
    EXPECT_EQ(t.find(a), nullptr);
    t.forget(root_node, 5);
    EXPECT_NE(t.find(root_node), nullptr);
}

// A small tree the kernel knows: /c (a compound) with n, int32:n, m, .snbt,
// and /c/l (a list) with 0, 1 (with 1/v) and .type.
struct known {
    node_table t;
    std::map<std::string, node_id> id;
    known()
    {
        id["c"] = t.remember(root_node, "c", S_IFDIR);
        id[".snbt"] = t.remember(root_node, ".snbt", S_IFREG);
        for (const char *n : {"n", "int32:n", "m", ".snbt"})
            id[std::string("c/") + n] = t.remember(id["c"], n, S_IFREG);
        id["c/l"] = t.remember(id["c"], "l", S_IFDIR);
        id["c/l/0"] = t.remember(id["c/l"], "0", S_IFDIR);
        id["c/l/1"] = t.remember(id["c/l"], "1", S_IFDIR);
        id["c/l/1/v"] = t.remember(id["c/l/1"], "v", S_IFREG);
        id["c/l/.type"] = t.remember(id["c/l"], ".type", S_IFREG);
    }
    // The stale nodes by path, "+" marking contents.
    std::vector<std::string> stale(reach r, touched_entry e)
    {
        std::vector<stale_node> out;
        add_stale(t, r, e, out);
        std::vector<std::string> names;
        for (const stale_node &s : out) {
            std::string p = t.path_of(s.id).value_or("?");
            names.push_back(p + (s.contents ? "+" : ""));
        }
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
    }
};

using paths = std::vector<std::string>;

TEST(StaleNodes, ReachOfEachKindOfChange)
{
    known k;
    node_id c = k.id["c"], l = k.id["c/l"];
    EXPECT_EQ(k.stale(reach::nothing, {c, "n"}), paths{});
    // A value: every spelling of it, and above it the sizes and texts.
    EXPECT_EQ(k.stale(reach::values, {c, "n"}), (paths{"/", "/.snbt+", "/c", "/c/.snbt+", "/c/int32:n+", "/c/n+"}));
    EXPECT_EQ(k.stale(reach::values, {c, "int32:n"}),
              (paths{"/", "/.snbt+", "/c", "/c/.snbt+", "/c/int32:n+", "/c/n+"}));
    // A name: its spellings, the directory's listing and a list's type.
    EXPECT_EQ(k.stale(reach::names, {l, "1"}),
              (paths{"/", "/.snbt+", "/c", "/c/.snbt+", "/c/l+", "/c/l/.type+", "/c/l/1+", "/c/l/1/v+"}));
    // Positions: everything below the directory.
    EXPECT_EQ(k.stale(reach::positions, {l, ""}), (paths{"/", "/.snbt+", "/c", "/c/.snbt+", "/c/l+", "/c/l/.type+",
                                                        "/c/l/0+", "/c/l/1+", "/c/l/1/v+"}));
    EXPECT_EQ(k.stale(reach::everything, {c, "n"}).size(), k.id.size() + 1);
    EXPECT_EQ(k.stale(reach::values, {9999, "n"}).size(), k.id.size() + 1) << "an unknown place reaches everything";
}

} // namespace
