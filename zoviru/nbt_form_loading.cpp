// Loading and saving a whole file in whichever form it has: gzip, zlib or
// none around big- or little-endian NBT, with or without the 8-byte header
// of a level.dat. The form is told by the content: every reading is first
// checked with the scanner, which allocates nothing, and the tree is built
// once, from the reading chosen.
#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "binary_parser.h"
#include "binary_writer.h"
#include "buffer.h"
#include "byte_order.h"
#include "compression.h"
#include "reused_objects.h"
#include "load_limits.h"
#include "stream_reading.h"
#include "zoviru.h"

namespace {

constexpr size_t header_size = 8;

// One way to read the uncompressed bytes: where the tree starts, in which
// order, and how many bytes it takes.
struct reading {
    nbt_status status = STATUS_CORRUPT;
    nbt_byte_order order = NBT_BIG_ENDIAN;
    size_t offset = 0;
    size_t consumed = 0;
};

reading try_reading(const unsigned char *data, size_t len, size_t offset, nbt_byte_order order,
                    const nbt_limits &limits)
{
    reading r;
    r.order = order;
    r.offset = offset;
    r.status = zoviru::binary_extent(data + offset, len - offset, order, &limits, &r.consumed);
    return r;
}

// The orders to try, most likely first: a level.dat is little-endian, a plain
// file usually big-endian.
struct order_list {
    nbt_byte_order items[2];
    size_t count;
    const nbt_byte_order *begin() const { return items; }
    const nbt_byte_order *end() const { return items + count; }
};

order_list orders(nbt_byte_order want, nbt_byte_order first)
{
    if (want != NBT_ANY_ENDIAN)
        return {{want, want}, 1};
    nbt_byte_order second = first == NBT_BIG_ENDIAN ? NBT_LITTLE_ENDIAN : NBT_BIG_ENDIAN;
    return {{first, second}, 2};
}

// The header's length field matches the bytes after it.
bool header_fits(const unsigned char *data, size_t len)
{
    return len >= header_size && zoviru::load<uint32_t, std::endian::little>(data + 4) == len - header_size;
}

// Decides how to read the len uncompressed bytes at data (the rule is
// nbt_parse_compressed_form's), filling form's order, header and ambiguity.
reading choose_reading(const unsigned char *data, size_t len, nbt_byte_order want, const nbt_limits &limits,
                       nbt_form &form)
{
    if (header_fits(data, len)) {
        reading found;
        for (nbt_byte_order order : orders(want, NBT_LITTLE_ENDIAN)) {
            reading r = try_reading(data, len, header_size, order, limits);
            // A reading that passes the limits is no reason to try a worse one.
            if (r.status == STATUS_LIMIT && found.status != STATUS_OK)
                return r;
            if (r.status != STATUS_OK || r.consumed != len - header_size)
                continue;
            // The other order is read too, only to tell whether it also fits.
            if (found.status == STATUS_OK) {
                form.ambiguous = true;
                break;
            }
            found = r;
            form.has_header = true;
            form.header_version = zoviru::load<uint32_t, std::endian::little>(data);
        }
        if (found.status == STATUS_OK)
            return found;
    }
    reading best;
    bool whole_seen = false;
    for (nbt_byte_order order : orders(want, NBT_BIG_ENDIAN)) {
        reading r = try_reading(data, len, 0, order, limits);
        if (r.status == STATUS_LIMIT && !whole_seen)
            return r;
        if (r.status != STATUS_OK)
            continue;
        if (r.consumed == len && whole_seen)
            form.ambiguous = true;
        whole_seen = whole_seen || r.consumed == len;
        if (best.status != STATUS_OK || r.consumed > best.consumed)
            best = r;
    }
    return best;
}

// Builds the tree of the uncompressed bytes, filling the rest of form.
nbt_node *parse_form(const unsigned char *data, size_t len, nbt_byte_order want, const nbt_limits &limits,
                     nbt_form &form)
{
    bool tag_first = len > 0 && data[0] >= TAG_BYTE && data[0] <= TAG_LONG_ARRAY;
    if (!tag_first && !header_fits(data, len)) {
        errno = STATUS_ZLIB;
        return nullptr;
    }
    reading r = choose_reading(data, len, want, limits, form);
    if (r.status != STATUS_OK) {
        errno = r.status;
        return nullptr;
    }
    size_t consumed = 0;
    nbt_node *tree = zoviru::parse_binary(data + r.offset, len - r.offset, r.order, &limits, &consumed);
    form.byte_order = r.order;
    form.trailing = len - r.offset - consumed;
    return tree;
}

nbt_node *load_form(const unsigned char *bytes, size_t length, nbt_byte_order want, const nbt_limits &limits,
                    nbt_form &form)
{
    form = {};
    if (want != NBT_BIG_ENDIAN && want != NBT_LITTLE_ENDIAN && want != NBT_ANY_ENDIAN) {
        errno = STATUS_CORRUPT;
        return nullptr;
    }
    zoviru::container c = zoviru::detect_container(bytes, length);
    if (c == zoviru::container::none)
        return parse_form(bytes, length, want, limits, form);
    form.container = nbt_detect_container(bytes, length);
    zoviru::scratch out;
    size_t max_out = size_t(std::min<uint64_t>(limits.max_inflated, SIZE_MAX));
    nbt_status status = zoviru::decompress(bytes, length, c, max_out, out);
    if (status == STATUS_OK) {
        nbt_node *tree = parse_form(out.b.data, out.b.len, want, limits, form);
        // A sound stream holds no NBT: the tree is corrupt, as
        // nbt_parse_compressed says, not the compression.
        if (!tree && errno == STATUS_ZLIB)
            errno = STATUS_CORRUPT;
        return tree;
    }
    // Uncompressed data can begin like a zlib header: a root string with a
    // long name, or a little-endian one whose name's length is 29 + 31k.
    if (status == STATUS_ZLIB) {
        nbt_form plain = {};
        if (nbt_node *tree = parse_form(bytes, length, want, limits, plain)) {
            form = plain;
            return tree;
        }
    }
    errno = status;
    return nullptr;
}

} // namespace

