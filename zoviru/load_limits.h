// The bounds of one load, with the defaults filled in.
#pragma once

#include "zoviru.h"

namespace zoviru {

inline nbt_limits effective_limits(const nbt_limits *given)
{
    nbt_limits l = given ? *given : nbt_limits{};
    if (l.max_inflated == 0)
        l.max_inflated = NBT_DEFAULT_MAX_INFLATED;
    if (l.max_nodes == 0)
        l.max_nodes = NBT_DEFAULT_MAX_NODES;
    return l;
}

} // namespace zoviru
