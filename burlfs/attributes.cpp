// Attributes, listings and chunk links.
#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>

#include "child_index.h"
#include "entry_names.h"
#include "list_gaps.h"
#include "lookup.h"
#include "modified_utf8.h"
#include "open_handles.h"
#include "tree_cells.h"
#include "operations.h"
#include "type_names.h"
#include "value_text.h"

namespace {

// Gives the st_size for a tree node. A byte array counts its bytes, and an int or long array
// counts 4 or 8 bytes per element. A string counts one byte more than its shown text, and a null
// string counts 0. Lists and compounds count their subtree. Scalars count the length of their
// formatted text, or 0 when formatting fails.
off_t tree_node_size(const nbt_node *n)
{
    number_text t;
    const auto &p = n->payload;
    switch (n->type) {
    case TAG_BYTE_ARRAY: return p.tag_byte_array.length;
    case TAG_STRING: return p.tag_string ? off_t(to_shown(p.tag_string).size() + 1) : 0;
    case TAG_LIST:
    case TAG_COMPOUND: return off_t(count_subtree(n));
    case TAG_INT_ARRAY: return off_t(4) * p.tag_int_array.length;
    case TAG_LONG_ARRAY: return off_t(8) * p.tag_long_array.length;
    default: return format_scalar(n, t) ? off_t(t.length) : 0;
    }
}

void fill_compound(const nbt_node *n, void *buf, fuse_fill_dir_t filler)
{
    const list_head *head = &n->payload.tag_compound->entry;
    for (const list_head *e = head->next; e != head; e = e->next) {
        const nbt_node *child = list_cell(const_cast<list_head *>(e))->data;
        // Unnamed children are left out of the listing, and so is any child whose compound_entry
        // comes back empty.
        if (!child->name)
            continue;
        std::string entry = compound_entry(child->name, child->type, settings.use_type_prefix);
        if (!entry.empty())
            filler(buf, entry.c_str(), nullptr, 0);
    }
}

// Positions 0 to count - 1, in ascending order, so that a copy creates
// them in turn.
void fill_numbers(void *buf, fuse_fill_dir_t filler, long count)
{
    char name[24];
    for (long i = 0; i < count; i++) {
        snprintf(name, sizeof name, "%ld", i);
        filler(buf, name, nullptr, 0);
    }
}

void fill_region_root(void *buf, fuse_fill_dir_t filler)
{
    char name[24];
    for (unsigned n = 0; n < region_chunk_count; n++) {
        // Only chunks that chunk_listed accepts are shown. Each one appears by index and, when
        // links are visible, also as "x,z": n = 33 gives "33" and "1,1".
        if (!chunk_listed(region_chunks[n]))
            continue;
        snprintf(name, sizeof name, "%u", n);
        filler(buf, name, nullptr, 0);
        if (settings.chunk_links_visible) {
            snprintf(name, sizeof name, "%u,%u", n % 32, n / 32);
            filler(buf, name, nullptr, 0);
        }
    }
}

} // namespace

int nbt_getattr(const char *path, struct stat *st)
{
    record_ptr record;
    if (int result = lookup_path(path, record))
        return result;
    // The looked-up record travels to nbt_fgetattr in fh, so both calls share one path; record_ptr
    // frees the record on return.
    fuse_file_info fi{};
    fi.fh = uint64_t(uintptr_t(record.get()));
    return nbt_fgetattr(path, st, &fi);
}

