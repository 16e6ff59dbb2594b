/*
 * Funnels every tree change into the shown tallies a front end compares, the child index and node
 * counts, and the save marks; the gap helpers bump the position tally only when shown positions
 * change.
 */
#include "tree/changes.h"

#include <ctime>

#include "tree/child_index.h"
#include "tree/list_gaps.h"
#include "state/mount.h"

namespace {

// The next save writes the chunk, or the whole tree.
void mark(mount &m, region_chunk *chunk)
{
    if (chunk) {
        // Setting kept also keeps the chunk from being released from memory until unmount.
        chunk->timestamp = time(nullptr);
        chunk->modified = 1;
        chunk->kept = 1;
    } else {
        m.file().tree_modified = 1;
    }
}

} // namespace

void tree_changed(mount &m, const tree_change &c)
{
    switch (c.kind) {
    case change_kind::value:
    case change_kind::resized: // arrays have no index
        m.shown.values++;
        break;
    // Only an append keeps the indexes, by adding the new entry.
    case change_kind::appended:
        note_appended(m.indexes, c.parent, c.entry);
        m.shown.names++;
        break;
    case change_kind::renamed:
    case change_kind::removed:
    case change_kind::moved:
        m.shown.names++;
        forget_child_indexes(m.indexes);
        break;
    case change_kind::dropped: // shows the same when read again
        forget_child_indexes(m.indexes);
        break;
    }
    // A dropped tree is unchanged, so it gets no save mark.
    if (c.kind != change_kind::dropped)
        mark(m, c.chunk);
}

void renumber_positions(mount &m, const nbt_node *container) noexcept
{
    if (close_gaps(m.gaps, container))
        m.shown.positions++;
}

void item_moved_out(mount &m, const nbt_node *container) noexcept
{
    close_gaps(m.gaps, container);
    m.shown.positions++;
}

void leave_gap(mount &m, const nbt_node *container, size_t shown) noexcept
{
    // When add_gap fails, positions count afresh, so the tally moves.
    if (!add_gap(m.gaps, container, shown))
        m.shown.positions++;
}
