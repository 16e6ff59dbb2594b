/*
 * Keeps the held records in a circular doubly linked ring whose sentinel is handles.held, so
 * holding and releasing only relink pointers. Searches walk the ring; those over a subtree first
 * gather the subtree's nodes into a set. Released or moved nodes are dealt with by flagging
 * records stale or moving them, never by freeing them, so a record lives until its handle is
 * released.
 */
#include "tree/open_handles.h"

#include <cerrno>
#include <unordered_set>
#include <vector>

#include "tree/tree_nodes.h"

namespace {

template <class F> void for_each_held(const handle_registry &handles, F f)
{
    const fs_node *held = &handles.held;
    // The ring ends where it began, at the sentinel; an empty ring points the sentinel at itself.
    for (fs_node *r = held->held_next; r != held;) {
        // The next link is read before f runs, so the walk never reads r's links after f has had
        // it.
        fs_node *next = r->held_next;
        f(r);
        r = next;
    }
}

} // namespace

std::vector<fs_node *> held_within(const handle_registry &handles, const nbt_node *root)
{
    std::vector<fs_node *> found;
    // With no handles held, the costly gathering of the subtree is skipped.
    if (handles.held.held_next == &handles.held)
        return found;
    std::unordered_set<const nbt_node *> nodes;
    find_in_subtree(root, [&nodes](const nbt_node *n) {
        nodes.insert(n);
        return false;
    });
    for_each_held(handles, [&](fs_node *r) {
        // A record without a subject never matches.
        if (r->subject && nodes.count(r->subject))
            found.push_back(r);
    });
    return found;
}

void mark_stale(const std::vector<fs_node *> &records) noexcept
{
    for (fs_node *r : records)
        r->stale = 1;
}

uint64_t hold_in_handle(handle_registry &handles, fs_node *record) noexcept
{
    // Mount-root records never join the ring, and release_handle leaves them alone. The handle
    // number is the record's own address, which handle_record turns back.
    if (!record->mount_root) {
        fs_node &held = handles.held;
        record->held_prev = held.held_prev;
        record->held_next = &held;
        held.held_prev->held_next = record;
        held.held_prev = record;
    }
    return uint64_t(uintptr_t(record));
}

void release_handle(uint64_t fh) noexcept
{
    fs_node *record = handle_record(fh);
    if (record->mount_root)
        return;
    record->held_prev->held_next = record->held_next;
    record->held_next->held_prev = record->held_prev;
    free_fs_node(record);
}

int check_usable(const fs_node *record)
{
    if (record->stale)
        return -ESTALE;
    // An element past the end of its array is gone, however it went.
    if (const auto *e = std::get_if<element_record>(&record->what))
        return e->index >= array_length(static_cast<const nbt_node *>(e->array)) ? -ESTALE : 0;
    return 0;
}

void invalidate_subtree(const handle_registry &handles, const nbt_node *root)
{
    mark_stale(held_within(handles, root));
}

void invalidate_elements_from(const handle_registry &handles, const nbt_node *array, int32_t length)
{
    for_each_held(handles, [&](fs_node *r) {
        const auto *e = std::get_if<element_record>(&r->what);
        // length is the coming size: shrinking to 3 marks the handles on indices 3 and up.
        if (e && e->array == array && e->index >= length)
            r->stale = 1;
    });
}

void follow_move(const std::vector<fs_node *> &records, const nbt_node *root, region_chunk *chunk,
                 list_head *entry) noexcept
{
    for (fs_node *r : records) {
        // Every record moves to the new chunk, but only the record on root itself takes the new
        // cell; nodes below root keep their cells.
        move_record(r, chunk);
        tree_record *t = r->as_tree();
        if (t && t->node == root)
            t->cell = entry;
    }
}

bool type_file_held(const handle_registry &handles, const nbt_node *list)
{
    bool found = false;
    for_each_held(handles, [&](fs_node *r) {
        // The whole ring is still walked, but once found is true the test is skipped.
        found = found || (std::holds_alternative<type_file_record>(r->what) && r->subject == list);
    });
    return found;
}

std::vector<fs_node *> held_records(const handle_registry &handles)
{
    std::vector<fs_node *> found;
    for_each_held(handles, [&](fs_node *r) { found.push_back(r); });
    return found;
}

size_t held_handle_count(const handle_registry &handles)
{
    size_t count = 0;
    for_each_held(handles, [&](fs_node *) { count++; });
    return count;
}
