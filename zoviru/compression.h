// The codecs behind the loaders and the savers: libdeflate on whole buffers,
// with zlib's streaming inflate where a whole buffer cannot be sized.
#pragma once

#include <cstddef>

#include "zoviru.h"

namespace zoviru {

enum class container { gzip, zlib, none };

// What the first bytes say. A gzip or zlib header is unambiguous against NBT,
// whose first byte is a tag type, with one exception: a root TAG_STRING (0x08)
// whose name is at least 7424 bytes long can look like a zlib header.
container detect_container(const unsigned char *data, size_t len);

class scratch;

// Decompresses the first gzip member or the zlib stream at data into out,
// whose storage is used when it is large enough and replaced otherwise; the
// storage stays the caller's whatever the outcome, and out.b.len counts the
// bytes inflated. Bytes after the stream's end are ignored. STATUS_ZLIB
// for data that is not a complete valid stream, STATUS_LIMIT for a stream that
// holds more than max_out bytes, STATUS_NO_MEMORY.
nbt_status decompress(const unsigned char *data, size_t len, container c, size_t max_out, scratch &out);

// The uncompressed NBT data that data holds, as nbt_parse_compressed reads
// it: data itself when it has no gzip or zlib header but starts with a tag
// type, else its stream inflated into out (at most max_out bytes). The form is
// left in *form and *form_len; the status as decompress gives it, and
// STATUS_ZLIB for data that starts with neither.
nbt_status uncompressed_form(const unsigned char *data, size_t len, size_t max_out, scratch &out,
                             const unsigned char **form, size_t *form_len);

// Compresses len bytes at level 6 with a gzip or zlib wrapper into *out.
nbt_status compress(const unsigned char *data, size_t len, nbt_compression c, struct buffer *out);

} // namespace zoviru
