// Every allocation of the constructors and editing functions fails in turn:
// each failed call reports STATUS_NO_MEMORY, leaves no block behind and
// leaves the tree as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "failing_alloc.h"
#include "tree_builder.h"

namespace {

// Hex of the tree's binary form, so trees compare by content and a failed edit that touched any
// byte shows.
std::string snapshot(const nbt_node *tree)
{
    auto bin = tb::binary(tree);
    return tb::to_hex(bin.data(), bin.size());
}

TEST(BuildingAllocFailure, NewNode)
{
    for (int type = TAG_BYTE; type <= TAG_LONG_ARRAY; type++) {
        // For each type the constructor runs with each of its allocations failing in turn; live is
        // read before nbt_free, so a failed call is judged only on what it left behind.
        long failures = failing_alloc::each_failure(
            [type] { return nbt_new_node(nbt_type(type), "name", 4); },
            [type](bool failed, nbt_node *n) {
                int status = errno;
                long live = failing_alloc::live();
                nbt_free(n);
                if (failed) {
                    EXPECT_EQ(n, nullptr) << type;
                    EXPECT_EQ(status, STATUS_NO_MEMORY) << type;
                    EXPECT_EQ(live, 0) << type << ": blocks left after failure";
                } else {
                    EXPECT_NE(n, nullptr) << type;
                }
            });
        // The node and its name, and a string's text or a container's ring.
        EXPECT_GE(failures, 2) << type;
    }
}

// One edit of a copy of before, with every allocation failing in turn.
template <class Edit> void expect_clean_edit_failures(const char *what, const nbt_node *before, Edit edit)
{
    // Each pass clones before afresh, makes allocation n fail and applies the edit; n grows until
    // a pass sees no failure, meaning the edit needs fewer than n allocations, and that pass must
    // succeed. If n = 1 already passes, the edit allocated nothing and the test reports it.
    const std::string unchanged = snapshot(before);
    for (long n = 1;; n++) {
        tb::tree_ptr copy(nbt_clone(before));
        ASSERT_NE(copy, nullptr);
        failing_alloc::arm(n);
        nbt_status status = edit(copy.get());
        bool failed = failing_alloc::failed();
        long live = failing_alloc::live();
        failing_alloc::disarm();
        if (!failed) {
            EXPECT_EQ(status, STATUS_OK) << what;
            EXPECT_GE(n, 2) << what << " made no allocation";
            return;
        }
        EXPECT_EQ(status, STATUS_NO_MEMORY) << what << " at allocation " << n;
        EXPECT_EQ(live, 0) << what << ": blocks left after failing at allocation " << n;
        // A failed edit must leave the clone byte for byte as it was cloned.
        EXPECT_EQ(snapshot(copy.get()), unchanged) << what << " changed the tree although it failed";
    }
}

TEST(BuildingAllocFailure, Edits)
{
    tb::tree_ptr tree(tb::compound("root", {tb::str("s", "text"), tb::list("l", TAG_INT, {tb::i32(nullptr, 1)}),
                                            tb::ints("i", {1, 2})}));
    // The i-th child of the root, taken from its list cell.
    auto child = [](nbt_node *root, size_t i) { return list_cell(tb::entry_at(root, i))->data; };
    expect_clean_edit_failures("nbt_set_name", tree.get(),
                               [&](nbt_node *t) { return nbt_set_name(child(t, 0), "renamed", 7); });
    expect_clean_edit_failures("nbt_set_string", tree.get(),
                               [&](nbt_node *t) { return nbt_set_string(child(t, 0), "longer text", 11); });
    // Growing from two to 1000 elements forces the array's block to be reallocated.
    expect_clean_edit_failures("nbt_array_resize", tree.get(),
                               [&](nbt_node *t) { return nbt_array_resize(child(t, 2), 1000); });
    tb::tree_ptr item(tb::i32(nullptr, 2));
    expect_clean_edit_failures("nbt_list_append", tree.get(), [&](nbt_node *t) {
        nbt_status status = nbt_list_append(child(t, 1), item.get());
        if (status == STATUS_OK) { // the item stays the test's
            // On success the appended cell is the list's last; unlinking it and freeing only the
            // cell leaves the item to item alone, so copy and item never both free it.
            struct nbt_list *cell = list_cell(child(t, 1)->payload.tag_list->entry.prev);
            list_unlink(&cell->entry);
            free(cell);
        }
        return status;
    });
}

} // namespace
