// Reading a whole stream into memory, for the loaders of files.
#pragma once

#include <cstdio>

#include "zoviru.h"

namespace zoviru {

// Reads fp from its position to its end into in (empty before the call);
// STATUS_IO or STATUS_NO_MEMORY, after which in holds nothing.
nbt_status read_stream(FILE *fp, struct buffer *in);

} // namespace zoviru
