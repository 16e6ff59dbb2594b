// Writing and truncating a string as the text it shows (modified_utf8.h):
// offsets and sizes count bytes of the shown text, and the result is
// stored converted back.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "zoviru.h"

// Puts data at offset of the shown text of the string node s and ends the
// text there; its text is replaced. An offset one past the end (after the newline reading adds)
// keeps that newline, so the pieces of a longer text keep their newlines;
// one further leaves the text as it is. 0, -EFBIG when
// the stored text would exceed max_string_bytes, or -ENOMEM (s unchanged).
int write_shown(nbt_node *s, std::string_view data, size_t offset);

// Cuts the shown text of the string node s to size bytes if it is longer.
// 0 or -ENOMEM.
int truncate_shown(nbt_node *s, size_t size);
