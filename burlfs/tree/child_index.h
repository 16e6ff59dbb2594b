// What lookups and attributes remember about the shape of the tree, so that
// listing a directory of n entries and looking each one up costs O(n), not
// O(n^2): children of large lists and compounds are found by position and by
// name through an index built on first use, and the node count of a
// directory (its reported size, asked for again at every lookup below it) is
// counted once. tree_changed (changes.h) keeps it in step: an appended
// child is added to its container's index (note_appended), any other change
// to a ring, or to a child's name or cell, forgets all of it
// (forget_child_indexes); writes to values change no shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zoviru.h"

// The index of one container.
struct child_index {
    std::vector<list_head *> entries;
    // Positions of the named children, in list order, by name.
    std::unordered_map<std::string_view, std::vector<uint32_t>> by_name;
};

// The indexes and node counts of one mount's trees.
struct child_indexes {
    std::unordered_map<const struct nbt_list *, child_index> indexes;
    size_t indexed_entries = 0;
    std::unordered_map<const nbt_node *, uint64_t> subtree_sizes;
};

// The first child of a compound named name and, unless type is TAG_INVALID,
// of that type; null when there is none.
list_head *find_named_child(child_indexes &ci, nbt_node *compound, std::string_view name, nbt_type type);

// The cell entry at position index of a list or compound, or null.
list_head *find_child_entry(child_indexes &ci, nbt_node *container, size_t index);

// The number of children of a list or compound.
size_t count_children(child_indexes &ci, const nbt_node *container);

// nbt_size of a list or compound.
uint64_t count_subtree(child_indexes &ci, const nbt_node *container);

// The child at entry was just appended to container: it joins the
// container's index and node count; the other node counts are forgotten.
void note_appended(child_indexes &ci, const nbt_node *container, list_head *entry);

void forget_child_indexes(child_indexes &ci) noexcept;
