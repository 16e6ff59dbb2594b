// Text saved the way many tools save a file: into a new file beside it,
// then renamed over it (sed -i, editors). In a compound, a file created
// without a type prefix is a string that remembers it was made so, "loose
// text". Renamed onto a value, its text becomes that value, parsed as the
// value's type, and the value keeps its place (renaming.cpp); never renamed
// so, it stays the string it is.
#pragma once

#include <unordered_map>

#include "zoviru.h"


// The strings of a mount that are loose text.
using loose_text_marks = std::unordered_map<const nbt_node *, bool>;

// Notes node, a new string, as loose text; false when memory runs out.
bool note_loose_text(loose_text_marks &loose, const nbt_node *node);
bool is_loose_text(const loose_text_marks &loose, const nbt_node *node);

// The subtree of root is about to be released.
void forget_loose_within(loose_text_marks &loose, const nbt_node *root);
