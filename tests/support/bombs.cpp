/*
 * Builds small gzip or zlib streams whose inflated content is huge. It gives deflate a prefix and
 * then the same unit again and again, collecting output through a fixed 64 KiB buffer, so the
 * inflated content never exists whole in memory. zeros, byte_list, nested_lists and
 * value_and_compounds each pick a prefix, a unit and a repeat count, and all four hand them to
 * compress_repeated with gzip set.
 */
#include "bombs.h"

#include <zlib.h>

#include <stdexcept>

namespace bombs {

namespace {

void put_be32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// An unnamed root list header: type, empty name, element type, count.
std::vector<uint8_t> list_header(uint8_t element_type, uint32_t count)
{
    // The header's count is written big-endian after it by put_be32.
    std::vector<uint8_t> h = {9, 0, 0, element_type};
    put_be32(h, count);
    return h;
}

} // namespace

std::vector<uint8_t> compress_repeated(const std::vector<uint8_t> &prefix, const std::vector<uint8_t> &unit,
                                       size_t times, bool gzip)
{
    z_stream s{};
    // windowBits 31 asks zlib for a gzip wrapper and 15 for a zlib one; a failed setup throws
    // instead of returning an empty stream.
    if (deflateInit2(&s, 9, Z_DEFLATED, gzip ? 31 : 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::vector<uint8_t> out;
    uint8_t room[65536];
    auto feed = [&](const std::vector<uint8_t> &piece, int flush) {
        s.next_in = const_cast<Bytef *>(piece.data());
        s.avail_in = uInt(piece.size());
        int r;
        // deflate is called again while it fills the whole buffer, since more output may be
        // pending, and under Z_FINISH until it returns Z_STREAM_END.
        do {
            s.next_out = room;
            s.avail_out = sizeof room;
            r = deflate(&s, flush);
            if (r == Z_STREAM_ERROR)
                throw std::runtime_error("deflate");
            out.insert(out.end(), room, room + (sizeof room - s.avail_out));
        } while (s.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    };
    feed(prefix, Z_NO_FLUSH);
    for (size_t i = 0; i < times; i++)
        feed(unit, Z_NO_FLUSH);
    feed({}, Z_FINISH);
    deflateEnd(&s);
    return out;
}

std::vector<uint8_t> zeros(size_t size)
{
    constexpr size_t piece = size_t(1) << 20;
    // The remainder goes into the prefix: a size of 3 MiB + 5 gives a 5-byte prefix and three 1
    // MiB pieces.
    std::vector<uint8_t> rest(size % piece, 0);
    return compress_repeated(rest, std::vector<uint8_t>(piece, 0), size / piece, true);
}

std::vector<uint8_t> byte_list(uint32_t count)
{
    constexpr uint32_t piece = 4096;
    // The list bytes come as count / 4096 pieces of 4096 zero bytes: count 8192 gives two pieces
    // after the header.
    return compress_repeated(list_header(1, count), std::vector<uint8_t>(piece, 0), count / piece, true);
}

std::vector<uint8_t> nested_lists(uint32_t outer, uint32_t inner)
{
    // Each unit is one inner list: its element type byte, its count inner and inner zero bytes.
    std::vector<uint8_t> unit = {1};
    put_be32(unit, inner);
    unit.resize(unit.size() + inner, 0);
    return compress_repeated(list_header(9, outer), unit, outer, true);
}

std::vector<uint8_t> value_and_compounds(int32_t value, uint32_t count)
{
    std::vector<uint8_t> head = {10, 0, 0, 3, 0, 1, 'v'};
    put_be32(head, uint32_t(value));
    head.insert(head.end(), {9, 0, 4, 'l', 'i', 's', 't', 10});
    put_be32(head, count);
    // Each compound is its end byte alone; one more ends the root.
    constexpr uint32_t piece = 4096;
    // There are count + 1 zero bytes in all. For count 8191 that is 8192 zeros, so the head gets
    // none and two pieces follow.
    uint64_t zeros = uint64_t(count) + 1;
    head.resize(head.size() + size_t(zeros % piece), 0);
    return compress_repeated(head, std::vector<uint8_t>(piece, 0), size_t(zeros / piece), true);
}

} // namespace bombs
