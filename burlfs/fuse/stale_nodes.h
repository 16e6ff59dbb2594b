// What a change made through the mount may have made stale of what the
// kernel keeps (names, attributes, contents and listings of the nodes it
// knows, node_table.h), so that the front end tells the kernel before it
// answers the request that made the change.
#pragma once

#include <string_view>
#include <vector>

#include "fuse/node_table.h"

struct stale_node {
    node_id id;
    bool contents; // its pages or its listing too, not only its attributes
};

// How far a change reaches.
enum class reach {
    nothing,
    values,    // the content of what the entry names
    names,     // the entry's name came or went, and its other spellings
    positions, // everything below the directory: names of list items shift
    everything,
};

// Where a request changed something: the entry called name in dir, or with
// an empty name the directory dir itself.
struct touched_entry {
    node_id dir = 0;
    std::string_view name;
};

// Adds to out what a change of reach r at e may have made stale.
void add_stale(const node_table &t, reach r, touched_entry e, std::vector<stale_node> &out);
