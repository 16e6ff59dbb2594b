#include "chunk_codec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "lz4_blocks.h"
#include "text_forms.h"

namespace region {

codec codec_of(uint8_t compression)
{
    switch (compression & ~external_flag) {
    case 1: return codec::gzip;
    case 2: return codec::zlib;
    case compression_none: return codec::none;
    case compression_lz4: return codec::lz4;
    case compression_custom: return codec::custom;
    default: return codec::unknown;
    }
}

uint8_t compression_byte(codec c)
{
    switch (c) {
    case codec::gzip: return 1;
    case codec::none: return compression_none;
    case codec::lz4: return compression_lz4;
    default: return 2;
    }
}

const char *codec_name(codec c)
{
    switch (c) {
    case codec::gzip: return "gzip";
    case codec::zlib: return "zlib";
    case codec::none: return "none";
    case codec::lz4: return "lz4";
    case codec::custom: return "custom";
    default: return "unknown";
    }
}

uint64_t inflated_limit(const nbt_limits *limits)
{
    return limits && limits->max_inflated ? limits->max_inflated : NBT_DEFAULT_MAX_INFLATED;
}

std::string custom_name(const unsigned char *data, size_t size)
{
    if (size < 2)
        return {};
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
    default: return STATUS_CORRUPT;
    }
}

namespace {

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

struct buffer_data {
    void operator()(unsigned char *p) const noexcept { free(p); }
};

} // namespace

decoded decode_chunk(uint8_t compression, const unsigned char *data, size_t size, const nbt_limits *limits)
{
    switch (codec_of(compression)) {
    case codec::gzip:
    case codec::zlib:
        return parsed(nbt_parse_compressed_limited(data, size, limits));
    case codec::none:
        return parsed(nbt_parse_limited(data, size, limits));
    case codec::lz4: {
        std::vector<unsigned char> raw;
        lz4_error e = lz4_blocks_decode(data, size, raw, inflated_limit(limits));
        if (e != lz4_error::none) {
            nbt_status status = lz4_status(e);
            return failure(status, status == STATUS_CORRUPT ? lz4_error_text(e) : nbt_error_to_string(status));
        }
        return parsed(nbt_parse_limited(raw.data(), raw.size(), limits));
    }
    case codec::custom: {
        std::string name = custom_name(data, size);
        return failure(STATUS_CORRUPT, name.empty() ? "custom compression" : "custom compression '" + name + "'");
    }
    default: {
        char text[48];
        snprintf(text, sizeof text, "unknown compression type %u", unsigned(compression & ~external_flag));
        return failure(STATUS_CORRUPT, text);
    }
    }
}

nbt_status encode_chunk(const nbt_node *tree, codec c, std::vector<unsigned char> &out) noexcept
{
    struct buffer b = c == codec::none || c == codec::lz4 ? nbt_dump_binary(tree)
                                                          : nbt_dump_compressed(tree, c == codec::gzip ? COMPRESSION_GZIP
                                                                                                       : COMPRESSION_ZLIB);
    std::unique_ptr<unsigned char, buffer_data> data(b.data);
    if (!data)
        return nbt_status(errno);
    try {
        if (c == codec::lz4)
            out = lz4_blocks_encode(data.get(), b.len);
        else
            out.assign(data.get(), data.get() + b.len);
    } catch (const std::bad_alloc &) {
        return STATUS_NO_MEMORY;
    }
    return STATUS_OK;
}

} // namespace region
