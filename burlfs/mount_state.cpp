#include "mount_state.h"

#include <fuse.h>

#include <syslog.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <ctime>

#include "saving.h"
#include "tree_edit.h"

namespace {

mount_settings fixed_settings;

} // namespace

const mount_settings &settings = fixed_settings;

region_chunk region_chunks[region_chunk_count];
unsigned char region_header[2 * 4096];
int64_t region_size = 0;
int region_fd = -1;
std::string region_path;
int save_fd = -1;
int save_elsewhere = 0;

std::string save_path;
int tree_modified = 0;
region::codec loaded_compression = region::codec::gzip;
int save_failed = 0;

fs_node root_node = {&root_node, TREE_NODE, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, {}};

fs_node *new_fs_node(fs_node_kind kind, nbt_node *node, region_chunk *chunk)
{
    auto *r = new fs_node{};
    r->self = r;
    r->kind = kind;
    r->node = node;
    r->chunk = chunk;
    if (chunk)
        chunk->records++;
    if (kind == TREE_NODE || kind == ARRAY_ELEMENT_NODE)
        r->subject = node;
    return r;
}

void free_fs_node(fs_node *record) noexcept
{
    if (!record)
        return;
    assert(record != &root_node);
    if (record->chunk)
        record->chunk->records--;
    if (record->kind == CHUNK_LINK_NODE && record->node)
        delete[] record->node->payload.tag_byte_array.data;
    if (record->kind == LIST_TYPE_NODE || record->kind == CHUNK_LINK_NODE)
        delete record->node;
    delete record;
}

void move_record(fs_node *record, region_chunk *chunk) noexcept
{
    if (record->chunk)
        record->chunk->records--;
    record->chunk = chunk;
    if (chunk)
        chunk->records++;
}

fs_node *file_info_to_nbt_node(const fuse_file_info *fi)
{
    auto *node = reinterpret_cast<fs_node *>(uintptr_t(fi->fh));
    assert(node->self == node);
    return node;
}

void mark_modified(const fs_node *record)
{
    if (record->chunk) {
        record->chunk->timestamp = time(nullptr);
        record->chunk->modified = 1;
        record->chunk->kept = 1;
    } else {
        tree_modified = 1;
    }
}

bool is_directory_type(nbt_type type)
{
    return type == TAG_LIST || type == TAG_COMPOUND || type == TAG_INT_ARRAY || type == TAG_LONG_ARRAY;
}

int region_root_misuse(const char *path)
{
    // libfuse passes no path for a handle whose file was removed.
    syslog(LOG_ERR, "REGION_ROOT_NODE (%s) appears in non-region mount", path ? path : "");
    return -EIO;
}

void set_up_mount(const mount_settings &s)
{
    reset_mount();
    fixed_settings = s;
}

void set_root(fs_node_kind kind, nbt_node *tree) noexcept
{
    root_node = fs_node{};
    root_node.self = &root_node;
    root_node.kind = kind;
    root_node.node = tree;
}

void release_mount() noexcept
{
    release_trees();
    forget_saves();
    // In place, the region file is also the file saves write to.
    if (region_fd >= 0 && region_fd != save_fd)
        close(region_fd);
    region_fd = -1;
    if (save_fd >= 0) {
        close(save_fd);
        save_fd = -1;
    }
}

void reset_mount() noexcept
{
    release_mount();
    fixed_settings = mount_settings{};
    set_root(TREE_NODE, nullptr);
    for (region_chunk &c : region_chunks)
        c = region_chunk{};
    region_size = 0;
    region_path.clear();
    save_elsewhere = 0;
    tree_modified = 0;
    loaded_compression = region::codec::gzip;
    save_failed = 0;
}
