// Path resolution: every request names a path, resolved afresh from the root
// into a record. Results are 0 or a negated error number.
#pragma once

#include <string_view>

#include "tree/chunk_reading.h" // a change to what a lookup found asks admit_change first
#include "state/mount_state.h"

struct mount;

// One step: the entry called name below parent. -ENOENT when there is none,
// -ENOMEM when memory runs out, -EIO when a chunk's data cannot be parsed.
int get_child_node_by_name(mount &m, fs_node *parent, std::string_view name, record_ptr &out);

// The child of a compound that an entry name (without type prefix) shows,
// of type type unless that is TAG_INVALID; null when there is none.
list_head *find_compound_entry(mount &m, nbt_node *compound, std::string_view spelling, nbt_type type);

// The record of the ".type" file of list, a list's record.
int list_type_record(fs_node *list, record_ptr &out);

// The record a path names, from the mounted file's root; "" and "/" give
// the root itself.
int lookup_path(mount &m, std::string_view path, record_ptr &out);

// The directory that holds the last component of path, and that component.
// The parent is the root, a world folder or a list, compound or array node
// (-ENOTDIR otherwise).
int lookup_parent(mount &m, std::string_view path, record_ptr &parent, std::string_view &name);
