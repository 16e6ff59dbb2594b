/*
 * Reads array lengths and finds a node's depth below a root. The depth search walks each list and
 * compound ring of cells with an explicit stack instead of recursion.
 */
#include "tree/tree_nodes.h"

int32_t &array_length(nbt_node *array)
{
    return array->type == TAG_INT_ARRAY ? array->payload.tag_int_array.length : array->payload.tag_long_array.length;
}

int32_t array_length(const nbt_node *array) { return array_length(const_cast<nbt_node *>(array)); }

size_t depth_below(const nbt_node *root, const nbt_node *node)
{
    // Each stacked node carries its depth: in root → compound → int, the int is found at depth 2.
    std::vector<std::pair<const nbt_node *, size_t>> todo{{root, 0}};
    while (!todo.empty()) {
        auto [n, depth] = todo.back();
        todo.pop_back();
        if (n == node)
            return depth;
        if (n->type == TAG_LIST || n->type == TAG_COMPOUND) {
            const list_head *head = &n->payload.tag_list->entry;
            for (const list_head *e = head->next; e != head; e = e->next)
                todo.push_back({list_cell(const_cast<list_head *>(e))->data, depth + 1});
        }
    }
    // A node that is not found also gives 0, the same as root, so the precondition matters.
    return 0;
}

bool within_subtree(const nbt_node *root, const nbt_node *node)
{
    return find_in_subtree(root, [node](const nbt_node *n) { return n == node; });
}
