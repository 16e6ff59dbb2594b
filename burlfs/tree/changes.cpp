#include "tree/changes.h"

#include <ctime>

#include "tree/child_index.h"
#include "state/mount.h"

namespace {

// The next save writes the chunk, or the whole tree.
void mark(mount &m, region_chunk *chunk)
{
    if (chunk) {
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
        break;
    case change_kind::appended:
        note_appended(m.indexes, c.parent, c.entry);
        break;
    case change_kind::renamed:
    case change_kind::removed:
    case change_kind::moved:
    case change_kind::dropped:
        forget_child_indexes(m.indexes);
        break;
    }
    if (c.kind != change_kind::dropped)
        mark(m, c.chunk);
}
