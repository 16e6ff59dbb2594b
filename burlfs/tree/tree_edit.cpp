#include "tree/tree_edit.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tree/child_index.h"
#include "tree/list_gaps.h"
#include "tree/loose_text.h"
#include "tree/open_handles.h"
#include "tree/tree_nodes.h"
#include "tree/changes.h"
#include "state/mount.h"

namespace {

nbt_node *node_at(list_head *entry) { return list_cell(entry)->data; }

// What is known of the subtree of root, about to be released, beyond the
// tree itself. Allocates: call before the first change.
void forget_marks_within(mount &m, const nbt_node *root)
{
    forget_gaps_within(m.gaps, root);
    forget_loose_within(m.loose, root);
}

// Unlinks the cell at entry and releases the cell (not its node), told as
// change.
void drop_cell(mount &m, list_head *entry, const tree_change &change) noexcept
{
    tree_changed(m, change);
    list_unlink(entry);
    free(list_cell(entry));
}

// Gives node, which goes into container, its name there: none in a list,
// else name unless it has that already. Allocates; false when memory runs
// out (node unchanged); true with renamed set when it changed the name.
bool name_for(const nbt_node *container, nbt_node *node, std::string_view name, bool &renamed)
{
    bool in_list = container->type == TAG_LIST;
    renamed = false;
    if (!in_list && node->name && name == node->name)
        return true;
    // An empty view may have no data; the empty name is still a name.
    const char *text = in_list ? nullptr : name.empty() ? "" : name.data();
    if (nbt_set_name(node, text, name.size()) != STATUS_OK)
        return false;
    renamed = true;
    return true;
}

// The elements of a byte, int32 or int64 array; -1 for another node.
int32_t elements_of(const nbt_node *array)
{
    switch (array->type) {
    case TAG_BYTE_ARRAY: return array->payload.tag_byte_array.length;
    case TAG_INT_ARRAY:
    case TAG_LONG_ARRAY: return array_length(array);
    default: return -1;
    }
}

} // namespace

list_head *attach_child(mount &m, region_chunk *chunk, nbt_node *container, nbt_node *node)
{
    if (nbt_list_append(container, node) != STATUS_OK)
        return nullptr;
    list_head *entry = container->payload.tag_list->entry.prev;
    tree_changed(m, {change_kind::appended, chunk, node, container, entry});
    return entry;
}

void detach_child(mount &m, region_chunk *chunk, list_head *entry)
{
    nbt_node *node = node_at(entry);
    invalidate_subtree(m.handles, node);
    forget_marks_within(m, node);
    drop_cell(m, entry, {change_kind::removed, chunk, node});
    nbt_free(node);
}

int move_child(mount &m, list_head *entry, region_chunk *from, const child_place &to, bool in_place,
               std::string_view name, list_head *replaced)
{
    nbt_node *node = node_at(entry);
    std::vector<fs_node *> released, moved;
    if (replaced) {
        released = held_within(m.handles, node_at(replaced));
        forget_marks_within(m, node_at(replaced));
    }
    if (!in_place)
        moved = held_within(m.handles, node);
    // The node gets its new cell first, in both rings until the old cell
    // goes; a name that cannot be had takes the new cell back, so that a
    // failure leaves the tree as it was.
    list_head *moved_entry = nullptr;
    if (!in_place) {
        if (nbt_list_append(to.container, node) != STATUS_OK)
            return -ENOMEM;
        moved_entry = to.container->payload.tag_list->entry.prev;
    }
    bool renamed = false;
    if (!name_for(to.container, node, name, renamed)) {
        if (moved_entry) {
            list_unlink(moved_entry);
            free(list_cell(moved_entry));
        }
        return -ENOMEM;
    }

    mark_stale(released);
    if (moved_entry) {
        follow_move(moved, node, to.chunk, moved_entry);
        drop_cell(m, entry, {change_kind::moved, from, node});
    }
    if (renamed)
        tree_changed(m, {change_kind::renamed, to.chunk, node, to.container});
    if (replaced) {
        nbt_node *victim = node_at(replaced);
        drop_cell(m, replaced, {change_kind::removed, to.chunk, victim, to.container});
        nbt_free(victim);
    }
    tree_changed(m, {change_kind::moved, to.chunk, node, to.container});
    return 0;
}

void replace_child(mount &m, list_head *entry, region_chunk *from, region_chunk *chunk, list_head *victim)
{
    nbt_node *node = node_at(entry);
    auto released = held_within(m.handles, node_at(victim));
    auto moved = held_within(m.handles, node);
    forget_marks_within(m, node_at(victim));
    mark_stale(released);
    follow_move(moved, node, chunk, victim);
    nbt_free(node_at(victim));
    list_cell(victim)->data = node;
    drop_cell(m, entry, {change_kind::moved, from, node});
    free(node->name);
    node->name = nullptr;
    tree_changed(m, {change_kind::moved, chunk, node});
}

void replace_contents(mount &m, region_chunk *chunk, nbt_node *container, nbt_node *replacement)
{
    auto released = held_within(m.handles, container);
    std::erase_if(released, [container](const fs_node *r) { return r->subject == container; });
    forget_marks_within(m, container);
    mark_stale(released);
    std::swap(container->payload.tag_list, replacement->payload.tag_list);
    tree_changed(m, {change_kind::removed, chunk, container});
    nbt_free(replacement);
}

int resize_array(mount &m, region_chunk *chunk, nbt_node *array, uint64_t count)
{
    int32_t length = elements_of(array);
    if (length < 0)
        return -EIO;
    if (count > uint64_t(INT32_MAX))
        return -EFBIG;
    if (count < uint64_t(length))
        invalidate_elements_from(m.handles, array, int32_t(count));
    // Shrinking cannot fail: a smaller block that cannot be had is not taken.
    if (nbt_array_resize(array, size_t(count)) != STATUS_OK)
        return -ENOMEM;
    tree_changed(m, {change_kind::resized, chunk, array});
    return 0;
}

template <class Array> void close_up(Array &a, int32_t index)
{
    memmove(a.data + index, a.data + index + 1, size_t(a.length - index - 1) * sizeof *a.data);
}

void remove_element(mount &m, region_chunk *chunk, nbt_node *array, int32_t index)
{
    invalidate_elements_from(m.handles, array, index);
    if (array->type == TAG_INT_ARRAY)
        close_up(array->payload.tag_int_array, index);
    else
        close_up(array->payload.tag_long_array, index);
    resize_array(m, chunk, array, uint64_t(array_length(array) - 1)); // shrinking cannot fail
}

void drop_chunk_tree(mount &m, region_chunk &chunk)
{
    nbt_node *tree = chunk.tree;
    if (!tree)
        return;
    auto released = held_within(m.handles, tree);
    forget_marks_within(m, tree);
    mark_stale(released);
    tree_changed(m, {change_kind::dropped, &chunk, tree});
    nbt_free(tree);
    chunk.tree = nullptr;
}

void remove_chunk_tree(mount &m, region_chunk &chunk)
{
    drop_chunk_tree(m, chunk);
    chunk.modified = 0;
    chunk.removed = 1;
}
