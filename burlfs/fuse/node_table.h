// The nodes the kernel knows: each a name below a parent node, numbered
// when the kernel first looks it up and kept until it forgets the number.
// A number stands for a path, not for what the path names now, so that a
// list item keeps its number while items before it come and go; what the
// number shows is asked afresh once the kernel's copy is invalidated. The
// type is fixed, as the kernel fixes it: a path that comes to name
// something of another type gets a new number.
#pragma once

#include <sys/types.h>

#include <ctime>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

using node_id = uint64_t;
constexpr node_id root_node = 1;

struct string_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct known_node {
    node_id parent = 0; // 0 once its name is gone (removed, or taken by another)
    std::string name;
    mode_t type = 0; // S_IFMT bits
    uint64_t lookups = 0;
    timespec changed = {}; // none yet: the file system's own time is shown
    bool size_unsure = false;
    std::unordered_map<std::string, node_id, string_hash, std::equal_to<>> children;
};

class node_table {
public:
    node_table();

    // The number for name below parent, of type type, counted as one more
    // lookup by the kernel. A name whose node had another type gets a new
    // number; the old one lives on until forgotten.
    node_id remember(node_id parent, std::string_view name, mode_t type);
    // The kernel dropped count lookups of id.
    void forget(node_id id, uint64_t count) noexcept;
    // The name below parent is gone; its node lives on until forgotten.
    void unlinked(node_id parent, std::string_view name) noexcept;
    // The node named from_name below from moved to to_name below to, taking
    // the place of whatever had that name.
    void renamed(node_id from, std::string_view from_name, node_id to, std::string_view to_name);

    const known_node *find(node_id id) const;
    known_node *find(node_id id);
    // What id shows changed at now (later than its last change, so that
    // every change shows a new time).
    void touch(node_id id, timespec now) noexcept;
    // "/" for the root, "/a/b" below it; none when a name on the way is gone.
    std::optional<std::string> path_of(node_id id) const;
    // The number of name below parent, 0 when the kernel does not know it.
    node_id child(node_id parent, std::string_view name) const;

    // Calls f(id) for id and every known node below it.
    template <class F> void each_below(node_id id, F &&f) const
    {
        f(id);
        if (const known_node *n = find(id))
            for (const auto &[name, c] : n->children)
                each_below(c, f);
    }
    // Calls f(id) for every known node.
    template <class F> void each(F &&f) const
    {
        for (const auto &[id, n] : nodes_)
            f(id);
    }

private:
    void detach(node_id parent, std::string_view name) noexcept;
    // Drops id once nothing refers to it any more, and its parent likewise.
    void collect(node_id id) noexcept;

    std::unordered_map<node_id, known_node> nodes_;
    node_id next_ = root_node + 1;
};
