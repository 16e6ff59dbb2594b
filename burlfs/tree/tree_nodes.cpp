#include "tree/tree_nodes.h"

int32_t &array_length(nbt_node *array)
{
    return array->type == TAG_INT_ARRAY ? array->payload.tag_int_array.length : array->payload.tag_long_array.length;
}

int32_t array_length(const nbt_node *array) { return array_length(const_cast<nbt_node *>(array)); }

nbt_node *new_tree_node(nbt_type type, const char *name, size_t name_length)
{
    // The library makes every block of a tree; a new list's element type is
    // left unset, for ".type" to set.
    return nbt_new_node(type, name, name_length);
}

bool within_subtree(const nbt_node *root, const nbt_node *node)
{
    return find_in_subtree(root, [node](const nbt_node *n) { return n == node; });
}
