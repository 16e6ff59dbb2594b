// The names of tag types in entry names and ".type" files.
#pragma once

#include <optional>
#include <string_view>

#include "zoviru.h"

// The canonical name of a tag type; empty for TAG_END and unknown values.
std::string_view type_name(int type);

// The type a name (canonical or alias) stands for; TAG_INVALID for any other
// text. The match is exact and case-sensitive.
nbt_type type_from_name(std::string_view name);

// An entry name "type:name" split at its first colon: the type the prefix
// names and the name after it. No value when the entry has no colon or the
// text before it names no type: such an entry is a name as it stands
// ("minecraft:stone").
struct prefixed_name {
    nbt_type type;
    std::string_view name;
};
std::optional<prefixed_name> split_type_prefix(std::string_view entry);
