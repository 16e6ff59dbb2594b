// Creating and removing nodes and array elements.
#include <cerrno>

#include "child_index.h"
#include "lookup.h"
#include "open_handles.h"
#include "operations.h"
#include "save_limits.h"
#include "tree_cells.h"
#include "tree_edit.h"
#include "type_names.h"
#include "value_text.h"

namespace {

int create_element(fs_node *parent, std::string_view name, record_ptr &out)
{
    nbt_node *array = parent->node;
    long index = 0;
    if (!parse_whole_number(name, index))
        return -EINVAL;
    // Only an index at or past the current length makes an element; for an array of length 3, the
    // name "5" grows the array to length 6.
    if (index < array_length(static_cast<const nbt_node *>(array)))
        return -EEXIST;
    record_ptr r(new_fs_node(ARRAY_ELEMENT_NODE, array, parent->chunk));
    if (int result = resize_array(array, uint64_t(index) + 1))
        return result;
    r->index = int32_t(index);
    mark_modified(r.get());
    out = std::move(r);
    return 0;
}

// The type and name of a new child of a list or compound parent.
int new_child_spec(nbt_node *parent, std::string_view name, nbt_type &type, std::string_view &node_name,
                   bool &named)
{
    if (parent->type == TAG_LIST) {
        unsigned long position = 0;
        // A list child is named by its position, and only the next position is accepted, so a list
        // of 3 children takes only "3": lists grow by appending.
        if (!parse_whole_unsigned(name, position) || name.empty())
            return -EINVAL;
        // The new child takes the element type recorded in the list's header.
        type = parent->payload.tag_list->data->type;
        // The element type must be set through ".type" first; a type the
        // file gave that no node may have is refused likewise.
        if (type < TAG_BYTE || type > TAG_LONG_ARRAY)
            return -EPERM;
        if (position != count_children(parent))
            return -EPERM;
        named = false;
        return 0;
    }
    // A compound child's name carries a type prefix (int32:n makes a child n of that type), and
    // the name left after the prefix must not be empty.
    auto prefixed = split_type_prefix(name);
    if (!prefixed)
        return -EINVAL;
    type = prefixed->type;
    node_name = prefixed->name;
    if (node_name.empty())
        return -EINVAL;
    // A child with the same name blocks creation whatever its type.
    if (find_named_child(parent, node_name, TAG_INVALID))
        return -EEXIST;
    named = true;
    return 0;
}

int create_child(fs_node *parent, std::string_view path, std::string_view name, record_ptr &out)
{
    nbt_type type = TAG_INVALID;
    std::string_view node_name;
    bool named = false;
    if (int result = new_child_spec(parent->node, name, type, node_name, named))
        return result;
    // The nesting check is run on the full path with the new node's type before anything is
    // allocated.
    if (int result = check_nesting(path, type))
        return result;
    record_ptr r(new_fs_node(TREE_NODE, nullptr, parent->chunk));
    nbt_node *node = new_tree_node(type, named ? node_name.data() : nullptr, node_name.size());
    if (!node)
        return -ENOMEM;
    // If attaching fails, the new node belongs to no tree, so it is freed here.
    list_head *entry = attach_child(parent->node, node);
    if (!entry) {
        nbt_free(node);
        return -ENOMEM;
    }
    r->node = r->subject = node;
    // The record keeps the list entry so that a later removal can detach the node directly.
    r->cell = entry;
    mark_modified(r.get());
    out = std::move(r);
    return 0;
}

// Makes the node or array element that path names; the record refers to it.
int create_node(std::string_view path, record_ptr &out)
{
    // A leading slash is dropped; a path with no other slash names a child of the root. Otherwise
    // the parent is looked up with its trailing slash kept.
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    size_t slash = path.rfind('/');
    record_ptr parent;
    std::string_view name = path;
    if (slash != std::string_view::npos) {
        if (int result = lookup_path(path.substr(0, slash + 1), parent))
            return result;
        if (parent->kind != TREE_NODE)
            return -ENOTDIR;
        name = path.substr(slash + 1);
    } else {
        // In region mode the root's children are chunks, which cannot be made this way.
        if (settings.region_mode && root_node.kind == REGION_ROOT_NODE)
            return -EINVAL; // chunks cannot be made
        if (root_node.kind != TREE_NODE)
            return -ENOTDIR;
        parent.reset(&root_node);
    }
    switch (parent->node->type) {
    case TAG_INT_ARRAY:
    case TAG_LONG_ARRAY: return create_element(parent.get(), name, out);
    case TAG_LIST:
    case TAG_COMPOUND: return create_child(parent.get(), path, name, out);
    default: return -ENOTDIR;
    }
}

int remove_element(fs_node *child, bool directory)
{
    if (directory)
        return -ENOTDIR;
    nbt_node *array = child->node;
    int32_t length = array_length(static_cast<const nbt_node *>(array));
    // Only the last element can be removed: in an array of length 3, index 2 shrinks it to 2,
    // while index 1 answers EBUSY.
    if (child->index + 1 < length)
        return -EBUSY; // only the last element can go
    // An index at or past the length means the array shrank after the record was made.
    if (child->index >= length)
        return -ENOENT;
    if (int result = resize_array(array, uint64_t(child->index)))
        return result;
    mark_modified(child);
    return 0;
}

int remove_tree_node(fs_node *child, bool directory)
{
    nbt_node *node = child->node;
    // A node with no list entry has no parent to detach it from, which is the case for the root.
    if (!child->cell)
        return -EPERM;
    // Only rmdir requires an empty container; unlink detaches a list or compound together with
    // everything below it.
    if (directory) {
        if (node->type != TAG_LIST && node->type != TAG_COMPOUND)
            return -ENOTDIR;
        if (!list_is_empty(&node->payload.tag_list->entry))
            return -ENOTEMPTY;
    }
    detach_child(child->cell);
    mark_modified(child);
    return 0;
}

int remove_node(std::string_view path, bool directory)
{
    record_ptr parent;
    std::string_view name;
    if (int result = lookup_parent(path, parent, name))
        return result;
    if (name.empty())
        return -EINVAL;
    // The children of a region root are chunks, which cannot be removed.
    if (parent->kind == REGION_ROOT_NODE)
        return -EPERM;
    if (settings.read_only)
        return -EROFS;
    record_ptr child;
    if (int result = get_child_node_by_name(parent.get(), name, child))
        return result;
    switch (child->kind) {
    // The list's type entry cannot be removed.
    case LIST_TYPE_NODE: return -EPERM;
    case ARRAY_ELEMENT_NODE: return remove_element(child.get(), directory);
    case TREE_NODE: return remove_tree_node(child.get(), directory);
    case REGION_ROOT_NODE:
    case CHUNK_LINK_NODE: return -EIO; // never the child of a tree node
    }
    return -EIO;
}

} // namespace

// The mode is ignored, because the tree stores no permissions.
int nbt_mkdir(const char *path, mode_t)
{
    if (settings.read_only)
        return -EROFS;
    record_ptr r;
    return create_node(path, r);
}

int nbt_create(const char *path, mode_t, fuse_file_info *fi)
{
    if (settings.read_only)
        return -EROFS;
    record_ptr r;
    if (int result = create_node(path, r))
        return result;
    // The new record passes to the file handle, which owns it from here on.
    hold_in_handle(fi, r.release());
    return 0;
}

int nbt_unlink(const char *path) { return remove_node(path, false); }

int nbt_rmdir(const char *path) { return remove_node(path, true); }
