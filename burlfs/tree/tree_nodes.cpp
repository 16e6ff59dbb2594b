#include "tree/tree_nodes.h"

int32_t &array_length(nbt_node *array)
{
    return array->type == TAG_INT_ARRAY ? array->payload.tag_int_array.length : array->payload.tag_long_array.length;
}

int32_t array_length(const nbt_node *array) { return array_length(const_cast<nbt_node *>(array)); }

bool within_subtree(const nbt_node *root, const nbt_node *node)
{
    return find_in_subtree(root, [node](const nbt_node *n) { return n == node; });
}
