// Creating and removing nodes and array elements.
#include <cerrno>
#include <optional>
#include <string>

#include <syslog.h>

#include "tree/child_index.h"
#include "entry_names.h"
#include "tree/changes.h"
#include "tree/list_gaps.h"
#include "operations/lookup.h"
#include "tree/loose_text.h"
#include "tree/open_handles.h"
#include "operations/operations.h"
#include "saving/save_limits.h"
#include "tree/tree_nodes.h"
#include "tree/tree_edit.h"
#include "type_names.h"
#include "operations/value_text.h"
#include "state/mount.h"

namespace {

int create_element(mount &m, fs_node *parent, std::string_view name, record_ptr &out)
{
    nbt_node *array = parent->tree();
    long index = 0;
    if (!parse_whole_number(name, index))
        return -EINVAL;
    if (index < array_length(static_cast<const nbt_node *>(array)))
        return -EEXIST;
    record_ptr r(new_fs_node(element_record{array, int32_t(index)}, parent->chunk));
    if (int result = resize_array(m, parent->chunk, array, uint64_t(index) + 1))
        return result;
    out = std::move(r);
    return 0;
}

// What a new child of a list or compound is: its type, its stored name
// (none in a list), and whether it is loose text (loose_text.h).
struct child_spec {
    nbt_type type = TAG_INVALID;
    std::optional<std::string> name;
    bool loose = false;
};

// A stored name for a new child from its spelling.
int new_name(std::string_view spelling, std::optional<std::string> &out)
{
    if (spelling.empty())
        return -EINVAL;
    std::string name;
    if (int result = new_entry_name(spelling, name))
        return result;
    out = std::move(name);
    return 0;
}

int new_child_spec(mount &m, const char *path, nbt_node *parent, std::string_view name, bool directory,
                   child_spec &spec)
{
    if (parent->type == TAG_LIST) {
        unsigned long position = 0;
        if (!parse_whole_unsigned(name, position) || name.empty())
            return -EINVAL;
        spec.type = parent->payload.tag_list->data->type;
        // The element type must be set through ".type" first; a type the
        // file gave that no node may have is refused likewise.
        if (spec.type < TAG_BYTE || spec.type > TAG_LONG_ARRAY)
            return -EPERM;
        if (position != count_children(m.indexes, parent))
            return -EPERM;
        return 0;
    }
    if (auto prefixed = split_type_prefix(name)) {
        spec.type = prefixed->type;
        if (int result = new_name(prefixed->name, spec.name))
            return result;
    } else if (directory) {
        syslog(LOG_DEBUG, "Cannot make %s: a new directory in a compound needs a type prefix, such as compound:",
               path);
        return -EINVAL;
    } else {
        // A file without a type prefix holds text until it is renamed onto
        // a value, as tools that save through a new file do.
        spec.type = TAG_STRING;
        spec.loose = true;
        if (int result = new_name(name, spec.name))
            return result;
    }
    if (find_named_child(m.indexes, parent, *spec.name, TAG_INVALID))
        return -EEXIST;
    return 0;
}

int create_child(mount &m, const char *path, fs_node *parent, std::string_view name, bool directory, record_ptr &out)
{
    child_spec spec;
    if (int result = new_child_spec(m, path, parent->tree(), name, directory, spec))
        return result;
    if (int result = check_nesting(m, path, spec.type))
        return result;
    record_ptr r(new_fs_node(tree_record{}, parent->chunk));
    const char *name_text = spec.name ? spec.name->data() : nullptr;
    // A new list's element type is left unset, for ".type" to set.
    nbt_node *node = nbt_new_node(spec.type, name_text, spec.name ? spec.name->size() : 0);
    if (!node)
        return -ENOMEM;
    if (spec.loose && !note_loose_text(m.loose, node)) {
        nbt_free(node);
        return -ENOMEM;
    }
    list_head *entry = attach_child(m, parent->chunk, parent->tree(), node);
    if (!entry) {
        forget_loose_within(m.loose, node);
        nbt_free(node);
        return -ENOMEM;
    }
    r->what = tree_record{node, entry};
    r->subject = node;
    out = std::move(r);
    return 0;
}

// Makes the node or array element that path names; the record refers to it.
// directory: made by mkdir.
int create_node(mount &m, const char *full_path, bool directory, record_ptr &out)
{
    mounted_file &f = *m.files.front();
    std::string_view path = full_path;
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    size_t slash = path.rfind('/');
    record_ptr parent;
    std::string_view name = path;
    if (slash != std::string_view::npos) {
        if (int result = lookup_path(m, path.substr(0, slash + 1), parent))
            return result;
        // A world's folders are the game's: no file, folder or chunk is made there.
        if (std::holds_alternative<world_folder_record>(parent->what))
            return -EPERM;
        if (!parent->tree())
            return -ENOTDIR;
        name = path.substr(slash + 1);
    } else {
        if (f.region && std::holds_alternative<region_root_record>(f.root.what))
            return -EINVAL; // chunks cannot be made
        if (std::holds_alternative<world_folder_record>(f.root.what))
            return -EPERM;
        m.current = &f;
        if (!f.root.tree())
            return -ENOTDIR;
        parent.reset(&f.root);
    }
    if (int result = admit_change(m, parent->chunk))
        return result;
    switch (parent->tree()->type) {
    case TAG_INT_ARRAY:
    case TAG_LONG_ARRAY:
        renumber_positions(m, parent->tree());
        return create_element(m, parent.get(), name, out);
    case TAG_LIST:
        renumber_positions(m, parent->tree());
        // An untyped list has no ".type" file until it is made (cp -r).
        if (name == ".type" && !directory)
            return list_type_record(parent.get(), out);
        return create_child(m, full_path, parent.get(), name, directory, out);
    case TAG_COMPOUND: return create_child(m, full_path, parent.get(), name, directory, out);
    default: return -ENOTDIR;
    }
}

// The position the entry name showed in a list or array.
size_t listed_position(std::string_view name)
{
    long shown = 0;
    parse_whole_number(name, shown);
    return size_t(shown);
}

int remove_array_entry(mount &m, const fs_node *child, const element_record &e, std::string_view name, bool directory)
{
    if (directory)
        return -ENOTDIR;
    nbt_node *array = e.array;
    if (e.index >= array_length(static_cast<const nbt_node *>(array)))
        return -ENOENT;
    remove_element(m, child->chunk, array, e.index);
    leave_gap(m, array, listed_position(name));
    return 0;
}

bool is_empty_directory(const nbt_node *node)
{
    if (node->type == TAG_INT_ARRAY || node->type == TAG_LONG_ARRAY)
        return array_length(node) == 0;
    return list_is_empty(&node->payload.tag_list->entry);
}

int remove_tree_node(mount &m, const fs_node *parent, const fs_node *child, const tree_record &t,
                     std::string_view name, bool directory)
{
    nbt_node *node = t.node;
    if (!t.cell)
        return -EPERM;
    if (directory) {
        if (!is_directory_type(node->type))
            return -ENOTDIR;
        if (!is_empty_directory(node))
            return -ENOTEMPTY;
    }
    detach_child(m, child->chunk, t.cell);
    if (parent->tree()->type == TAG_LIST)
        leave_gap(m, parent->tree(), listed_position(name));
    return 0;
}

// rmdir of a chunk deletes it, once it is empty (rm -r empties it first),
// as a directory is deleted; the save at unmount empties its slot. A
// chunk's link and a chunk by unlink are refused.
int remove_chunk(mount &m, fs_node *region_root, std::string_view name, bool directory)
{
    record_ptr chunk;
    if (int result = get_child_node_by_name(m, region_root, name, chunk))
        return result;
    const tree_record *t = chunk->as_tree();
    if (!t || !t->chunk_root)
        return -EPERM;
    // A file may give a chunk a root of any type; only a directory goes.
    if (!is_directory_type(t->node->type))
        return directory ? -ENOTDIR : -EPERM;
    if (!directory)
        return -EISDIR;
    if (!is_empty_directory(t->node))
        return -ENOTEMPTY;
    remove_chunk_tree(m, *chunk->chunk);
    return 0;
}

int remove_node(mount &m, std::string_view path, bool directory)
{
    record_ptr parent;
    std::string_view name;
    if (int result = lookup_parent(m, path, parent, name))
        return result;
    if (name.empty())
        return -EINVAL;
    if (m.settings.read_only)
        return -EROFS;
    if (std::holds_alternative<region_root_record>(parent->what) ||
        std::holds_alternative<world_folder_record>(parent->what))
        return remove_chunk(m, parent.get(), name, directory);
    if (int result = admit_change(m, parent->chunk))
        return result;
    record_ptr child;
    if (int result = get_child_node_by_name(m, parent.get(), name, child))
        return result;
    const fs_node *c = child.get();
    return std::visit(
        overloaded{
            [&](const tree_record &t) { return remove_tree_node(m, parent.get(), c, t, name, directory); },
            [&](const element_record &e) { return remove_array_entry(m, c, e, name, directory); },
            // The element type belongs to the list and goes with it: removing
            // ".type" changes nothing, so that rm -r of a list succeeds.
            [&](const type_file_record &) { return directory ? -ENOTDIR : 0; },
            // Never the child of a tree node.
            [](const chunk_link_record &) { return -EIO; },
            [](const region_root_record &) { return -EIO; },
            [](const world_folder_record &) { return -EIO; },
            // Belongs to its directory, as ".type" does, and goes with it.
            [&](const snbt_file_record &) { return directory ? -ENOTDIR : -EPERM; },
        },
        c->what);
}

} // namespace

int nbt_mkdir(mount &m, const char *path, mode_t)
{
    if (m.settings.read_only)
        return -EROFS;
    record_ptr r;
    return create_node(m, path, true, r);
}

int nbt_create(mount &m, const char *path, mode_t, handle_id &fh)
{
    if (m.settings.read_only)
        return -EROFS;
    record_ptr r;
    if (int result = create_node(m, path, false, r))
        return result;
    r->file = m.current;
    fh = hold_in_handle(m.handles, r.release());
    return 0;
}

int nbt_unlink(mount &m, const char *path) { return remove_node(m, path, false); }

int nbt_rmdir(mount &m, const char *path) { return remove_node(m, path, true); }
