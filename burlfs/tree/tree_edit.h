// Every change to the shape of the tree: linking, unlinking, replacing and
// renaming children and resizing arrays. Each operation makes every
// allocation it needs before its first change, so that a failure leaves the
// tree as it was, keeps the records held by open handles in step with the
// change, and tells each step it made to tree_changed (changes.h) with the
// place it is in: chunk, a chunk of a region, or null for the NBT file's
// tree. Nothing else links or unlinks cells.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "state/mount_state.h"

struct mount;

// Appends node in a new cell at the tail of container; the cell, or null
// when memory runs out (nothing changed; node is still the caller's).
list_head *attach_child(mount &m, region_chunk *chunk, nbt_node *container, nbt_node *node);

// Unlinks the child in the cell at entry and releases it with its subtree;
// handles on anything within it go stale.
void detach_child(mount &m, region_chunk *chunk, list_head *entry);

// Where a child goes: a list or compound, and the chunk that holds it.
struct child_place {
    nbt_node *container;
    region_chunk *chunk;
};

// Moves the child in the cell at entry, in from, to the tail of to, or leaves
// it in its cell when in_place, and names it name there (a child of a list
// loses its name). The child of to in the cell at replaced, if any, is
// released. Handles on the moved subtree follow it; those on the released one
// go stale. 0, or -ENOMEM (returned or thrown) with nothing changed.
int move_child(mount &m, list_head *entry, region_chunk *from, const child_place &to, bool in_place,
               std::string_view name, list_head *replaced);

// The child in the cell at entry, in from, takes the place of the item of a
// list in chunk in the cell at victim, which is released, and loses its name.
// Handles as for move_child. Allocates (and may throw) before any change.
void replace_child(mount &m, list_head *entry, region_chunk *from, region_chunk *chunk, list_head *victim);

// container, a list or compound in chunk, takes the children (and a list's
// element type) of replacement, a tree of the same type, which is released
// with the children container had. Handles on anything below container go
// stale; those on container itself stay. Allocates (and may throw) before
// any change.
void replace_contents(mount &m, region_chunk *chunk, nbt_node *container, nbt_node *replacement);

// Gives a byte, int32 or int64 array count elements: added ones are 0,
// handles on removed ones go stale. A shrunk array keeps its block when no
// smaller one can be had. 0, -EFBIG beyond the largest array, or -ENOMEM
// with nothing changed.
int resize_array(mount &m, region_chunk *chunk, nbt_node *array, uint64_t count);

// Removes element index (within the array) of an int32 or int64 array; the
// elements after it move down one place. Handles on it and on those after it
// go stale.
void remove_element(mount &m, region_chunk *chunk, nbt_node *array, int32_t index);

// Releases the tree of a chunk, if it has one loaded; handles on anything
// within it go stale.
void drop_chunk_tree(mount &m, region_chunk &chunk);

// Removes a chunk whose tree is loaded: its tree is released as by
// drop_chunk_tree and the chunk is marked removed, so that the next save
// empties its slot.
void remove_chunk_tree(mount &m, region_chunk &chunk);
