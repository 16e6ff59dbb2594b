/*
 * Decodes and encodes the big-endian header entries and chunk heads of region files, and judges
 * each chunk in two steps. locate_chunk reads the chunk's table entries and checks that it starts
 * inside the file. judge_head then reads its length field and compression byte to decide whether
 * its bytes may be read. inspect_chunk runs both on a file held in memory, and rejection_message
 * words the failed states.
 */
#include "region_table.h"

#include <algorithm>
#include <cstdio>

namespace region {

uint32_t decode32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void encode32(unsigned char *p, uint32_t value)
{
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
}

location decode_location(const unsigned char *entry)
{
    uint32_t v = decode32(entry);
    // The top three bytes are the sector number and the low byte the count; e.g. 00 00 02 01 gives
    // sector 2, count 1.
    return {v >> 8, uint8_t(v)};
}

// The shift by 8 drops any bits of sector above max_sector_number.
void encode_location(unsigned char *entry, location l) { encode32(entry, l.sector << 8 | l.count); }

void encode_chunk_head(unsigned char (&head)[chunk_head_size], size_t data_length, uint8_t compression)
{
    encode32(head, uint32_t(data_length + 1));
    head[4] = compression;
}

chunk_info locate_chunk(const unsigned char *header, uint64_t file_size, unsigned index)
{
    chunk_info c{};
    location l = decode_location(header + location_offset(index));
    c.sector_number = l.sector;
    c.sector_count = l.count;
    c.offset = int64_t(c.sector_number) * int64_t(sector_size);
    c.capacity = uint64_t(c.sector_count) * sector_size;
    c.timestamp = decode32(header + timestamp_offset(index));
    // An offset equal to file_size still counts as ok here; judge_head then finds no head bytes
    // and rules bad_size.
    if (c.sector_number == 0 || c.sector_count == 0)
        c.state = chunk_state::empty;
    else if (uint64_t(c.offset) > file_size)
        c.state = chunk_state::bad_offset;
    else
        c.state = chunk_state::ok;
    return c;
}

void judge_head(chunk_info &c, uint64_t file_size, const unsigned char *head, size_t available)
{
    if (c.state != chunk_state::ok)
        return;
    // The length field, read without going past the end of the file.
    uint64_t left = file_size - uint64_t(c.offset);
    // available is capped by what the file holds past the offset, so bytes past the end of the
    // file are never trusted.
    available = size_t(std::min<uint64_t>({available, left, chunk_head_size}));
    unsigned char field[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4 && i < available; i++)
        field[i] = head[i];
    // Missing bytes stay 0, so a head cut off by the end of the file never passes fits_file.
    c.length = int32_t(decode32(field));
    bool fits_sectors = c.length >= 0 && uint64_t(c.length) <= c.capacity;
    // Length field and compression byte, then the L - 1 data bytes.
    bool fits_file = available >= chunk_head_size && uint64_t(c.length) <= left - length_field_size;
    if (!fits_sectors || !fits_file) {
        c.state = chunk_state::bad_size;
        return;
    }
    // Every chunk needs at least its compression byte inside L.
    if (c.length == 0) {
        c.state = chunk_state::bad_size;
        return;
    }
    c.compression = head[length_field_size];
    // The stored chunk takes L + 4 bytes; e.g. L = 4093 in one 4096-byte sector overruns by one
    // byte, and fits_sectors bounds any overrun by 4.
    if (uint64_t(c.length) + length_field_size > c.capacity)
        c.state = chunk_state::overrun;
}

chunk_info inspect_chunk(const unsigned char *map, size_t size, unsigned index)
{
    chunk_info c = locate_chunk(map, size, index);
    if (c.state != chunk_state::ok)
        return c;
    // size - offset cannot wrap, since the state is ok only when offset is at most size.
    judge_head(c, size, map + c.offset, size - size_t(c.offset));
    if (loadable(c))
        c.data = map + c.offset + int64_t(length_field_size);
    return c;
}

std::string rejection_message(unsigned index, const chunk_info &c)
{
    char text[96];
    switch (c.state) {
    case chunk_state::empty:
    case chunk_state::ok:
        return {};
    case chunk_state::bad_offset:
        snprintf(text, sizeof text, "Chunk %u has invalid offset %ld that's out of file length\n", index,
                 long(c.offset));
        break;
    case chunk_state::bad_size:
    case chunk_state::overrun:
        // Its head was read from the tables: the size is no fault of its own.
        if (c.state == chunk_state::bad_size && c.sector_number < header_sectors)
            snprintf(text, sizeof text, "Chunk %u lies in the header sectors\n", index);
        else
            snprintf(text, sizeof text, "Chunk %u has invalid size %d\n", index, c.length);
        break;
    }
    return text;
}

} // namespace region
