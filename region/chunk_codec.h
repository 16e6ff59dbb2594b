// The compressions a region chunk may be stored in, named by its
// compression byte: 1 gzip, 2 zlib, 3 none (the NBT bytes as they are), 4
// the LZ4 block stream, 127 custom (an algorithm named after the byte, which
// nothing here can decode). Bit 128 marks an external chunk, whose data lie
// in a file of its own beside the region (external_chunks.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lz4_blocks.h"
#include "zoviru.h"

namespace region {

// In the order of the table below.
enum class codec { gzip, zlib, none, lz4, custom, unknown };

constexpr uint8_t compression_none = 3;
constexpr uint8_t compression_lz4 = 4;
constexpr uint8_t compression_custom = 127;
constexpr uint8_t external_flag = 128;

// A chunk's tree, or why there is none: status (STATUS_NO_MEMORY, STATUS_LIMIT
// or another) and a text for messages.
struct decoded {
    nbt_node *tree = nullptr; // released by the caller with nbt_free
    nbt_status status = STATUS_OK;
    std::string reason;
};

// One compression a chunk or NBT file may be stored in. Every mapping of
// names, bytes and codecs goes through the table of these (codec_table), so
// that the command lines, saving and the readers never disagree.
struct codec_entry {
    codec id;
    uint8_t byte;     // the compression byte; 0 for unknown, which has none of its own
    const char *name; // in tables and messages, in compression= and in -C
    bool region_only; // stored in region chunks alone, never as an NBT file
    // The library's name for an NBT file stored in this form; meaningful for
    // the forms an NBT file can take (writable and not region-only).
    nbt_container container;
    // The tree stored in this form into out; STATUS_OK or the status of the
    // failure (out then holds no meaning). Null for a form nothing here writes.
    nbt_status (*encode)(const nbt_node *tree, std::vector<unsigned char> &out) noexcept;
    // The tree of the size bytes at data, stored with compression byte (the
    // external bit ignored), within limits (null for the defaults); safe for
    // any input. Throws std::bad_alloc only for the reason text.
    decoded (*decode)(uint8_t byte, const unsigned char *data, size_t size, const nbt_limits *limits);

    bool writable() const { return encode != nullptr; }
};

// Every codec, indexed by its enum value.
std::span<const codec_entry> codec_table();
inline const codec_entry &entry_of(codec c) { return codec_table()[size_t(c)]; }

// The codec of a compression byte, whether the chunk is external or not.
codec codec_of(uint8_t compression);
inline bool is_external(uint8_t compression) { return (compression & external_flag) != 0; }
// Whether chunks stored with the compression byte can be decoded: all but
// custom and unknown ones.
bool decodable(uint8_t compression);
// The status of an LZ4 block stream's failure (lz4_blocks.h).
nbt_status lz4_status(lz4_error e);
// The byte of a codec (that of a writable one: gzip, zlib, none or lz4).
inline uint8_t compression_byte(codec c) { return entry_of(c).byte; }
// "gzip", "zlib", "none", "lz4", "custom" or "unknown".
inline const char *codec_name(codec c) { return entry_of(c).name; }
// The writable codec of a name, as a command line gives it; none for any
// other name.
std::optional<codec> writable_codec(std::string_view name);
// The form of an NBT file the library found stored in container.
codec codec_of(nbt_container container);

// The algorithm a custom chunk names at the start of its data, as a string
// of NBT (a 2-byte big-endian length, then the bytes), escaped for messages
// and tables as names are (text_forms.h); empty when it does not fit in size
// bytes. decode_chunk's reason for such a chunk holds it so.
std::string custom_name(const unsigned char *data, size_t size);
// The most bytes custom_name reads: the length and the longest NBT string.
constexpr size_t custom_name_span = 2 + 0xffff;

// The most bytes a chunk may decode to, or its external file hold, under
// limits (null, or a 0 bound, for the library's default).
uint64_t inflated_limit(const nbt_limits *limits);

// Decodes the size bytes of data stored with compression (the external bit
// is ignored) within limits (null for the defaults); safe for any input.
// gzip and zlib data are recognised by themselves, whichever of the two the
// byte names. Throws std::bad_alloc only for the reason text.
inline decoded decode_chunk(uint8_t compression, const unsigned char *data, size_t size, const nbt_limits *limits)
{
    return entry_of(codec_of(compression)).decode(compression, data, size, limits);
}

// The tree stored with c (gzip, zlib, none or lz4) into out; STATUS_OK, or
// the status of the failure (out then holds no meaning). A codec that
// cannot be written (custom, unknown) gives STATUS_IO.
nbt_status encode_chunk(const nbt_node *tree, codec c, std::vector<unsigned char> &out) noexcept;

} // namespace region
