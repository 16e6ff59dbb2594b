// The binary parser and the scanner in either byte order, for callers inside
// the library.
#pragma once

#include <cstddef>

#include "zoviru.h"

namespace zoviru {

// nbt_parse_order without the check of order (any value but
// NBT_LITTLE_ENDIAN reads big-endian data).
nbt_node *parse_binary(const void *mem, size_t len, nbt_byte_order order, const struct nbt_limits *limits,
                       size_t *consumed);

// Checks the tree at mem as the parser would read it, without building it:
// the status nbt_parse_order would leave in errno, and on success the bytes
// the tree takes in *consumed. Allocates nothing; errno is left alone.
nbt_status binary_extent(const void *mem, size_t len, nbt_byte_order order, const struct nbt_limits *limits,
                         size_t *consumed);

} // namespace zoviru
