/*
 * Turns slash-separated paths into fs_node records, one component at a time, starting from the
 * root of the first mounted file. lookup_path hands each component to get_child_node_by_name,
 * which chooses by the parent's kind: a region root yields chunk directories or "x,z" links, a
 * world folder goes to world_child, and a tree node yields the SNBT file, compound children, list
 * positions or array elements. Each step keeps m.current on the file the path has reached, state
 * that later calls such as m.file() read. List and array names are positions as last listed,
 * mapped through m.gaps. lookup_parent splits off the last name for creating and removing.
 */
#include "operations/lookup.h"

#include <cassert>
#include <cerrno>
#include <cstdio>

#include <syslog.h>

#include "tree/child_index.h"
#include "tree/chunk_reading.h"
#include "entry_names.h"
#include "tree/list_gaps.h"
#include "tree/open_handles.h"
#include "type_names.h"
#include "operations/snbt_text.h"
#include "operations/value_text.h"
#include "operations/world_lookup.h"
#include "state/mount.h"

namespace {

// x is read from the digits before the comma and z from the text after it, both from 0 to 31; the
// link targets chunk x + 32 * z, so "3,2" points to "67".
int chunk_link(std::string_view name, size_t comma, record_ptr &out)
{
    unsigned long x = 0, z = 0;
    parse_leading_unsigned(name.substr(0, comma), x);
    if (x > 31 || !parse_whole_unsigned(name.substr(comma + 1), z) || z > 31)
        return -ENOENT;
    char text[8];
    int digits = snprintf(text, sizeof text, "%lu", x + 32 * z);
    // x and z are at most 31, so the target is at most 1023: four digits.
    assert(digits > 0 && digits < 5);
    out.reset(new_fs_node(chunk_link_record{std::string(text, size_t(digits))}, nullptr));
    return 0;
}

// The chunk is loaded before its record is made; the record is marked as a chunk root and carries
// the slot, which attributes.cpp uses for the modification time.
int chunk_directory(mount &m, std::string_view name, record_ptr &out)
{
    mounted_file &f = m.file();
    unsigned long number = 0;
    if (!parse_whole_unsigned(name, number) || number >= region_chunk_count)
        return -ENOENT;
    region_chunk &chunk = f.chunks[number];
    if (!chunk_listed(chunk))
        return -ENOENT;
    if (int e = load_chunk(m, unsigned(number)))
        return e;
    out.reset(new_fs_node(tree_record{chunk.tree, nullptr, true}, &chunk));
    return 0;
}

int region_child(mount &m, std::string_view name, record_ptr &out)
{
    unsigned long x = 0;
    // Digits followed by a comma name a chunk link; anything else is tried as a chunk number.
    size_t stop = parse_leading_unsigned(name, x);
    if (stop < name.size() && name[stop] == ',')
        return chunk_link(name, stop, out);
    return chunk_directory(m, name, out);
}

// The position in a list or array of the entry named name as last listed.
bool shown_position(mount &m, const nbt_node *container, std::string_view name, size_t &position)
{
    // Names that are not whole numbers, or are negative, fail; real_position translates the listed
    // number into the current position.
    long shown = 0;
    return parse_whole_number(name, shown) && shown >= 0 && real_position(m.gaps, container, size_t(shown), position);
}

// The record of the tree node in the cell at e, a child of parent.
int entry_record(const fs_node *parent, list_head *e, record_ptr &out)
{
    out.reset(new_fs_node(tree_record{list_cell(e)->data, e}, parent->chunk));
    return 0;
}

int compound_child(mount &m, fs_node *parent, std::string_view spelling, nbt_type type, record_ptr &out)
{
    // TAG_INVALID as type matches a child of any type.
    list_head *e = find_compound_entry(m, parent->tree(), spelling, type);
    if (!e)
        return -ENOENT;
    return entry_record(parent, e, out);
}

int list_child(mount &m, fs_node *parent, std::string_view name, record_ptr &out)
{
    nbt_node *list = parent->tree();
    struct nbt_list *sentinel = list->payload.tag_list;
    // A list whose element type is not set has no ".type" until one is
    // written, so that a copy (cp -r) can create it; one created and still
    // open is there.
    if (name == ".type" && (!type_name(sentinel->data->type).empty() || type_file_held(m.handles, list)))
        return list_type_record(parent, out);
    // The shown name is mapped to its real position before the child index is searched.
    size_t index = 0;
    list_head *e = nullptr;
    if (!shown_position(m, list, name, index) || !(e = find_child_entry(m.indexes, list, index)))
        return -ENOENT;
    return entry_record(parent, e, out);
}

template <class Array>
int array_element(mount &m, fs_node *parent, const Array &array, std::string_view name, record_ptr &out)
{
    // The bound is checked on the mapped position, against the array's present length.
    size_t index = 0;
    if (!shown_position(m, parent->tree(), name, index) || index >= size_t(array.length))
        return -ENOENT;
    out.reset(new_fs_node(element_record{parent->tree(), int32_t(index)}, parent->chunk));
    return 0;
}

int tree_child(mount &m, fs_node *parent, std::string_view name, record_ptr &out)
{
    nbt_node *node = parent->tree();
    // The SNBT file name is tried before any child, so it wins over a child spelled the same.
    if (name == snbt_file_name && shows_snbt_text(node)) {
        out.reset(new_fs_node(snbt_file_record{node, {}, false, false, false}, parent->chunk));
        return 0;
    }
    // A type prefix can name only a compound's child; lists and arrays refuse it.
    if (auto prefixed = split_type_prefix(name)) {
        if (node->type != TAG_COMPOUND)
            return -ENOENT;
        return compound_child(m, parent, prefixed->name, prefixed->type, out);
    }
    switch (node->type) {
    case TAG_COMPOUND: return compound_child(m, parent, name, TAG_INVALID, out);
    case TAG_LIST: return list_child(m, parent, name, out);
    case TAG_INT_ARRAY: return array_element(m, parent, node->payload.tag_int_array, name, out);
    case TAG_LONG_ARRAY: return array_element(m, parent, node->payload.tag_long_array, name, out);
    default: return -ENOENT;
    }
}

} // namespace

