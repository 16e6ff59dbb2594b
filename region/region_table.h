// The region file format: the header tables, the head of a stored chunk,
// and the one judgement of whether a chunk's bytes may be read. Every reader
// of region files uses inspect_chunk, so none of them ever reads outside the
// file; every writer encodes entries and chunk heads here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace region {

constexpr size_t sector_size = 4096;
constexpr size_t location_table = 0;
constexpr size_t timestamp_table = sector_size;
constexpr size_t header_size = 2 * sector_size; // location and timestamp tables
constexpr unsigned header_sectors = 2;
constexpr unsigned chunk_count = 1024;
constexpr unsigned max_chunk_sectors = 255;      // the sector count is one byte
constexpr uint32_t max_sector_number = 0xffffff; // the sector number is three bytes
constexpr size_t length_field_size = 4;
constexpr size_t chunk_head_size = 5; // the length field and the compression byte

// The compression bytes of gzip and zlib chunks (the others: chunk_codec.h).
constexpr uint8_t compression_gzip = 1;
constexpr uint8_t compression_zlib = 2;

constexpr size_t location_offset(unsigned index) { return location_table + 4 * size_t(index); }
constexpr size_t timestamp_offset(unsigned index) { return timestamp_table + 4 * size_t(index); }
// The sectors that hold bytes bytes.
constexpr size_t sectors_for(size_t bytes) { return (bytes + sector_size - 1) / sector_size; }

uint32_t decode32(const unsigned char *p);
void encode32(unsigned char *p, uint32_t value);

struct location {
    uint32_t sector; // 0: empty slot
    uint8_t count;   // 0: empty slot
};
location decode_location(const unsigned char *entry);
void encode_location(unsigned char *entry, location l);

// The head of a stored chunk whose compressed data take data_length bytes:
// the length field (data_length + 1) and the compression byte.
void encode_chunk_head(unsigned char (&head)[chunk_head_size], size_t data_length, uint8_t compression);

enum class chunk_state {
    empty,      // sector number or sector count is 0
    bad_offset, // starts beyond the end of the file
    bad_size,   // length negative or 0 (no compression byte), beyond its sectors or the end of the file
    ok,         // length field, compression byte and L - 1 data bytes lie in the file and its sectors
    overrun,    // as ok, but the length field and L bytes pass the chunk's sectors (by at most 4
                // bytes, into the next chunk's): readable, but damage that no save may copy
};

struct chunk_info {
    chunk_state state;
    uint32_t sector_number;
    uint8_t sector_count;
    int64_t offset;      // sector_number * 4096
    uint64_t capacity;   // sector_count * 4096
    uint32_t timestamp;  // seconds since the Epoch
    int32_t length;      // L, as a signed number (bytes missing at the end of the file read as 0)
    uint8_t compression; // meaningful when loadable
    const unsigned char *data; // the compression byte, when loadable and inspected in memory
};

// Reads the table entries of chunk index (below chunk_count) from the
// header (the first header_size bytes of a file of file_size bytes): the
// state is empty or bad_offset, or else the head at the chunk's offset
// remains to be judged by judge_head.
chunk_info locate_chunk(const unsigned char *header, uint64_t file_size, unsigned index);

// Judges a located chunk by its head: the available bytes (of the
// chunk_head_size needed) that the file holds at the chunk's offset. data
// stays null.
void judge_head(chunk_info &c, uint64_t file_size, const unsigned char *head, size_t available);

// Reads the table entries of chunk index (below chunk_count) from a file of
// size bytes (at least header_size) held at map, and judges its head.
chunk_info inspect_chunk(const unsigned char *map, size_t size, unsigned index);

// Whether a reader may take its compression byte and data from the file;
// whether they can be decoded is the compression's matter (chunk_codec.h).
inline bool loadable(const chunk_info &c) { return c.state == chunk_state::ok || c.state == chunk_state::overrun; }

// The message, ending in a newline, that names why chunk index cannot be
// loaded, or for an overrun chunk why it cannot be saved; empty for an
// empty slot and a chunk that is ok.
std::string rejection_message(unsigned index, const chunk_info &c);

} // namespace region
