// The loaders and savers of whole NBT files: gzip, zlib or uncompressed data
// in, gzip or zlib data out.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <sys/stat.h>

#include "buffer.h"
#include "compression.h"
#include "binary_writer.h"
#include "reused_objects.h"
#include "load_limits.h"
#include "stream_reading.h"
#include "zoviru.h"

using zoviru::container;

namespace {

constexpr size_t read_step = 4096;

// What is left of a regular file from the stream's position; 0 when unknown.
size_t bytes_left(FILE *fp)
{
    struct stat st;
    int fd = fileno(fp);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    off_t at = ftello(fp);
    return at >= 0 && st.st_size > at ? size_t(st.st_size - at) : 0;
}

} // namespace

nbt_status zoviru::read_stream(FILE *fp, struct buffer *in)
{
    // A regular file is read in one piece into room for all of it; one byte
    // more shows that it has not grown meanwhile.
    size_t expected = bytes_left(fp);
    for (;;) {
        size_t room = in->len == 0 && expected > 0 ? expected + 1 : read_step;
        if (buffer_reserve(in, in->len + room)) {
            buffer_free(in);
            return STATUS_NO_MEMORY;
        }
        in->len += fread(in->data + in->len, 1, in->cap - in->len, fp);
        if (ferror(fp)) {
            buffer_free(in);
            return STATUS_IO;
        }
        if (feof(fp))
            return STATUS_OK;
    }
}

nbt_status zoviru::uncompressed_form(const unsigned char *data, size_t len, size_t max_out, scratch &out,
                                     const unsigned char **form, size_t *form_len)
{
    container c = detect_container(data, len);
    if (c == container::none) {
        // Uncompressed NBT starts with the root's tag type; anything else is
        // taken for a stream this library cannot read.
        if (len == 0 || data[0] < TAG_BYTE || data[0] > TAG_LONG_ARRAY)
            return STATUS_ZLIB;
        *form = data;
        *form_len = len;
        return STATUS_OK;
    }
    nbt_status status = decompress(data, len, c, max_out, out);
    *form = out.b.data;
    *form_len = out.b.len;
    return status;
}

namespace {

// nbt_parse_compressed_limited, telling in found what the data were taken for.
nbt_node *parse_compressed(const void *chunk_start, size_t length, const struct nbt_limits *given,
                           nbt_container &found)
{
    errno = STATUS_OK;
    nbt_limits limits = zoviru::effective_limits(given);
    auto *bytes = static_cast<const unsigned char *>(chunk_start);
    found = nbt_detect_container(bytes, length);
    zoviru::scratch out;
    size_t max_out = size_t(std::min<uint64_t>(limits.max_inflated, SIZE_MAX));
    const unsigned char *form;
    size_t form_len;
    nbt_status status = zoviru::uncompressed_form(bytes, length, max_out, out, &form, &form_len);
    if (status == STATUS_OK)
        return nbt_parse_limited(form, form_len, &limits);
    // A root string with a long name can look like a zlib header.
    if (status == STATUS_ZLIB && length > 0 && bytes[0] == TAG_STRING) {
        if (nbt_node *tree = nbt_parse_limited(bytes, length, &limits)) {
            found = NBT_CONTAINER_NONE;
            return tree;
        }
    }
    errno = status;
    return nullptr;
}

// nbt_parse_file_limited, telling in found what the data were taken for.
nbt_node *parse_file(FILE *fp, const struct nbt_limits *limits, nbt_container &found)
{
    errno = STATUS_OK;
    found = NBT_CONTAINER_NONE;
    struct buffer in = {};
    if (nbt_status status = zoviru::read_stream(fp, &in)) {
        errno = status;
        return nullptr;
    }
    nbt_node *tree = parse_compressed(in.data, in.len, limits, found);
    int status = errno;
    buffer_free(&in);
    errno = status;
    return tree;
}

} // namespace

extern "C" nbt_node *nbt_parse_compressed(const void *chunk_start, size_t length)
{
    return nbt_parse_compressed_limited(chunk_start, length, nullptr);
}

extern "C" nbt_node *nbt_parse_compressed_limited(const void *chunk_start, size_t length,
                                                  const struct nbt_limits *limits)
{
    nbt_container found;
    return parse_compressed(chunk_start, length, limits, found);
}

extern "C" nbt_node *nbt_parse_file(FILE *fp) { return nbt_parse_file_limited(fp, nullptr); }

extern "C" nbt_node *nbt_parse_file_limited(FILE *fp, const struct nbt_limits *limits)
{
    nbt_container found;
    return parse_file(fp, limits, found);
}

extern "C" nbt_node *nbt_parse_file_container(FILE *fp, const struct nbt_limits *limits, nbt_container *container)
{
    nbt_container found;
    nbt_node *tree = parse_file(fp, limits, found);
    if (container)
        *container = found;
    return tree;
}

extern "C" nbt_node *nbt_parse_path(const char *filename)
{
    FILE *fp = fopen(filename, "rb");
    if (!fp) {
        errno = STATUS_IO;
        return nullptr;
    }
    nbt_node *tree = nbt_parse_file(fp);
    int status = errno;
    fclose(fp);
    errno = status;
    return tree;
}

extern "C" struct buffer nbt_dump_compressed(const nbt_node *tree, nbt_compression compression)
{
    struct buffer out = {};
    if (!tree)
        return out;
    zoviru::scratch bin;
    nbt_status status = zoviru::dump_binary(tree, &bin.b);
    if (status == STATUS_OK)
        status = zoviru::compress(bin.b.data, bin.b.len, compression, &out);
    errno = status;
    return out;
}

extern "C" nbt_status nbt_dump_file(const nbt_node *tree, FILE *fp, nbt_compression compression)
{
    struct buffer out = nbt_dump_compressed(tree, compression);
    if (!out.data)
        return nbt_status(errno);
    size_t written = 0;
    while (written < out.len) {
        size_t n = fwrite(out.data + written, 1, out.len - written, fp);
        // A write that takes nothing and reports no error would loop forever.
        if (ferror(fp) || n == 0) {
            buffer_free(&out);
            return STATUS_IO;
        }
        written += n;
    }
    buffer_free(&out);
    return STATUS_OK;
}

extern "C" nbt_status nbt_uncompress_into(const void *mem, size_t len, const struct nbt_limits *given,
                                          struct buffer *out)
{
    int saved = errno;
    nbt_status status;
    try {
        nbt_limits limits = zoviru::effective_limits(given);
        auto *bytes = static_cast<const unsigned char *>(mem);
        zoviru::scratch room(*out);
        *out = {}; // the storage is room's until handed back
        const unsigned char *form = nullptr;
        size_t form_len = 0;
        size_t max_out = size_t(std::min<uint64_t>(limits.max_inflated, SIZE_MAX));
        status = zoviru::uncompressed_form(bytes, len, max_out, room, &form, &form_len);
        // A root string with a long name can look like a zlib header.
        if (status == STATUS_ZLIB && len > 0 && bytes[0] == TAG_STRING) {
            status = STATUS_OK;
            form = bytes;
            form_len = len;
        }
        status = room.keep_as(out, status, form, form_len);
    } catch (const std::bad_alloc &) {
        status = STATUS_NO_MEMORY;
    }
    errno = saved;
    return status;
}
