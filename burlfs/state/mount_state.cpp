/*
 * Creates and releases the heap records that stand for file-system objects, keeping each region
 * chunk's records count in step with the records pointing into its tree. It also turns handle
 * numbers back into records and answers a few questions every operation asks.
 */
#include "state/mount_state.h"

#include <syslog.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <ctime>

#include "state/mount.h"

namespace {

// The tree node whose release makes a record of this kind unusable.
nbt_node *subject_of(const record_kind &what)
{
    // Chunk links, region roots and world folders rest on no tree node, so they get null.
    return std::visit(overloaded{
                          [](const tree_record &t) { return t.node; },
                          [](const element_record &e) { return e.array; },
                          [](const type_file_record &t) { return t.list; },
                          [](const chunk_link_record &) -> nbt_node * { return nullptr; },
                          [](const region_root_record &) -> nbt_node * { return nullptr; },
                          [](const world_folder_record &) -> nbt_node * { return nullptr; },
                          [](const snbt_file_record &s) { return s.container; },
                      },
                      what);
}

} // namespace

fs_node *new_fs_node(record_kind what, region_chunk *chunk)
{
    auto *r = new fs_node{};
    r->self = r;
    // subject must be taken before what is moved from, or it would be read from a moved-from
    // variant.
    r->subject = subject_of(what);
    r->what = std::move(what);
    r->chunk = chunk;
    // Records in the NBT file's tree, with a null chunk, are not counted anywhere.
    if (chunk)
        chunk->records++;
    return r;
}

void free_fs_node(fs_node *record) noexcept
{
    if (!record)
        return;
    // Mounted file roots live inside their mounted_file and are never deleted here.
    assert(!record->mount_root);
    if (record->chunk)
        record->chunk->records--;
    delete record;
}

void move_record(fs_node *record, region_chunk *chunk) noexcept
{
    // The count moves from the old chunk to the new one; a null on either side stands for the NBT
    // file's tree.
    if (record->chunk)
        record->chunk->records--;
    record->chunk = chunk;
    if (chunk)
        chunk->records++;
}

fs_node *handle_record(uint64_t fh)
{
    // A handle's number is its record's address, and the self check catches a number that does not
    // lead to a record.
    auto *node = reinterpret_cast<fs_node *>(uintptr_t(fh));
    assert(node->self == node);
    return node;
}

bool is_directory_type(nbt_type type)
{
    // Byte arrays are not in this list, so they show as files.
    return type == TAG_LIST || type == TAG_COMPOUND || type == TAG_INT_ARRAY || type == TAG_LONG_ARRAY;
}

int region_root_as_file(mount &m, const char *path)
{
    // Inside a region file the root is a directory; elsewhere it is a misuse that is logged and
    // answered with -EIO.
    return m.file().region ? -EISDIR : region_root_misuse(path);
}

int region_root_misuse(const char *path)
{
    // libfuse passes no path for a handle whose file was removed.
    syslog(LOG_ERR, "REGION_ROOT_NODE (%s) appears in non-region mount", path ? path : "");
    return -EIO;
}
