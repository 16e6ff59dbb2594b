/*
 * Creates and frees the records behind open files and directories, keeping each region chunk's
 * count of the records that refer to it. The handle given to libfuse is a record's address,
 * checked through its self pointer. A record owns its node only for the list-type and chunk-link
 * kinds.
 */
#include "mount_state.h"

#include <syslog.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <ctime>

#include "mount.h"

fs_node *new_fs_node(fs_node_kind kind, nbt_node *node, region_chunk *chunk)
{
    auto *r = new fs_node{};
    // The self pointer lets handle_record assert that a handle really is a record.
    r->self = r;
    r->kind = kind;
    r->node = node;
    r->chunk = chunk;
    if (chunk)
        chunk->records++;
    // subject is set only for tree and array element kinds; for all other kinds it keeps its
    // zeroed value.
    if (kind == TREE_NODE || kind == ARRAY_ELEMENT_NODE)
        r->subject = node;
    return r;
}

void free_fs_node(fs_node *record) noexcept
{
    if (!record)
        return;
    // The mount's root record must never be freed through here.
    assert(!record->mount_root);
    if (record->chunk)
        record->chunk->records--;
    // A chunk link owns both its node and that node's byte array.
    if (record->kind == CHUNK_LINK_NODE && record->node)
        delete[] record->node->payload.tag_byte_array.data;
    if (record->kind == LIST_TYPE_NODE || record->kind == CHUNK_LINK_NODE)
        delete record->node;
    delete record;
}

void move_record(fs_node *record, region_chunk *chunk) noexcept
{
    // Moving to the same chunk leaves its count unchanged.
    if (record->chunk)
        record->chunk->records--;
    record->chunk = chunk;
    if (chunk)
        chunk->records++;
}

fs_node *handle_record(uint64_t fh)
{
    auto *node = reinterpret_cast<fs_node *>(uintptr_t(fh));
    assert(node->self == node);
    return node;
}

bool is_directory_type(nbt_type type)
{
    // Byte arrays are not directories, while int and long arrays are.
    return type == TAG_LIST || type == TAG_COMPOUND || type == TAG_INT_ARRAY || type == TAG_LONG_ARRAY;
}

int region_root_misuse(const char *path)
{
    // libfuse passes no path for a handle whose file was removed.
    syslog(LOG_ERR, "REGION_ROOT_NODE (%s) appears in non-region mount", path ? path : "");
    // -EIO is returned to the caller as the request's error.
    return -EIO;
}