extern "C" nbt_node *nbt_parse_compressed_form(const void *data, size_t length, nbt_byte_order order,
                                               const struct nbt_limits *limits, struct nbt_form *form)
{
    errno = STATUS_OK;
    nbt_form found;
    nbt_node *tree = load_form(static_cast<const unsigned char *>(data), data ? length : 0, order,
                               zoviru::effective_limits(limits), found);
    if (form)
        *form = found;
    return tree;
}

extern "C" nbt_node *nbt_parse_file_form(FILE *fp, nbt_byte_order order, const struct nbt_limits *limits,
                                         struct nbt_form *form)
{
    struct buffer in = {};
    if (nbt_status status = zoviru::read_stream(fp, &in)) {
        if (form)
            *form = {};
        errno = status;
        return nullptr;
    }
    nbt_node *tree = nbt_parse_compressed_form(in.data, in.len, order, limits, form);
    int status = errno;
    buffer_free(&in);
    errno = status;
    return tree;
}

namespace {

// The header and the binary form of tree, uncompressed, into b.
nbt_status dump_uncompressed(const nbt_node *tree, const nbt_form &form, struct buffer *b)
{
    if (form.byte_order != NBT_BIG_ENDIAN && form.byte_order != NBT_LITTLE_ENDIAN)
        return STATUS_CORRUPT;
    unsigned char header[header_size] = {};
    if (form.has_header && buffer_append(b, header, sizeof header))
        return STATUS_NO_MEMORY;
    if (nbt_status s = zoviru::dump_binary(tree, b, form.byte_order))
        return s;
    if (!form.has_header)
        return STATUS_OK;
    size_t length = b->len - header_size;
    if (length > UINT32_MAX)
        return STATUS_CORRUPT;
    zoviru::store<uint32_t, std::endian::little>(b->data, form.header_version);
    zoviru::store<uint32_t, std::endian::little>(b->data + 4, uint32_t(length));
    return STATUS_OK;
}

nbt_status dump_form(const nbt_node *tree, const nbt_form &form, struct buffer *out)
{
    if (form.container == NBT_CONTAINER_NONE)
        return dump_uncompressed(tree, form, out);
    if (form.container != NBT_CONTAINER_GZIP && form.container != NBT_CONTAINER_ZLIB)
        return STATUS_CORRUPT;
    zoviru::scratch bin;
    if (nbt_status s = dump_uncompressed(tree, form, &bin.b))
        return s;
    nbt_compression c = form.container == NBT_CONTAINER_GZIP ? COMPRESSION_GZIP : COMPRESSION_ZLIB;
    return zoviru::compress(bin.b.data, bin.b.len, c, out);
}

} // namespace

extern "C" struct buffer nbt_dump_form(const nbt_node *tree, const struct nbt_form *form)
{
    struct buffer out = {};
    nbt_status status = tree && form ? dump_form(tree, *form, &out) : STATUS_CORRUPT;
    if (status != STATUS_OK) {
        buffer_free(&out);
        errno = status;
    }
    return out;
}
