// Every change of a mounted tree is told to one place, tree_changed: what
// changed, in which container, of what kind, and where (a chunk of a region,
// or the NBT file's tree). What hangs on the tree follows from there: the
// change marks that the next save looks at, and the child index and node
// counts of lookups (child_index.h), and the tally of what was shown that a
// front end compares to tell what it let the kernel keep is stale. Tree
// editing (tree_edit.h) and the writes of values tell it once each step is
// made; nothing else marks or forgets.
#pragma once

#include "state/mount_state.h"

struct mount;

enum class change_kind {
    value,    // a value's content; the shape stays
    appended, // a child joined the tail of its container (entry)
    renamed,  // a child's name
    removed,  // a child, an array element or a subtree left the tree
    moved,    // a child went to another place, or replaced another
    resized,  // an array's length
    dropped,  // a chunk's whole tree left memory, unchanged or with its slot
              // removed: no change mark (the chunk's own state says which)
};

struct tree_change {
    change_kind kind;
    region_chunk *chunk;              // where: null for the NBT file's tree
    const nbt_node *node;             // what changed
    const nbt_node *parent = nullptr; // its container, where there is one
    list_head *entry = nullptr;       // appended: the child's cell
};

void tree_changed(mount &m, const tree_change &c);

// Positions in container (a list or an array) count from 0 again: its gaps
// close (list_gaps.h), and the names after the first gap name other nodes.
void renumber_positions(mount &m, const nbt_node *container) noexcept;

// An item is about to leave the list container by a move: the items after
// it move up at once, and the list's gaps close.
void item_moved_out(mount &m, const nbt_node *container) noexcept;

// The entry shown as shown in container was removed; its position stays a
// gap, or, when memory runs out, the positions count afresh.
void leave_gap(mount &m, const nbt_node *container, size_t shown) noexcept;
