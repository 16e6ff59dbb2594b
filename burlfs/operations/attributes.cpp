// Attributes, listings and chunk links.
#include <cerrno>
#include <cstring>
#include <string>

#include "tree/child_index.h"
#include "entry_names.h"
#include "tree/changes.h"
#include "tree/list_gaps.h"
#include "operations/lookup.h"
#include "modified_utf8.h"
#include "tree/open_handles.h"
#include "tree/tree_nodes.h"
#include "operations/operations.h"
#include "type_names.h"
#include "operations/snbt_text.h"
#include "operations/value_text.h"
#include "operations/world_lookup.h"
#include "saving/world_files.h"
#include "state/mount.h"

namespace {

// The size a tree node shows: its element count times 1, 4 or 8 bytes for the arrays (a long array
// of 3 gives 24), one more than its shown text for a string, the count_subtree total for a list or
// compound, and the length of the formatted value for a scalar, or 0 when formatting fails.
off_t tree_node_size(mount &m, const nbt_node *n)
{
    number_text t;
    const auto &p = n->payload;
    switch (n->type) {
    case TAG_BYTE_ARRAY: return p.tag_byte_array.length;
    // A string node with no payload shows size 0.
    case TAG_STRING: return p.tag_string ? off_t(to_shown(p.tag_string).size() + 1) : 0;
    case TAG_LIST:
    case TAG_COMPOUND: return off_t(count_subtree(m.indexes, n));
    case TAG_INT_ARRAY: return off_t(4) * p.tag_int_array.length;
    case TAG_LONG_ARRAY: return off_t(8) * p.tag_long_array.length;
    default: return format_scalar(n, t) ? off_t(t.length) : 0;
    }
}

// The file type an entry of a value of type t has.
mode_t file_type(nbt_type t) { return is_directory_type(t) ? S_IFDIR : S_IFREG; }

// Walks the compound's circular list from head->next back to the head; an unnamed child is
// skipped, and so is one for which compound_entry returns an empty name.
void fill_compound(mount &m, const nbt_node *n, const entry_sink &add)
{
    const list_head *head = &n->payload.tag_compound->entry;
    for (const list_head *e = head->next; e != head; e = e->next) {
        const nbt_node *child = list_cell(const_cast<list_head *>(e))->data;
        if (!child->name)
            continue;
        std::string entry = compound_entry(child->name, child->type, m.settings.use_type_prefix);
        if (!entry.empty())
            add(entry.c_str(), file_type(child->type));
    }
}

// Positions 0 to count - 1, in ascending order, so that a copy creates
// them in turn.
void fill_numbers(const entry_sink &add, long count, mode_t type)
{
    // 24 bytes hold any long in decimal with its sign and terminator.
    char name[24];
    for (long i = 0; i < count; i++) {
        snprintf(name, sizeof name, "%ld", i);
        add(name, type);
    }
}

// Each listed slot n gives a directory "n" and, when chunk links are shown, a link "x,z" with x =
// n % 32 and z = n / 32: slot 33 gives "33" and "1,1".
void fill_region_root(mount &m, const entry_sink &add)
{
    mounted_file &f = m.file();
    char name[24];
    for (unsigned n = 0; n < region_chunk_count; n++) {
        if (!chunk_listed(f.chunks[n]))
            continue;
        snprintf(name, sizeof name, "%u", n);
        add(name, S_IFDIR);
        if (m.settings.chunk_links_visible) {
            snprintf(name, sizeof name, "%u,%u", n % 32, n / 32);
            add(name, S_IFLNK);
        }
    }
}

// The type bits and size of each kind of record; a region root is answered
// by its caller.
void kind_attributes(mount &m, const fs_node *r, struct stat *st)
{
    number_text t;
    std::visit(overloaded{
                   [&](const tree_record &n) {
                       // Full permissions here; nbt_fgetattr masks them afterwards.
                       st->st_mode = is_directory_type(n.node->type) ? 040777 : 0100666;
                       st->st_size = tree_node_size(m, n.node);
                       // Only a chunk's root in a region file takes the chunk's timestamp as its
                       // modification time.
                       if (n.chunk_root && m.file().region)
                           st->st_mtime = time_t(r->chunk->timestamp);
                   },
                   [&](const element_record &e) {
                       st->st_mode = 0100666;
                       // Size of the element's formatted text, or 0 when formatting fails.
                       st->st_size = format_element(e.array, e.index, t) ? off_t(t.length) : 0;
                   },
                   [&](const type_file_record &l) {
                       st->st_mode = 0100666;
                       st->st_size = off_t(element_type_text(l.list).size() + 1);
                   },
                   [&](const chunk_link_record &l) {
                       // Symbolic link whose size is the length of its target text.
                       st->st_mode = 0120666;
                       st->st_size = off_t(l.target.size());
                   },
                   [](const region_root_record &) {},
                   [&](const world_folder_record &) { st->st_mode = 040777; },
                   [&](const snbt_file_record &s) {
                       st->st_mode = 0100666;
                       st->st_size = snbt_text_size(s);
                   },
               },
               r->what);
}

// The inode number: the address of what the record stands for, which is
// the same for every record of one object.
ino_t inode_of(mount &m, const fs_node *r)
{
    // Each kind maps to an address: a tree node its own, an element its array node's, a ".type"
    // file the list's payload. A chunk link takes the address of its own record, and the region
    // root is 1.
    return std::visit(overloaded{
                          [](const tree_record &n) { return ino_t(uintptr_t(n.node)); },
                          [](const element_record &e) { return ino_t(uintptr_t(e.array)); },
                          [](const type_file_record &l) { return ino_t(uintptr_t(l.list->payload.tag_list)); },
                          [](const chunk_link_record &l) { return ino_t(uintptr_t(&l)); },
                          [](const region_root_record &) { return ino_t(1); },
                          [&](const world_folder_record &w) { return ino_t(world_folder_inode(m, w.path)); },
                          // Nodes lie at even addresses.
                          [](const snbt_file_record &s) { return ino_t(uintptr_t(s.container) + 1); },
                      },
                      r->what);
}

} // namespace

