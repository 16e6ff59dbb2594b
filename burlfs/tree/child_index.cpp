#include "tree/child_index.h"

#include <cstdint>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

// Containers with at most this many children are walked; an index would not
// pay for itself.
constexpr size_t walk_limit = 32;
// All indexes together hold at most this many entries; beyond it they are
// dropped and rebuilt on demand.
constexpr size_t entry_limit = size_t(1) << 22;

nbt_node *node_at(list_head *entry) { return list_cell(entry)->data; }

// The index of a container, or null when it is small enough to walk.
child_index *index_of(child_indexes &ci, const nbt_node *container)
{
    const struct nbt_list *sentinel = container->payload.tag_list;
    auto found = ci.indexes.find(sentinel);
    if (found != ci.indexes.end())
        return &found->second;
    list_head *head = &container->payload.tag_list->entry;
    size_t seen = 0;
    for (list_head *e = head->next; e != head && seen <= walk_limit; e = e->next)
        seen++;
    if (seen <= walk_limit)
        return nullptr;
    child_index index;
    for (list_head *e = head->next; e != head; e = e->next) {
        if (container->type == TAG_COMPOUND && node_at(e)->name)
            index.by_name[node_at(e)->name].push_back(uint32_t(index.entries.size()));
        index.entries.push_back(e);
    }
    if (ci.indexed_entries + index.entries.size() > entry_limit)
        forget_child_indexes(ci);
    ci.indexed_entries += index.entries.size();
    return &ci.indexes.emplace(sentinel, std::move(index)).first->second;
}

} // namespace

list_head *find_named_child(child_indexes &ci, nbt_node *compound, std::string_view name, nbt_type type)
{
    auto matches = [&](list_head *e) {
        const nbt_node *child = node_at(e);
        return child->name && name == child->name && (type == TAG_INVALID || child->type == type);
    };
    if (const child_index *index = index_of(ci, compound)) {
        auto found = index->by_name.find(name);
        if (found != index->by_name.end())
            for (uint32_t position : found->second)
                if (matches(index->entries[position]))
                    return index->entries[position];
        return nullptr;
    }
    list_head *head = &compound->payload.tag_compound->entry;
    for (list_head *e = head->next; e != head; e = e->next)
        if (matches(e))
            return e;
    return nullptr;
}

list_head *find_child_entry(child_indexes &ci, nbt_node *container, size_t index)
{
    if (const child_index *i = index_of(ci, container))
        return index < i->entries.size() ? i->entries[index] : nullptr;
    list_head *head = &container->payload.tag_list->entry;
    size_t position = 0;
    for (list_head *e = head->next; e != head; e = e->next, position++)
        if (position == index)
            return e;
    return nullptr;
}

size_t count_children(child_indexes &ci, const nbt_node *container)
{
    if (const child_index *i = index_of(ci, container))
        return i->entries.size();
    size_t count = 0;
    const list_head *head = &container->payload.tag_list->entry;
    for (const list_head *e = head->next; e != head; e = e->next)
        count++;
    return count;
}

uint64_t count_subtree(child_indexes &ci, const nbt_node *container)
{
    auto found = ci.subtree_sizes.find(container);
    if (found != ci.subtree_sizes.end())
        return found->second;
    uint64_t size = nbt_size(container);
    if (ci.subtree_sizes.size() >= entry_limit)
        ci.subtree_sizes.clear();
    ci.subtree_sizes.emplace(container, size);
    return size;
}

void note_appended(child_indexes &ci, const nbt_node *container, list_head *entry)
{
    // The container's own count grows by the new subtree, so that a build
    // of many children through the mount, which asks for the container's
    // size at every step, never counts it again; the counts above it are
    // forgotten (their nodes are not known from here).
    auto own = ci.subtree_sizes.find(container);
    uint64_t grown = own == ci.subtree_sizes.end() ? 0 : own->second + nbt_size(node_at(entry));
    ci.subtree_sizes.clear();
    if (grown) {
        try {
            ci.subtree_sizes.emplace(container, grown);
        } catch (const std::bad_alloc &) {
        }
    }
    auto found = ci.indexes.find(container->payload.tag_list);
    if (found == ci.indexes.end())
        return;
    if (ci.indexed_entries >= entry_limit) {
        forget_child_indexes(ci);
        return;
    }
    child_index &index = found->second;
    // The index must hold every child or none: one that cannot grow goes.
    try {
        index.entries.reserve(index.entries.size() + 1);
        if (container->type == TAG_COMPOUND && node_at(entry)->name)
            index.by_name[node_at(entry)->name].push_back(uint32_t(index.entries.size()));
        index.entries.push_back(entry);
        ci.indexed_entries++;
    } catch (const std::bad_alloc &) {
        ci.indexed_entries -= index.entries.size();
        ci.indexes.erase(found);
    }
}

void forget_child_indexes(child_indexes &ci) noexcept
{
    // Clearing a map costs its bucket count even when it is empty; several
    // steps of one change may each forget.
    if (ci.indexes.empty() && ci.subtree_sizes.empty())
        return;
    ci.indexes.clear();
    ci.indexed_entries = 0;
    ci.subtree_sizes.clear();
}
