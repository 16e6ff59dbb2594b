// The binary writer behind nbt_dump_binary, for callers inside the library
// that bring their own buffer.
#pragma once

#include "zoviru.h"

namespace zoviru {

// Appends the binary form of tree in order (big- or little-endian) to b. STATUS_CORRUPT for a tree the parser
// could not read back, STATUS_NO_MEMORY; b may then hold part of it.
nbt_status dump_binary(const nbt_node *tree, struct buffer *b, nbt_byte_order order = NBT_BIG_ENDIAN);

} // namespace zoviru