// The looked-up record is passed as a handle id, so a path request and a handle request fill
// attributes through the same code in nbt_fgetattr.
int nbt_getattr(mount &m, const char *path, struct stat *st)
{
    record_ptr record;
    if (int result = lookup_path(m, path, record))
        return result;
    return nbt_fgetattr(m, path, st, handle_id(uintptr_t(record.get())));
}

int nbt_fgetattr(mount &m, const char *path, struct stat *st, handle_id fh)
{
    const fs_node *r = use_handle(m, fh);
    if (int result = check_usable(r))
        return result;
    *st = {};
    // Every entry, directories included, reports one link.
    st->st_nlink = 1;
    st->st_uid = m.settings.mount_uid;
    st->st_gid = m.settings.mount_gid;
    // A read-only mount shows no write permission.
    mode_t mask = m.settings.fs_umask | (m.settings.read_only ? 0222 : 0);
    // kind_attributes leaves a region root untouched, so its mode is set here; the root is refused
    // when the file is not a region.
    if (std::holds_alternative<region_root_record>(r->what)) {
        if (!m.file().region)
            return region_root_misuse(path);
        st->st_mode = 040777;
    }
    // Inode and kind are filled before the mask is applied, since kind_attributes overwrites
    // st_mode.
    st->st_ino = inode_of(m, r);
    kind_attributes(m, r, st);
    // With umask 022 on a read-only mount the mask is 0222, so 0100666 becomes 0100444.
    st->st_mode &= ~mask;
    return 0;
}

int nbt_readdir(mount &m, const char *path, const entry_sink &add, handle_id fh)
{
    const fs_node *r = use_handle(m, fh);
    if (int result = check_usable(r))
        return result;
    if (std::holds_alternative<region_root_record>(r->what)) {
        if (!m.file().region)
            return region_root_misuse(path);
        fill_region_root(m, add);
        return 0;
    }
    if (const auto *w = std::get_if<world_folder_record>(&r->what)) {
        fill_world_folder(m, w->path, add);
        return 0;
    }
    // tree() yields nothing for records that are not tree nodes, which cannot be listed.
    const nbt_node *n = r->tree();
    if (!n)
        return -ENOTDIR;
    switch (n->type) {
    case TAG_COMPOUND:
        fill_compound(m, n, add);
        return 0;
    case TAG_LIST:
        // renumber_positions runs before any number is listed; shown_position in lookup.cpp maps
        // listed names back through m.gaps.
        renumber_positions(m, n);
        // ".type" is listed only when the element type has a name.
        if (!type_name(n->payload.tag_list->data->type).empty())
            add(".type", S_IFREG);
        // Every position is a directory or a file according to the list's one element type.
        fill_numbers(add, long(count_children(m.indexes, n)), file_type(n->payload.tag_list->data->type));
        return 0;
    case TAG_INT_ARRAY:
    case TAG_LONG_ARRAY:
        renumber_positions(m, n);
        fill_numbers(add, long(array_length(n)), S_IFREG);
        return 0;
    default:
        return -ENOTDIR;
    }
}

namespace {

// A change of what the tree does not hold: succeeds for every object that
// exists.
int accept_unchanged(mount &m, const char *path)
{
    // Only the lookup result is returned, so a missing path still fails with its error.
    record_ptr r;
    return lookup_path(m, path, r);
}

} // namespace

int nbt_utimens(mount &m, const char *path) { return accept_unchanged(m, path); }

int nbt_chmod(mount &m, const char *path) { return accept_unchanged(m, path); }

int nbt_chown(mount &m, const char *path) { return accept_unchanged(m, path); }

int nbt_readlink(mount &m, const char *path, char *buf, size_t size)
{
    // A zero-size buffer has no room even for the terminator.
    if (size == 0)
        return -EINVAL;
    record_ptr r;
    if (int result = lookup_path(m, path, r))
        return result;
    const auto *link = std::get_if<chunk_link_record>(&r->what);
    if (!link)
        return -EINVAL;
    // At most size - 1 bytes are copied and the rest is dropped: target "1023" with size 3 gives
    // "10".
    size_t n = std::min(size - 1, link->target.size());
    memcpy(buf, link->target.data(), n);
    buf[n] = '\0';
    return 0;
}
