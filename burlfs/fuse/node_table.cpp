/*
 * Numbers the nodes the kernel has looked up and keeps each one, with its parent, name, children
 * and lookup count, in one map keyed by number. remember adds or reuses a number. forget, unlinked
 * and renamed drop references, and collect then erases a node once it has no lookups and no
 * children, walking up through its parents. path_of rebuilds a node's path by following parents up
 * to the root, and touch keeps each node's change times strictly increasing.
 */
#include "fuse/node_table.h"

#include <sys/stat.h>

#include <vector>

node_table::node_table()
{
    known_node &root = nodes_[root_node];
    root.type = S_IFDIR;
    // forget skips the root and collect stops at it, so this count keeps the root in the map.
    root.lookups = 1; // never forgotten
}

const known_node *node_table::find(node_id id) const
{
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

known_node *node_table::find(node_id id)
{
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

void node_table::touch(node_id id, timespec now) noexcept
{
    known_node *n = find(id);
    if (!n)
        return;
    timespec &t = n->changed;
    // A time not past the last one becomes the last plus one nanosecond: last {5, 999999999} and
    // now {5, 0} give {6, 0}.
    if (now.tv_sec < t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec <= t.tv_nsec)) {
        now = t;
        if (++now.tv_nsec == 1000000000) {
            now.tv_sec++;
            now.tv_nsec = 0;
        }
    }
    t = now;
}

node_id node_table::child(node_id parent, std::string_view name) const
{
    const known_node *p = find(parent);
    if (!p)
        return 0;
    auto it = p->children.find(name);
    return it == p->children.end() ? 0 : it->second;
}

node_id node_table::remember(node_id parent, std::string_view name, mode_t type)
{
    // at throws std::out_of_range when parent is not in the table.
    known_node &p = nodes_.at(parent);
    auto it = p.children.find(name);
    if (it != p.children.end()) {
        known_node &n = nodes_.at(it->second);
        if (n.type == type) {
            n.lookups++;
            return it->second;
        }
        // The old node loses its name and parent here but stays in the map while the kernel still
        // holds lookups of it.
        detach(parent, name);
    }
    // next_ advances only after the node is fully linked, so a failed insertion erases the
    // half-made node and leaves the number free for the next call.
    node_id id = next_;
    known_node &n = nodes_[id];
    try {
        n.name = name;
        nodes_.at(parent).children.emplace(n.name, id);
    } catch (...) {
        nodes_.erase(id);
        throw;
    }
    next_++;
    n.parent = parent;
    n.type = type;
    n.lookups = 1;
    return id;
}

void node_table::detach(node_id parent, std::string_view name) noexcept
{
    auto p = nodes_.find(parent);
    if (p == nodes_.end())
        return;
    auto it = p->second.children.find(name);
    if (it == p->second.children.end())
        return;
    node_id id = it->second;
    p->second.children.erase(it);
    // A parent of 0 makes path_of fail for this node and its subtree. The two collects drop the
    // node if nothing holds it, then the parent if it is left empty and unlooked-up.
    nodes_.at(id).parent = 0;
    collect(id);
    collect(parent);
}

void node_table::collect(node_id id) noexcept
{
    // Stops at the root, at a node still held by lookups or children, or after erasing a node
    // whose parent is 0.
    while (id != root_node) {
        auto it = nodes_.find(id);
        if (it == nodes_.end() || it->second.lookups > 0 || !it->second.children.empty())
            return;
        node_id parent = it->second.parent;
        if (parent) {
            auto p = nodes_.find(parent);
            if (p != nodes_.end())
                p->second.children.erase(it->second.name);
        }
        nodes_.erase(it);
        if (!parent)
            return;
        id = parent;
    }
}

void node_table::forget(node_id id, uint64_t count) noexcept
{
    auto it = nodes_.find(id);
    if (it == nodes_.end() || id == root_node)
        return;
    // Clamped so that a count larger than the lookups held leaves 0 rather than wrapping around.
    it->second.lookups -= std::min(count, it->second.lookups);
    collect(id);
}

void node_table::unlinked(node_id parent, std::string_view name) noexcept { detach(parent, name); }

void node_table::renamed(node_id from, std::string_view from_name, node_id to, std::string_view to_name)
{
    node_id id = child(from, from_name);
    // An unknown source still takes the target's name away, because that name now names what was
    // moved.
    if (!id) {
        detach(to, to_name);
        return;
    }
    known_node &n = nodes_.at(id);
    std::string name(to_name);
    // Without this, detach below would let collect erase the node and leave n dangling.
    n.lookups++; // kept alive while it moves
    detach(from, from_name);
    detach(to, to_name);
    try {
        nodes_.at(to).children.emplace(name, id);
        n.name = std::move(name);
        n.parent = to;
    } catch (...) {
        n.lookups--;
        collect(id);
        throw;
    }
    n.lookups--;
}

std::optional<std::string> node_table::path_of(node_id id) const
{
    if (id == root_node)
        return "/";
    std::vector<const std::string *> names;
    while (id != root_node) {
        const known_node *n = find(id);
        // A missing node, or one whose parent is 0, means a name on the way is gone.
        if (!n || !n->parent)
            return std::nullopt;
        names.push_back(&n->name);
        id = n->parent;
    }
    std::string path;
    // Names are gathered from leaf to root and joined in reverse: root, then a, then b gives ["b",
    // "a"] and "/a/b".
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        path += '/';
        path += **it;
    }
    return path;
}