int nbt_fgetattr(const char *path, struct stat *st, fuse_file_info *fi)
{
    const fs_node *r = file_info_to_nbt_node(fi);
    if (int result = check_usable(r))
        return result;
    *st = {};
    st->st_nlink = 1;
    st->st_uid = settings.mount_uid;
    st->st_gid = settings.mount_gid;
    // A read-only mount shows no write permission.
    mode_t mask = settings.fs_umask | (settings.read_only ? 0222 : 0);
    if (r->kind == REGION_ROOT_NODE) {
        if (!settings.region_mode)
            return region_root_misuse(path);
        st->st_ino = 1;
        st->st_mode = 040777 & ~mask;
        return 0;
    }
    assert(r->node);
    // The node's address serves as its inode number; the region root alone uses 1.
    st->st_ino = ino_t(uintptr_t(r->node));
    number_text t;
    switch (r->kind) {
    case TREE_NODE:
        st->st_mode = is_directory_type(r->node->type) ? 040777 : 0100666;
        st->st_size = tree_node_size(r->node);
        break;
    case CHUNK_LINK_NODE:
        // Chunk links are symlinks, and their size is the length of the byte array holding the
        // link text.
        st->st_mode = 0120666;
        st->st_size = r->node->payload.tag_byte_array.length;
        break;
    case LIST_TYPE_NODE:
        st->st_mode = 0100666;
        st->st_size = off_t(element_type_text(r).size() + 1);
        break;
    case ARRAY_ELEMENT_NODE:
        st->st_mode = 0100666;
        st->st_size = format_element(r->node, r->index, t) ? off_t(t.length) : 0;
        break;
    case REGION_ROOT_NODE:
        break; // answered above
    }
    st->st_mode &= ~mask;
    // Only chunk roots in region mode get an mtime, the chunk timestamp; everything else keeps the
    // zero from *st = {}.
    if (settings.region_mode && r->is_chunk_root)
        st->st_mtime = time_t(r->chunk->timestamp);
    return 0;
}

int nbt_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, fuse_file_info *fi)
{
    const fs_node *r = file_info_to_nbt_node(fi);
    if (int result = check_usable(r))
        return result;
    if (r->kind == REGION_ROOT_NODE) {
        if (!settings.region_mode)
            return region_root_misuse(path);
        fill_region_root(buf, filler);
        return 0;
    }
    if (r->kind != TREE_NODE)
        return -ENOTDIR;
    const nbt_node *n = r->node;
    switch (n->type) {
    case TAG_COMPOUND:
        fill_compound(n, buf, filler);
        return 0;
    case TAG_LIST:
        close_gaps(n);
        // ".type" is listed only when the list's element type has a name, and it comes before the
        // numbered entries.
        if (!type_name(n->payload.tag_list->data->type).empty())
            filler(buf, ".type", nullptr, 0);
        fill_numbers(buf, filler, long(count_children(n)));
        return 0;
    case TAG_INT_ARRAY:
    case TAG_LONG_ARRAY:
        close_gaps(n);
        fill_numbers(buf, filler, long(array_length(n)));
        return 0;
    default:
        return -ENOTDIR;
    }
}

namespace {

// A change of what the tree does not hold: succeeds for every object that
// exists.
int accept_unchanged(const char *path)
{
    record_ptr r;
    // The lookup's result is returned as is: 0 when the path exists, its error otherwise.
    return lookup_path(path, r);
}

} // namespace

int nbt_utimens(const char *path, const struct timespec *) { return accept_unchanged(path); }

int nbt_chmod(const char *path, mode_t) { return accept_unchanged(path); }

int nbt_chown(const char *path, uid_t, gid_t) { return accept_unchanged(path); }

int nbt_readlink(const char *path, char *buf, size_t size)
{
    // A size of 0 leaves no room even for the terminating NUL.
    if (size == 0)
        return -EINVAL;
    record_ptr r;
    if (int result = lookup_path(path, r))
        return result;
    if (r->kind != CHUNK_LINK_NODE)
        return -EINVAL;
    const auto &text = r->node->payload.tag_byte_array;
    // The text is cut to size - 1 bytes and always NUL-terminated: with size 4, the text "1,20"
    // reads back as "1,2".
    size_t n = std::min(size - 1, size_t(text.length));
    memcpy(buf, text.data, n);
    buf[n] = '\0';
    return 0;
}
