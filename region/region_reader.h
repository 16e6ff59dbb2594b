// Reading a region file's chunks: the header, each chunk's entry judged
// with its head (region_table.h), the bytes it is stored as (read with pread
// from the file, taken from memory for a region held whole, or read from its
// external file beside the region) and its tree. Nothing is mapped: when
// another program shrinks the file, a chunk whose bytes are gone fails with
// a reason and the process lives. Each failure has one reason, worded here,
// and a status; a reader changes nothing, so calls on one may run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunk_codec.h"
#include "external_chunks.h"
#include "region_table.h"
#include "zoviru.h"

namespace region {

// The bytes a chunk is stored as (its data after the compression byte), or
// why they could not be had.
struct stored_chunk {
    nbt_status status = STATUS_OK; // STATUS_IO, STATUS_CORRUPT, STATUS_LIMIT, STATUS_NO_MEMORY
    std::string reason;            // for messages, when status is not STATUS_OK
    const unsigned char *in_memory = nullptr; // the data in the region's memory, else in held
    std::vector<unsigned char> held;
    size_t size = 0;

    const unsigned char *data() const { return in_memory ? in_memory : held.data(); }
};

class reader {
public:
    // The region file open at fd (still the caller's) of size bytes,
    // reached by path, beside which its external chunks lie.
    reader(int fd, uint64_t size, std::string_view path);
    // The size bytes at data (the caller's, for the reader's life), named
    // name for its external chunks (null: no name, as standard input).
    reader(const unsigned char *data, size_t size, const char *name);

    uint64_t size() const { return size_; }
    // The position the region's name gives, which places its external chunks.
    const std::optional<region_position> &position() const { return position_; }

    // Reads the location and timestamp tables into header: STATUS_OK,
    // STATUS_CORRUPT when the region is shorter, STATUS_IO with errno.
    nbt_status read_header(unsigned char (&header)[header_size]) const;

    // Chunk index (below chunk_count) located in header and judged by its
    // head; a head that cannot be read is judged as missing.
    chunk_info inspect(const unsigned char *header, unsigned index) const;

    // The file of external chunk index; empty when the region's name gives
    // no position.
    std::string external_file(unsigned index) const;

    // The stored bytes of loadable chunk index (c judged by inspect, or as
    // saved), from the region or from its external file, which may hold at
    // most limit bytes. Throws std::bad_alloc.
    stored_chunk stored(unsigned index, const chunk_info &c, uint64_t limit) const;

    // The tree of loadable chunk index within limits (null for the
    // defaults), or why there is none. Throws std::bad_alloc.
    decoded decode(unsigned index, const chunk_info &c, const nbt_limits *limits) const;

    // Why present chunk index cannot be decoded here (its compression is
    // custom or unknown, or its external file cannot be had), without
    // reading its data; empty when it may be. Throws std::bad_alloc.
    std::string undecodable_reason(unsigned index, const chunk_info &c) const;

    // The algorithm custom chunk c names (chunk_codec.h), read from its data.
    std::string custom_name(const chunk_info &c) const;

private:
    // Up to size bytes at offset into out; STATUS_OK, STATUS_CORRUPT when the
    // region ends before them, STATUS_IO (errno kept) when they cannot be read.
    nbt_status read_at(int64_t offset, size_t size, stored_chunk &out) const;
    stored_chunk external(unsigned index, uint64_t limit) const;
    // The first bytes of custom chunk c's data, as many as its name may take.
    stored_chunk name_span(const chunk_info &c) const;
    // Why an external chunk of a region whose name gives no position has no file.
    const char *unplaced_reason() const;

    int fd_ = -1;
    const unsigned char *memory_ = nullptr;
    uint64_t size_ = 0;
    std::string path_;
    std::optional<region_position> position_;
};

} // namespace region
