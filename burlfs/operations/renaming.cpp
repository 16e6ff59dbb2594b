// Renaming and moving nodes within and between compounds and lists (and
// chunks), replacing an existing target. Every check runs before the tree
// edit, which changes all or nothing.
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tree/child_index.h"
#include "entry_names.h"
#include "tree/list_gaps.h"
#include "operations/lookup.h"
#include "tree/loose_text.h"
#include "modified_utf8.h"
#include "operations/operations.h"
#include "saving/save_limits.h"
#include "tree/tree_nodes.h"
#include "tree/tree_edit.h"
#include "type_names.h"
#include "operations/snbt_text.h"
#include "operations/value_text.h"
#include "tree/changes.h"
#include "state/mount.h"

namespace {

// The whole text, less white space at its end, must be one number.
template <class T> int settle_number(const std::string &text, T &target)
{
    size_t end = text.size();
    while (end > 0 && posix_space(text[end - 1]))
        end--;
    if (end == 0)
        return -EINVAL;
    T value;
    int taken = parse_written_number(text.data(), end, 0, value);
    if (taken < 0)
        return taken;
    if (size_t(taken) != end)
        return -EINVAL;
    target = value;
    return 0;
}

int settle_string(const char *text, nbt_node *target)
{
    return nbt_set_string(target, text, strlen(text)) == STATUS_OK ? 0 : -ENOMEM;
}

int settle_bytes(mount &m, region_chunk *chunk, const std::string &text, nbt_node *target)
{
    if (int result = resize_array(m, chunk, target, text.size()))
        return result;
    if (!text.empty())
        memcpy(target->payload.tag_byte_array.data, text.data(), text.size());
    return 0;
}


// Sets target, a value in chunk that is no directory, from the text of
// loose, a loose text (loose_text.h): 0, or -EINVAL when the text is no value of
// target's type, -ERANGE for a number that does not fit it, -ENOMEM; target
// is unchanged on failure.
int settle_loose_text(mount &m, region_chunk *chunk, const nbt_node *loose, nbt_node *target)
{
    const char *stored = loose->payload.tag_string;
    auto &p = target->payload;
    if (target->type == TAG_STRING)
        return settle_string(stored, target);
    std::string text = to_shown(stored);
    switch (target->type) {
    case TAG_BYTE: return settle_number(text, p.tag_byte);
    case TAG_SHORT: return settle_number(text, p.tag_short);
    case TAG_INT: return settle_number(text, p.tag_int);
    case TAG_LONG: return settle_number(text, p.tag_long);
    case TAG_FLOAT: return settle_number(text, p.tag_float);
    case TAG_DOUBLE: return settle_number(text, p.tag_double);
    case TAG_BYTE_ARRAY: return settle_bytes(m, chunk, text, target);
    default: return -EISDIR;
    }
}

// The cell holding the tree node of r, a tree record.
list_head *cell_of(const record_ptr &r) { return r->as_tree()->cell; }

bool is_container(const fs_node *r)
{
    return r->tree() && (r->tree()->type == TAG_LIST || r->tree()->type == TAG_COMPOUND);
}

bool is_nonempty_container(const nbt_node *n)
{
    return (n->type == TAG_LIST || n->type == TAG_COMPOUND) && !list_is_empty(&n->payload.tag_list->entry);
}

// Both ends of a rename: the node, the parent it leaves, and the parent it
// goes to with the entry name it takes there.
struct rename_ends {
    record_ptr old_parent, new_parent, source;
    std::string_view new_name;
};

int find_ends(mount &m, std::string_view from, std::string_view to, rename_ends &e)
{
    mounted_file &f = *m.files.front();
    std::string_view old_name;
    if (int result = lookup_parent(m, from, e.old_parent, old_name))
        return result;
    if (!is_container(e.old_parent.get()))
        return -EPERM;
    if (old_name.empty()) {
        assert(e.old_parent.get() == &f.root);
        return -EINVAL;
    }
    if (int result = lookup_parent(m, to, e.new_parent, e.new_name))
        return result;
    if (e.new_name.empty()) {
        assert(e.new_parent.get() == &f.root);
        return -EINVAL;
    }
    if (!is_container(e.new_parent.get()))
        return -EPERM;
    if (m.settings.read_only)
        return -EROFS;
    // Each file of a world is saved on its own: nothing moves between them.
    if (e.old_parent->file != e.new_parent->file)
        return -EXDEV;
    m.current = e.old_parent->file;
    if (int result = admit_change(m, e.old_parent->chunk, e.new_parent->chunk))
        return result;
    if (int result = get_child_node_by_name(m, e.old_parent.get(), old_name, e.source))
        return result;
    if (!e.source->tree())
        return -EPERM;
    // Through a prefixed alias a node could be moved into itself, which
    // would cut its subtree off the tree.
    if (within_subtree(e.source->tree(), e.new_parent->tree()))
        return -EINVAL;
    return 0;
}

// Whether node may replace target, an entry of the same name.
int check_replaceable(const nbt_node *node, const fs_node *target)
{
    if (!target->tree())
        return -EPERM;
    bool source_dir = is_directory_type(node->type), target_dir = is_directory_type(target->tree()->type);
    if (source_dir && !target_dir)
        return -ENOTDIR;
    if (target_dir && !source_dir)
        return -EISDIR;
    if (is_nonempty_container(target->tree()))
        return -ENOTEMPTY;
    return 0;
}

// To a position of a list: the item there is replaced, one past the last
// is appended.
int rename_into_list(mount &m, const rename_ends &e)
{
    nbt_node *list = e.new_parent->tree(), *node = e.source->tree();
    unsigned long position = 0;
    if (!parse_whole_unsigned(e.new_name, position))
        return -EINVAL;
    if (list->payload.tag_list->data->type != node->type)
        return -EINVAL;
    size_t count = count_children(m.indexes, list);
    if (position > count)
        return -EINVAL;
    if (position == count) {
        // Only the top level renames in place; elsewhere the node moves to
        // the tail of its new parent.
        bool in_place = e.old_parent.get() == e.new_parent.get();
        return move_child(m, cell_of(e.source), e.old_parent->chunk, {list, e.new_parent->chunk}, in_place, {},
                          nullptr);
    }
    list_head *victim = find_child_entry(m.indexes, list, position);
    if (list_cell(victim)->data == node)
        return 0; // one node under two names: nothing to do
    if (is_nonempty_container(list_cell(victim)->data))
        return -ENOTEMPTY;
    replace_child(m, cell_of(e.source), e.old_parent->chunk, e.new_parent->chunk, victim);
    return 0;
}

// To the name spelled spelling in a compound, replacing the entry the new
// entry name shows.
int rename_into_compound(mount &m, const rename_ends &e, std::string_view spelling)
{
    record_ptr target;
    int found = get_child_node_by_name(m, e.new_parent.get(), e.new_name, target);
    if (found != 0 && found != -ENOENT)
        return found;
    list_head *replaced = nullptr;
    std::string name;
    if (found == 0) {
        if (target->tree() && target->tree() == e.source->tree())
            return 0; // one node under two names: nothing to do
        if (int result = check_replaceable(e.source->tree(), target.get()))
            return result;
        replaced = cell_of(target);
        name = target->tree()->name;
    } else if (int result = new_entry_name(spelling, name)) {
        return result;
    }
    bool in_place = e.old_parent.get() == e.new_parent.get();
    return move_child(m, cell_of(e.source), e.old_parent->chunk, {e.new_parent->tree(), e.new_parent->chunk}, in_place,
                      name, replaced);
}

// Loose text renamed onto a value of a compound sets the value, which keeps
// its place; 1 when the target is no such value.
int settle_onto_value(mount &m, const rename_ends &e)
{
    record_ptr target;
    if (get_child_node_by_name(m, e.new_parent.get(), e.new_name, target) != 0 || !target->tree() ||
        target->tree() == e.source->tree() || !cell_of(target) || is_directory_type(target->tree()->type))
        return 1;
    if (int result = settle_loose_text(m, target->chunk, e.source->tree(), target->tree()))
        return result;
    tree_changed(m, {change_kind::value, target->chunk, target->tree(), e.new_parent->tree()});
    detach_child(m, e.old_parent->chunk, cell_of(e.source));
    return 0;
}

int rename_node(mount &m, std::string_view from, std::string_view to)
{
    rename_ends e;
    if (int result = find_ends(m, from, to, e))
        return result;
    // Onto a directory's SNBT text, only loose text goes: it is read in.
    if (e.new_name == snbt_file_name) {
        if (!is_loose_text(m.loose, e.source->tree()))
            return -EPERM;
        return settle_onto_snbt(m, e.new_parent.get(), cell_of(e.source), e.old_parent->chunk);
    }
    if (int result = check_nesting(m, to, e.source->tree()))
        return result;
    // The source was found by the positions last listed; the target counts
    // them afresh.
    if (e.old_parent->tree()->type == TAG_LIST)
        item_moved_out(m, e.old_parent->tree());
    bool into_list = e.new_parent->tree()->type == TAG_LIST;
    if (into_list) {
        renumber_positions(m, e.new_parent->tree());
    } else if (is_loose_text(m.loose, e.source->tree())) {
        int settled = settle_onto_value(m, e);
        if (settled <= 0)
            return settled;
    }
    if (auto prefixed = split_type_prefix(e.new_name)) {
        if (into_list)
            return -ENOENT;
        if (prefixed->type != e.source->tree()->type)
            return -EINVAL; // a rename never changes a type
        return rename_into_compound(m, e, prefixed->name);
    }
    return into_list ? rename_into_list(m, e) : rename_into_compound(m, e, e.new_name);
}

} // namespace

int nbt_rename(mount &m, const char *from, const char *to) { return rename_node(m, from, to); }
