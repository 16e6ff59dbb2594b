// Trees made comparable with what their SNBT text reads back to: what the
// text cannot hold is taken out, so that equal binary forms mean equal trees,
// floats bit for bit.
#pragma once

#include "zoviru.h"

namespace tb {

// Drops the later of two children of a compound with the same name (of
// repeated keys in text the last wins), makes every NaN the same quiet NaN,
// gives every empty list element type End and the root the empty name.
void make_text_comparable(nbt_node *tree);

} // namespace tb
