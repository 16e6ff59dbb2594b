/*
 * Holds the codec table: each stored form's encoder and decoder, plus the lookups from compression
 * byte, command-line name and library container to a codec. Encoders serialize the tree through
 * the library, take its buffer and release it with free. The LZ4 encoder compresses the plain NBT
 * bytes with lz4_blocks_encode. Decoders return either a tree or a status with a reason; the
 * custom and unknown forms always fail with STATUS_CORRUPT. A static_assert keeps the table in
 * enum order, so entry_of can index it directly.
 */
#include "chunk_codec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "lz4_blocks.h"
#include "text_forms.h"

namespace region {

namespace {

// A null tree takes its status from errno and its reason from nbt_error_to_string.
decoded parsed(nbt_node *tree)
{
    decoded d;
    d.tree = tree;
    if (!tree) {
        d.status = nbt_status(errno);
        d.reason = nbt_error_to_string(d.status);
    }
    return d;
}

decoded failure(nbt_status status, std::string reason)
{
    decoded d;
    d.status = status;
    d.reason = std::move(reason);
    return d;
}

// Deleter that releases the library's buffer with free on every path, including a failed copy.
struct buffer_data {
    void operator()(unsigned char *p) const noexcept { free(p); }
};

// The bytes of a library buffer into out.
nbt_status taken(struct buffer b, std::vector<unsigned char> &out) noexcept
{
    // The buffer is owned before the null check, so it is freed whichever way this returns.
    std::unique_ptr<unsigned char, buffer_data> data(b.data);
    if (!data)
        return nbt_status(errno);
    try {
        // A failed allocation is turned into a status, because this function is noexcept.
        out.assign(data.get(), data.get() + b.len);
    } catch (const std::bad_alloc &) {
        return STATUS_NO_MEMORY;
    }
    return STATUS_OK;
}

nbt_status encode_gzip(const nbt_node *tree, std::vector<unsigned char> &out) noexcept
{
    return taken(nbt_dump_compressed(tree, COMPRESSION_GZIP), out);
}

nbt_status encode_zlib(const nbt_node *tree, std::vector<unsigned char> &out) noexcept
{
    return taken(nbt_dump_compressed(tree, COMPRESSION_ZLIB), out);
}

nbt_status encode_none(const nbt_node *tree, std::vector<unsigned char> &out) noexcept
{
    return taken(nbt_dump_binary(tree), out);
}

nbt_status encode_lz4(const nbt_node *tree, std::vector<unsigned char> &out) noexcept
{
    // LZ4 compresses the uncompressed NBT bytes; raw frees them whether encoding succeeds or
    // throws.
    struct buffer b = nbt_dump_binary(tree);
    std::unique_ptr<unsigned char, buffer_data> raw(b.data);
    if (!raw)
        return nbt_status(errno);
    try {
        out = lz4_blocks_encode(raw.get(), b.len);
    } catch (const std::bad_alloc &) {
        return STATUS_NO_MEMORY;
    }
    return STATUS_OK;
}

// gzip and zlib alike: the library's inflate tells the two apart.
decoded decode_deflated(uint8_t, const unsigned char *data, size_t size, const nbt_limits *limits)
{
    return parsed(nbt_parse_compressed_limited(data, size, limits));
}

decoded decode_none(uint8_t, const unsigned char *data, size_t size, const nbt_limits *limits)
{
    return parsed(nbt_parse_limited(data, size, limits));
}

decoded decode_lz4(uint8_t, const unsigned char *data, size_t size, const nbt_limits *limits)
{
    std::vector<unsigned char> raw;
    // Decompression stops at inflated_limit: with null limits, or a max_inflated of 0, that is
    // NBT_DEFAULT_MAX_INFLATED.
    lz4_error e = lz4_blocks_decode(data, size, raw, inflated_limit(limits));
    if (e != lz4_error::none) {
        nbt_status status = lz4_status(e);
        // Only corrupt data gets LZ4's own text; a limit or memory failure gets the library's
        // general text.
        return failure(status, status == STATUS_CORRUPT ? lz4_error_text(e) : nbt_error_to_string(status));
    }
    return parsed(nbt_parse_limited(raw.data(), raw.size(), limits));
}

decoded decode_custom(uint8_t, const unsigned char *data, size_t size, const nbt_limits *)
{
    std::string name = custom_name(data, size);
    // With data 00 03 'a' 'b' 'c', the reason is "custom compression 'abc'"; a name that does not
    // fit gives the bare "custom compression".
    return failure(STATUS_CORRUPT, name.empty() ? "custom compression" : "custom compression '" + name + "'");
}

decoded decode_unknown(uint8_t byte, const unsigned char *, size_t, const nbt_limits *)
{
    char text[48];
    // The external bit is removed before printing: byte 133 gives "unknown compression type 5".
    snprintf(text, sizeof text, "unknown compression type %u", unsigned(byte & ~external_flag));
    return failure(STATUS_CORRUPT, text);
}

// Custom and unknown have no encoder and so are not writable; lz4 alone is region-only.
constexpr codec_entry table[] = {
    {codec::gzip, 1, "gzip", false, NBT_CONTAINER_GZIP, encode_gzip, decode_deflated},
    {codec::zlib, 2, "zlib", false, NBT_CONTAINER_ZLIB, encode_zlib, decode_deflated},
    {codec::none, compression_none, "none", false, NBT_CONTAINER_NONE, encode_none, decode_none},
    {codec::lz4, compression_lz4, "lz4", true, NBT_CONTAINER_NONE, encode_lz4, decode_lz4},
    {codec::custom, compression_custom, "custom", false, NBT_CONTAINER_NONE, nullptr, decode_custom},
    {codec::unknown, 0, "unknown", false, NBT_CONTAINER_NONE, nullptr, decode_unknown},
};

// Checks at compile time that row i holds the codec whose enum value is i.
constexpr bool in_enum_order()
{
    for (size_t i = 0; i < std::size(table); i++)
        if (size_t(table[i].id) != i)
            return false;
    return true;
}
static_assert(in_enum_order() && std::size(table) == size_t(codec::unknown) + 1);

} // namespace

std::span<const codec_entry> codec_table() { return table; }

codec codec_of(uint8_t compression)
{
    // The external bit is ignored: both 1 and 129 give gzip.
    uint8_t byte = compression & ~external_flag;
    for (const codec_entry &e : table)
        if (e.byte == byte && e.id != codec::unknown)
            return e.id;
    return codec::unknown;
}

std::optional<codec> writable_codec(std::string_view name)
{
    // Only writable codecs match, so "custom" and "unknown" give no codec.
    for (const codec_entry &e : table)
        if (e.writable() && name == e.name)
            return e.id;
    return std::nullopt;
}

codec codec_of(nbt_container container)
{
    // lz4 is region-only and never matches; a container missing from the table gives none.
    for (const codec_entry &e : table)
        if (e.writable() && !e.region_only && e.container == container)
            return e.id;
    return codec::none;
}

uint64_t inflated_limit(const nbt_limits *limits)
{
    // A bound of 0 means the library's default.
    return limits && limits->max_inflated ? limits->max_inflated : NBT_DEFAULT_MAX_INFLATED;
}

std::string custom_name(const unsigned char *data, size_t size)
{
    if (size < 2)
        return {};
    // The length is big-endian and must fit in the bytes after it: with size 5, a length above 3
    // gives an empty name.
    size_t length = size_t(data[0]) << 8 | data[1];
    if (length > size - 2)
        return {};
    return text_forms::escaped({reinterpret_cast<const char *>(data + 2), length});
}

bool decodable(uint8_t compression)
{
    codec c = codec_of(compression);
    return c != codec::custom && c != codec::unknown;
}

nbt_status lz4_status(lz4_error e)
{
    switch (e) {
    case lz4_error::none: return STATUS_OK;
    case lz4_error::limit: return STATUS_LIMIT;
    case lz4_error::no_memory: return STATUS_NO_MEMORY;
    // Every other LZ4 failure counts as corrupt data.
    default: return STATUS_CORRUPT;
    }
}

nbt_status encode_chunk(const nbt_node *tree, codec c, std::vector<unsigned char> &out) noexcept
{
    const codec_entry &e = entry_of(c);
    // A codec that is not writable gives STATUS_IO, and its null encoder is never called.
    return e.writable() ? e.encode(tree, out) : STATUS_IO;
}

} // namespace region
