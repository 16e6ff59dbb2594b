#include "fuse/stale_nodes.h"

#include <string>

namespace {

// Whether two entry names may spell one node: the same name, or one of them
// the other with a type prefix (int32:n and n).
bool may_alias(std::string_view a, std::string_view b)
{
    auto prefixed = [](std::string_view longer, std::string_view shorter) {
        return longer.size() > shorter.size() && longer.substr(longer.size() - shorter.size()) == shorter &&
               longer[longer.size() - shorter.size() - 1] == ':';
    };
    return a == b || prefixed(a, b) || prefixed(b, a);
}

void add_below(const node_table &t, node_id id, std::vector<stale_node> &out)
{
    t.each_below(id, [&](node_id n) { out.push_back({n, true}); });
}

// The directory and those above it: sizes count their subtrees, a chunk's
// time is that of its last change, and every ".snbt" file above shows the
// changed text.
void add_ancestors(const node_table &t, node_id dir, bool listing, std::vector<stale_node> &out)
{
    out.push_back({dir, listing});
    for (node_id id = dir; id;) {
        if (node_id text = t.child(id, ".snbt"))
            out.push_back({text, true});
        const known_node *n = t.find(id);
        if (!n)
            break;
        id = n->parent;
        if (id)
            out.push_back({id, false});
    }
}

} // namespace

void add_stale(const node_table &t, reach r, touched_entry e, std::vector<stale_node> &out)
{
    if (r == reach::nothing)
        return;
    if (r == reach::everything || !t.find(e.dir)) {
        t.each([&](node_id id) { out.push_back({id, true}); });
        return;
    }
    if (r == reach::positions || e.name.empty()) {
        add_below(t, e.dir, out);
        add_ancestors(t, e.dir, true, out);
        return;
    }
    for (const auto &[name, id] : t.find(e.dir)->children)
        if (may_alias(name, e.name))
            add_below(t, id, out);
    if (r == reach::names)
        if (node_id type_file = t.child(e.dir, ".type"))
            out.push_back({type_file, true});
    add_ancestors(t, e.dir, r == reach::names, out);
}
