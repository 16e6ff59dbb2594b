// What a save can write, checked when a change is made, so that the save at
// unmount never refuses a tree the mount accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zoviru.h"

struct mount;

// A string's length field holds 16 bits.
constexpr size_t max_string_bytes = UINT16_MAX;

// 0, or -EMLINK when node, placed where path names, would hold a list or
// compound nested deeper below its root than NBT_MAX_DEPTH.
int check_nesting(mount &m, std::string_view path, const nbt_node *node);

// The same for node placed depth levels below its root.
int check_nesting_below(size_t depth, const nbt_node *node);

// The same for a new, empty node of type type.
int check_nesting(mount &m, std::string_view path, nbt_type type);
