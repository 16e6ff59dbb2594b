/*
 * Builds and tears down a mount and its mounted files. A mount starts with one mounted file, which
 * is current, and every mounted file starts with an empty tree record as its root. Release frees
 * the NBT trees, the parsed chunk trees and the open descriptors but writes nothing.
 */
#include "state/mount.h"

#include <unistd.h>

namespace {
void release_file(mounted_file &f) noexcept;
}

mounted_file::mounted_file() { set_root(*this, tree_record{}); }

mounted_file::~mounted_file() { release_file(*this); }

mount::mount(const mount_settings &s) : settings(s)
{
    // Made at construction, so current points to a file from the start.
    files.push_back(std::make_unique<mounted_file>());
    current = files.front().get();
}

mount::~mount() { release_mount(*this); }

void set_root(mounted_file &file, record_kind what) noexcept
{
    file.root = fs_node{};
    // handle_record asserts self, and mount_root keeps record_release from freeing this embedded
    // root.
    file.root.self = &file.root;
    file.root.what = std::move(what);
    file.root.mount_root = 1;
    file.root.file = &file;
}

fs_node *use_handle(mount &m, uint64_t fh)
{
    fs_node *record = handle_record(fh);
    // A record made before its file was known leaves the current file as it was.
    if (record->file)
        m.current = record->file;
    return record;
}

namespace {

void release_file(mounted_file &f) noexcept
{
    if (tree_record *t = f.root.as_tree()) {
        nbt_free(t->node);
        // Nulling each freed tree means a second release frees nothing twice.
        t->node = nullptr;
    }
    for (region_chunk &chunk : f.chunks) {
        nbt_free(chunk.tree);
        chunk.tree = nullptr;
    }
    // In place, the region file is also the file saves write to.
    if (f.fd >= 0 && f.fd != f.save_fd)
        close(f.fd);
    f.fd = -1;
    if (f.save_fd >= 0) {
        close(f.save_fd);
        f.save_fd = -1;
    }
}

} // namespace

void release_mount(mount &m) noexcept
{
    // What is known of the trees goes first: it refers to their nodes.
    m.indexes = {};
    m.gaps.clear();
    m.loose.clear();
    for (auto &f : m.files)
        release_file(*f);
}
