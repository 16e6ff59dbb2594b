/*
 * Every edit first does whatever can fail: gathering held records, forgetting gaps and loose-text
 * marks, and allocating cells and names. Only then does it link, unlink and free. tree_changed is
 * told of a removal or rename before the cell goes or the name is replaced, while the old state is
 * still in place. cell_ptr and name_ptr own blocks that are not yet linked, so an early return
 * frees them.
 */
#include "tree_edit.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "child_index.h"
#include "list_gaps.h"
#include "loose_text.h"
#include "open_handles.h"
#include "tree_cells.h"
#include "changes.h"
#include "mount.h"

namespace {

struct free_deleter {
    void operator()(void *p) const noexcept { free(p); }
};
using cell_ptr = std::unique_ptr<struct nbt_list, free_deleter>;
using name_ptr = std::unique_ptr<char, free_deleter>;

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

// A copy of name for a node that goes into container, or null when the node
// keeps the name it has (or goes unnamed into a list); false when memory
// runs out.
bool new_name_for(const nbt_node *container, const nbt_node *node, std::string_view name, name_ptr &out)
{
    // A list child is stored unnamed, and a node that already has the name keeps it. In both cases
    // out stays null.
    if (container->type == TAG_LIST || (node->name && name == node->name))
        return true;
    out.reset(static_cast<char *>(malloc(name.size() + 1)));
    if (!out)
        return false;
    memcpy(out.get(), name.data(), name.size());
    out.get()[name.size()] = '\0';
    return true;
}

template <class Array> int resize(mount &m, region_chunk *chunk, nbt_node *array, Array &a, uint64_t count)
{
    using element = std::remove_pointer_t<decltype(a.data)>;
    // The length field is int32_t, so INT32_MAX elements is the most an array can hold.
    if (count > uint64_t(INT32_MAX))
        return -EFBIG;
    if (count < uint64_t(a.length)) {
        invalidate_elements_from(m.handles, array, int32_t(count));
        // A count of 0 frees the block outright rather than calling realloc with size 0.
        if (count == 0) {
            free(a.data);
            a.data = nullptr;
        } else if (auto *shrunk = static_cast<element *>(realloc(a.data, size_t(count) * sizeof(element)))) {
            a.data = shrunk;
        }
    } else if (count > uint64_t(a.length)) {
        auto *grown = static_cast<element *>(realloc(a.data, size_t(count) * sizeof(element)));
        if (!grown)
            return -ENOMEM;
        // Added elements are zeroed: growing from 2 to 5 clears elements 2 to 4.
        memset(grown + a.length, 0, (size_t(count) - size_t(a.length)) * sizeof(element));
        a.data = grown;
    }
    a.length = int32_t(count);
    tree_changed(m, {change_kind::resized, chunk, array});
    return 0;
}

} // namespace

list_head *attach_child(mount &m, region_chunk *chunk, nbt_node *container, nbt_node *node)
{
    // The cell is allocated before anything changes, so on failure the node is untouched and still
    // the caller's.
    cell_ptr cell(static_cast<struct nbt_list *>(calloc(1, sizeof(struct nbt_list))));
    if (!cell)
        return nullptr;
    cell->data = node;
    list_head *entry = &cell.release()->entry;
    list_append(entry, &container->payload.tag_list->entry);
    // The returned entry is the container's new tail.
    tree_changed(m, {change_kind::appended, chunk, node, container, entry});
    return entry;
}

void detach_child(mount &m, region_chunk *chunk, list_head *entry)
{
    nbt_node *node = node_at(entry);
    // Handles are marked and marks forgotten while the subtree still exists, before the cell and
    // node are freed.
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
    name_ptr new_name;
    if (!new_name_for(to.container, node, name, new_name))
        return -ENOMEM;
    cell_ptr cell;
    if (!in_place) {
        cell.reset(static_cast<struct nbt_list *>(calloc(1, sizeof(struct nbt_list))));
        if (!cell)
            return -ENOMEM;
    }

    // From here on nothing allocates, so the move cannot stop halfway.
    mark_stale(released);
    if (!in_place) {
        cell->data = node;
        list_head *moved_entry = &cell.release()->entry;
        // Records follow before the cell is linked: each moves to to.chunk, and the record on node
        // takes moved_entry.
        follow_move(moved, node, to.chunk, moved_entry);
        list_append(moved_entry, &to.container->payload.tag_list->entry);
        drop_cell(m, entry, {change_kind::moved, from, node});
    }
    // In a list, new_name is null, so the child's old name is freed and the child ends unnamed.
    if (to.container->type == TAG_LIST || new_name) {
        tree_changed(m, {change_kind::renamed, to.chunk, node, to.container});
        free(node->name);
        node->name = new_name.release();
    }
    if (replaced) {
        nbt_node *victim = node_at(replaced);
        // The victim's cell is unlinked and told as removed before the victim's subtree is freed.
        drop_cell(m, replaced, {change_kind::removed, to.chunk, victim, to.container});
        nbt_free(victim);
    }
    tree_changed(m, {change_kind::moved, to.chunk, node, to.container});
    return 0;
}

void replace_child(mount &m, list_head *entry, region_chunk *from, region_chunk *chunk, list_head *victim)
{
    nbt_node *node = node_at(entry);
    // Both groups of records are gathered before the first change. The victim's cell is then
    // reused, so node takes its exact place in the list's order.
    auto released = held_within(m.handles, node_at(victim));
    auto moved = held_within(m.handles, node);
    forget_marks_within(m, node_at(victim));
    mark_stale(released);
    // Passing victim as the entry gives the record on node the reused cell.
    follow_move(moved, node, chunk, victim);
    nbt_free(node_at(victim));
    list_cell(victim)->data = node;
    drop_cell(m, entry, {change_kind::moved, from, node});
    // List items are unnamed, so node's name is freed.
    free(node->name);
    node->name = nullptr;
    tree_changed(m, {change_kind::moved, chunk, node});
}

int resize_array(mount &m, region_chunk *chunk, nbt_node *array, uint64_t count)
{
    auto &p = array->payload;
    switch (array->type) {
    case TAG_BYTE_ARRAY: return resize(m, chunk, array, p.tag_byte_array, count);
    case TAG_INT_ARRAY: return resize(m, chunk, array, p.tag_int_array, count);
    case TAG_LONG_ARRAY: return resize(m, chunk, array, p.tag_long_array, count);
    // Only byte, int32 and int64 arrays can be resized.
    default: return -EIO;
    }
}

template <class Array> void close_up(Array &a, int32_t index)
{
    // Removing index 1 of 5 moves the 3 elements from index 2 onward down one place.
    memmove(a.data + index, a.data + index + 1, size_t(a.length - index - 1) * sizeof *a.data);
}

void remove_element(mount &m, region_chunk *chunk, nbt_node *array, int32_t index)
{
    // Handles on index and above go stale, because every element from index onward changes place.
    invalidate_elements_from(m.handles, array, index);
    if (array->type == TAG_INT_ARRAY)
        close_up(array->payload.tag_int_array, index);
    else
        close_up(array->payload.tag_long_array, index);
    // Shrinking never returns -ENOMEM, so the result is not checked.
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
    // The drop is told while the tree is still allocated.
    tree_changed(m, {change_kind::dropped, &chunk, tree});
    nbt_free(tree);
    chunk.tree = nullptr;
}

void remove_chunk_tree(mount &m, region_chunk &chunk)
{
    drop_chunk_tree(m, chunk);
    // No tree remains to be written, so modified is cleared.
    chunk.modified = 0;
    chunk.removed = 1;
}