int list_type_record(fs_node *list, record_ptr &out)
{
    out.reset(new_fs_node(type_file_record{list->tree()}, list->chunk));
    return 0;
}

list_head *find_compound_entry(mount &m, nbt_node *compound, std::string_view spelling, nbt_type type)
{
    // A cut spelling cannot be turned into a stored name, so every named child is compared in
    // turn; other spellings use the indexed lookup.
    if (is_cut_spelling(spelling)) {
        list_head *head = &compound->payload.tag_compound->entry;
        for (list_head *e = head->next; e != head; e = e->next) {
            const nbt_node *child = list_cell(e)->data;
            if (child->name && (type == TAG_INVALID || child->type == type) && spelled_by(spelling, child->name))
                return e;
        }
        return nullptr;
    }
    return find_named_child(m.indexes, compound, stored_name(spelling), type);
}

int get_child_node_by_name(mount &m, fs_node *parent, std::string_view name, record_ptr &out)
{
    // An empty component names nothing.
    if (name.empty())
        return -ENOENT;
    if (m.file().region && std::holds_alternative<region_root_record>(parent->what))
        return region_child(m, name, out);
    if (const auto *folder = std::get_if<world_folder_record>(&parent->what))
        return world_child(m, folder->path, name, out);
    if (parent->tree())
        return tree_child(m, parent, name, out);
    return -ENOENT;
}

// "/a/b" is handled as follows: the leading slash goes, "a" is looked up, "/b" remains, its slash
// goes, and "b" is looked up; a trailing slash adds no step.
int lookup_path(mount &m, std::string_view path, record_ptr &out)
{
    // Every path starts at the root of the first file: the file mounted, or
    // the world folder.
    m.current = m.files.front().get();
    record_ptr current(&m.current->root);
    for (;;) {
        if (!path.empty() && path.front() == '/')
            path.remove_prefix(1);
        if (path.empty())
            break;
        // The first character always belongs to the component.
        size_t end = path.find('/', 1);
        if (end == std::string_view::npos)
            end = path.size();
        record_ptr child;
        if (int result = get_child_node_by_name(m, current.get(), path.substr(0, end), child))
            return result;
        // A step into a file of a world moves the operation into that file.
        if (child->file)
            m.current = child->file;
        else
            child->file = m.current;
        current = std::move(child);
        // The slash left at the front is removed at the top of the next pass.
        path.remove_prefix(end);
    }
    out = std::move(current);
    return 0;
}

int lookup_parent(mount &m, std::string_view path, record_ptr &parent, std::string_view &name)
{
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    size_t slash = path.rfind('/');
    // "a/b/c" gives name "c" and parent path "a/b/"; without a slash the whole path is the name
    // and the parent is the root; "a/" gives an empty name, which callers check.
    name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    record_ptr dir;
    if (int result = lookup_path(m, path.substr(0, slash == std::string_view::npos ? 0 : slash + 1), dir))
        return result;
    // Chunks go from a world's region folders as from a region root.
    if (std::holds_alternative<region_root_record>(dir->what) ||
        std::holds_alternative<world_folder_record>(dir->what)) {
        parent = std::move(dir);
        return 0;
    }
    // Any other parent must be a tree node of a type that can hold children.
    if (!dir->tree() || !is_directory_type(dir->tree()->type))
        return -ENOTDIR;
    parent = std::move(dir);
    return 0;
}
