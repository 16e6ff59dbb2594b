// Naming of types and statuses, release and counting.
#include <gtest/gtest.h>

#include "tree_builder.h"

namespace {

// Each row gives one integer to both lookups, cast once to nbt_type and once to nbt_status,
// together with the text expected from nbt_type_to_string and from nbt_error_to_string.
struct name_case {
    int value;
    const char *type_text;
    const char *status_text;
};

// The rows cover values just past the known range (13 and -6) and far past it (128 and INT32_MIN),
// so both lookups must give their fallback text for any value they do not know.
const name_case name_cases[] = {
    {0, "TAG_END", "No error."},
    {1, "TAG_BYTE", "Unknown error."},
    {7, "TAG_BYTE_ARRAY", "Unknown error."},
    {12, "TAG_LONG_ARRAY", "Unknown error."},
    {13, "TAG_UNKNOWN", "Unknown error."},
    {128, "TAG_UNKNOWN", "Unknown error."},
    {-1, "TAG_UNKNOWN", "NBT tree is corrupt."},
    {-2, "TAG_UNKNOWN", "Out of memory. You should buy some RAM."},
    {-3, "TAG_UNKNOWN", "IO Error. Nonexistant/corrupt file?"},
    {-4, "TAG_UNKNOWN", "Fatal zlib error. Corrupt file?"},
    {-5, "TAG_UNKNOWN", "Over the load limit. Too large or too many nodes?"},
    {-6, "TAG_UNKNOWN", "Unknown error."},
    {INT32_MIN, "TAG_UNKNOWN", "Unknown error."},
};

TEST(Naming, TypesAndStatuses)
{
    for (const auto &c : name_cases) {
        EXPECT_STREQ(nbt_type_to_string(nbt_type(c.value)), c.type_text) << c.value;
        EXPECT_STREQ(nbt_error_to_string(nbt_status(c.value)), c.status_text) << c.value;
    }
    const char *types[] = {"TAG_END",    "TAG_BYTE",       "TAG_SHORT",  "TAG_INT",
                           "TAG_LONG",   "TAG_FLOAT",      "TAG_DOUBLE", "TAG_BYTE_ARRAY",
                           "TAG_STRING", "TAG_LIST",       "TAG_COMPOUND", "TAG_INT_ARRAY",
                           "TAG_LONG_ARRAY"};
    // t runs from 0 to 12 inclusive, one step for each of the 13 names in types, so every known
    // type is checked against its own position.
    for (int t = 0; t <= 12; t++)
        EXPECT_STREQ(nbt_type_to_string(nbt_type(t)), types[t]);
}

TEST(Size, CountsNodesOnly)
{
    // A null tree counts as zero nodes, and a lone root counts as one.
    EXPECT_EQ(nbt_size(nullptr), 0u);
    tb::tree_ptr empty(tb::compound(""));
    EXPECT_EQ(nbt_size(empty.get()), 1u);
    tb::tree_ptr two(tb::compound("", {tb::i32("a", 1), tb::i32("b", 2)}));
    // The root counts too: 1 compound plus 2 ints gives 3.
    EXPECT_EQ(nbt_size(two.get()), 3u);
    tb::tree_ptr lists(tb::compound("", {tb::list("l", TAG_COMPOUND,
                                                  {tb::compound(nullptr), tb::compound(nullptr),
                                                   tb::compound(nullptr)})}));
    // The list is the compound's first entry: list_cell turns its list_head into the cell, and the
    // cell's data is the list node. Its size of 4 is the list node plus its 3 compounds, and the
    // whole tree's 5 adds the root.
    const nbt_node *l = list_cell(lists->payload.tag_compound->entry.next)->data;
    EXPECT_EQ(nbt_size(l), 4u);
    EXPECT_EQ(nbt_size(lists.get()), 5u);
}

TEST(Free, NullAndOddNodes)
{
    // Both release calls must return quietly on null.
    nbt_free(nullptr);
    nbt_free_list(nullptr);
    // An empty array without storage, and a list released through its
    // sentinel cell alone (the sanitizer build proves nothing leaks).
    nbt_free(tb::bytes("b", {}));
    nbt_node *l = tb::list("l", TAG_INT, {tb::i32(nullptr, 1), tb::i32(nullptr, 2)});
    struct nbt_list *sentinel = l->payload.tag_list;
    // The list node's name and its own block are freed by hand, so only the sentinel and its two
    // element cells are left for nbt_free_list to release.
    free(l->name);
    free(l);
    nbt_free_list(sentinel);
}

TEST(Free, DeepTreeNeedsNoRecursion)
{
    // Far deeper than any parsed tree: programs may build such trees.
    nbt_node *root = tb::compound("");
    nbt_node *parent = root;
    // Each new compound hangs below the previous one, making a chain 200000 levels deep that one
    // nbt_free on the root must release.
    for (int i = 0; i < 200000; i++) {
        nbt_node *child = tb::compound("c");
        tb::append(parent, child);
        parent = child;
    }
    nbt_free(root);
}

TEST(Lists, AppendOrderAndUnlink)
{
    tb::tree_ptr c(tb::compound("", {tb::i32("a", 1), tb::i32("b", 2), tb::i32("c", 3)}));
    struct list_head *head = &c->payload.tag_compound->entry;
    // head->next is the cell of a, so one more step reaches the cell of b.
    struct list_head *middle = head->next->next;
    list_unlink(middle);
    // After unlinking, the cell's own links are nulled, not left pointing into the list.
    EXPECT_EQ(middle->prev, nullptr);
    EXPECT_EQ(middle->next, nullptr);
    std::string order;
    // The list is circular: the walk starts after the head and stops when it comes back to it.
    for (struct list_head *pos = head->next; pos != head; pos = pos->next)
        order += list_cell(pos)->data->name;
    EXPECT_EQ(order, "ac");
    // The unlinked cell is no longer reached when c is freed, so its node and the cell itself are
    // released here.
    nbt_free(list_cell(middle)->data);
    free(list_cell(middle));
}

} // namespace
