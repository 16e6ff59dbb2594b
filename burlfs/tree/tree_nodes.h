// Small reading operations on tree nodes and searches of a subtree,
// shared by listing, creating, removing and renaming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "zoviru.h"

// The element count of an int32 or int64 array node.
int32_t &array_length(nbt_node *array);
int32_t array_length(const nbt_node *array);

// Calls visit on every node of the subtree of root (root included) until it
// returns true; returns whether it did. No recursion: a tree built through
// the mount may nest deeply.
template <class Visit> bool find_in_subtree(const nbt_node *root, Visit visit)
{
    std::vector<const nbt_node *> todo{root};
    while (!todo.empty()) {
        const nbt_node *n = todo.back();
        todo.pop_back();
        if (visit(n))
            return true;
        if (n->type == TAG_LIST || n->type == TAG_COMPOUND) {
            const list_head *head = &n->payload.tag_list->entry;
            for (const list_head *e = head->next; e != head; e = e->next)
                todo.push_back(list_cell(const_cast<list_head *>(e))->data);
        }
    }
    return false;
}

// How many levels below root node lies (0 for root itself); node must lie in
// the subtree of root.
size_t depth_below(const nbt_node *root, const nbt_node *node);

// Whether node lies in the subtree of root (root itself included).
bool within_subtree(const nbt_node *root, const nbt_node *node);

// Drops the entries of a table keyed by node whose node lies in the subtree
// of root: what is known of nodes about to be released.
template <class Map> void erase_within(Map &table, const nbt_node *root)
{
    std::erase_if(table, [root](const auto &entry) { return within_subtree(root, entry.first); });
}
