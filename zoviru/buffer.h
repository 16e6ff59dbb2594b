// The growable byte buffer behind the writers, the text dump and the
// (de)compressors. Storage comes from malloc/realloc so that a holder of
// data may release it with free().
#pragma once

#include <cstddef>
#include <cstring>

#include "zoviru.h"

// Makes cap at least total; 0 on success, -1 when memory cannot be had. The
// bytes in use stay as they were; data may move.
int buffer_reserve(struct buffer *b, size_t total);

// buffer_append when the room left is too small.
int buffer_append_growing(struct buffer *b, const void *data, size_t n);

// Copies n bytes behind len and advances len; 0 on success, -1 on failure.
// Inline, as the binary writer calls it for every name and number.
inline int buffer_append(struct buffer *b, const void *data, size_t n)
{
    if (n > b->cap - b->len)
        return buffer_append_growing(b, data, n);
    if (n)
        memcpy(b->data + b->len, data, n);
    b->len += n;
    return 0;
}

// Releases the storage and leaves the buffer empty.
void buffer_free(struct buffer *b);
