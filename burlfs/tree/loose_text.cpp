/*
 * Records the loose-text strings by node address. Only whether a node is a key counts; the stored
 * bool is never read, and a second note of the same node changes nothing.
 */
#include "tree/loose_text.h"

#include <new>

#include "tree/tree_nodes.h"

bool note_loose_text(loose_text_marks &loose, const nbt_node *node)
{
    try {
        loose.emplace(node, true);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool is_loose_text(const loose_text_marks &loose, const nbt_node *node) { return loose.count(node) != 0; }

void forget_loose_within(loose_text_marks &loose, const nbt_node *root) { erase_within(loose, root); }
