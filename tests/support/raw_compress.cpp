/*
 * Calls zlib directly. deflated compresses at level 6 into a gzip or zlib wrapper in one call.
 * inflate reads either wrapper by detection and stops after the first stream. region_chunk finds a
 * chunk's bytes through a region file's location table and hands them to inflate.
 */
#include "raw_compress.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace rc {

namespace {

// The bytes in a gzip wrapper (with the header given, when one is) or a
// zlib wrapper.
std::vector<uint8_t> deflated(const std::vector<uint8_t> &in, bool gzip, gz_header *header)
{
    z_stream s{};
    // windowBits 31 is 15 plus 16, which makes zlib write a gzip wrapper; 15 alone gives a zlib
    // wrapper.
    if (deflateInit2(&s, 6, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    if (header && deflateSetHeader(&s, header) != Z_OK)
        throw std::runtime_error("deflateSetHeader");
    // deflateBound is taken after the header is set, so the header is covered. The single Z_FINISH
    // call must then end the stream, or this throws.
    std::vector<uint8_t> out(deflateBound(&s, uLong(in.size())) + 64);
    s.next_in = const_cast<Bytef *>(in.data());
    s.avail_in = uInt(in.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    int r = deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    if (r != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

} // namespace

std::vector<uint8_t> compress(const std::vector<uint8_t> &in, bool gzip) { return deflated(in, gzip, nullptr); }

std::vector<uint8_t> gzip_with_header_crc(const std::vector<uint8_t> &in)
{
    gz_header header{};
    header.os = 255; // unknown, as zlib writes without a header of its own
    // hcrc makes zlib write the header checksum (FHCRC).
    header.hcrc = 1;
    return deflated(in, true, &header);
}

std::optional<std::vector<uint8_t>> inflate(const uint8_t *data, size_t len)
{
    z_stream s{};
    // 15 + 32 lets zlib detect a gzip or zlib header by itself.
    if (inflateInit2(&s, 15 + 32) != Z_OK)
        throw std::runtime_error("inflateInit2");
    std::vector<uint8_t> out;
    uint8_t step[65536];
    int r;
    do {
        if (s.avail_in == 0 && len > 0) {
            // avail_in is a uInt, so input goes in pieces of at most UINT_MAX bytes.
            uInt n = uInt(std::min<size_t>(len, UINT_MAX));
            s.next_in = const_cast<Bytef *>(data);
            s.avail_in = n;
            data += n;
            len -= n;
        }
        s.next_out = step;
        s.avail_out = sizeof step;
        r = ::inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), step, step + (sizeof step - s.avail_out));
    } while (r == Z_OK && (s.avail_out == 0 || s.avail_in > 0 || len > 0));
    inflateEnd(&s);
    // Input that ends inside the stream stops zlib short of Z_STREAM_END and gives nothing; empty
    // input does so at once. Bytes after the first stream are ignored.
    if (r != Z_STREAM_END)
        return std::nullopt;
    return out;
}

std::optional<std::vector<uint8_t>> region_chunk(const std::vector<uint8_t> &region, unsigned index)
{
    if (region.size() < 8192 || index >= 1024)
        return std::nullopt;
    const uint8_t *entry = region.data() + 4 * index;
    // The entry's first three bytes are a big-endian sector number: 00 00 02 puts the chunk at
    // 8192, and 0 marks an empty slot.
    size_t at = size_t(entry[0] << 16 | entry[1] << 8 | entry[2]) * 4096;
    if (at == 0 || at + 5 > region.size())
        return std::nullopt;
    const uint8_t *head = region.data() + at;
    size_t length = size_t(head[0]) << 24 | size_t(head[1]) << 16 | size_t(head[2]) << 8 | head[3];
    // length counts the compression byte and the data, so length - 1 bytes after that byte are
    // inflated. The compression byte itself is not looked at.
    if (length < 1 || length > region.size() - at - 4)
        return std::nullopt;
    return inflate(head + 5, length - 1);
}

} // namespace rc
