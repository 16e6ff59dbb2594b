/*
 * Implements reader over either a file descriptor or a caller's buffer. A non-null memory_ selects
 * memory access in every method; otherwise bytes come from read_all_at on fd_ at explicit offsets.
 * inspect locates and judges a chunk, stored fetches its bytes from the region or from its
 * external file, and decode passes them to decode_chunk. Failures are recorded in stored_chunk as
 * a status and a reason through fail, and no method changes the reader after construction.
 */
#include "region_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_io.h"

namespace region {

namespace {

// The status of a failure to read with errno error.
nbt_status read_status(int error)
{
    // ENOMEM and EFBIG get statuses of their own; any other errno is an I/O failure.
    switch (error) {
    case ENOMEM: return STATUS_NO_MEMORY;
    case EFBIG: return STATUS_LIMIT;
    default: return STATUS_IO;
    }
}

void fail(stored_chunk &s, nbt_status status, std::string reason)
{
    s.status = status;
    s.reason = std::move(reason);
}

// Why the data of an external chunk at path cannot be had.
std::string external_reason(const std::string &path, int error) { return path + ": " + external_failure(error); }

} // namespace

reader::reader(int fd, uint64_t size, std::string_view path)
    : fd_(fd), size_(size), path_(path), position_(position_of(path))
{
}

// Without a name there is no position, so external chunks cannot be placed and unplaced_reason
// applies.
reader::reader(const unsigned char *data, size_t size, const char *name) : memory_(data), size_(size)
{
    if (name) {
        path_ = name;
        position_ = position_of(path_);
    }
}

nbt_status reader::read_header(unsigned char (&header)[header_size]) const
{
    // A region shorter than its two tables is corrupt before any read; in memory this is the only
    // check needed.
    if (size_ < header_size)
        return STATUS_CORRUPT;
    if (memory_) {
        memcpy(header, memory_, header_size);
        return STATUS_OK;
    }
    ssize_t got = read_all_at(fd_, header, header_size, 0);
    if (got < 0)
        return STATUS_IO;
    return size_t(got) < header_size ? STATUS_CORRUPT : STATUS_OK;
}

chunk_info reader::inspect(const unsigned char *header, unsigned index) const
{
    // In memory the whole file is at hand, so inspect_chunk reads the tables from memory_ itself
    // and header goes unused.
    if (memory_)
        return inspect_chunk(memory_, size_t(size_), index);
    chunk_info c = locate_chunk(header, size_, index);
    if (c.state != chunk_state::ok)
        return c;
    unsigned char head[chunk_head_size];
    // A failed head read counts as zero available bytes, which judge_head turns into bad_size;
    // errno is restored so that this leaves the caller's errno unchanged.
    int saved = errno;
    ssize_t got = read_all_at(fd_, head, sizeof head, off_t(c.offset));
    errno = saved;
    judge_head(c, size_, head, got < 0 ? 0 : size_t(got));
    return c;
}

std::string reader::external_file(unsigned index) const
{
    return position_ ? external_path(path_, *position_, index) : std::string();
}

nbt_status reader::read_at(int64_t offset, size_t size, stored_chunk &out) const
{
    // Past what the file holds now: another program has cut it short.
    static constexpr const char *cut_short = "the region file ends before its data";
    out.size = size;
    if (memory_) {
        // offset is compared with size_ first, so size_ - offset never wraps; on success out
        // points into memory_ and held stays empty.
        if (uint64_t(offset) > size_ || size > size_ - uint64_t(offset))
            fail(out, STATUS_CORRUPT, cut_short);
        else
            out.in_memory = memory_ + offset;
        return out.status;
    }
    out.held.resize(size);
    ssize_t got = read_all_at(fd_, out.held.data(), size, off_t(offset));
    if (got < 0) {
        // errno is captured before strerror and the string are built, since either may change it,
        // and is restored so the caller sees the read's error.
        int e = errno;
        fail(out, read_status(e), strerror(e));
        errno = e;
    } else if (size_t(got) < size) {
        fail(out, STATUS_CORRUPT, cut_short);
    }
    return out.status;
}

stored_chunk reader::external(unsigned index, uint64_t limit) const
{
    stored_chunk s;
    std::string path = external_file(index);
    if (path.empty())
        fail(s, STATUS_IO, unplaced_reason());
    else if (int e = read_external(path, limit, s.held))
        fail(s, read_status(e), external_reason(path, e));
    // size follows held in every case, so data() and size agree.
    s.size = s.held.size();
    return s;
}

stored_chunk reader::stored(unsigned index, const chunk_info &c, uint64_t limit) const
{
    if (is_external(c.compression))
        return external(index, limit);
    stored_chunk s;
    // Data follows the 5-byte head, and L counts the compression byte; e.g. a chunk at offset 8192
    // with L = 100 reads 99 bytes from 8197. Loadable chunks have L of at least 1.
    read_at(c.offset + int64_t(chunk_head_size), size_t(c.length) - 1, s);
    return s;
}

decoded reader::decode(unsigned index, const chunk_info &c, const nbt_limits *limits) const
{
    // The stored bytes are capped by inflated_limit(limits) before any decoding.
    stored_chunk s = stored(index, c, inflated_limit(limits));
    if (s.status != STATUS_OK) {
        decoded d;
        d.status = s.status;
        d.reason = std::move(s.reason);
        return d;
    }
    return decode_chunk(c.compression, s.data(), s.size, limits);
}

const char *reader::unplaced_reason() const
{
    // A region held in memory, such as standard input, may have no name at all.
    return memory_ ? "it is stored in a file of its own, which a region not named r.X.Z.mca cannot have"
                   : "it is stored in a file of its own, which a region file not named r.X.Z.mca cannot have";
}

stored_chunk reader::name_span(const chunk_info &c) const
{
    // Only the algorithm's name is read, however long the data.
    stored_chunk s;
    // On a failed read, s = {} drops any partial bytes and the reason, so custom_name and
    // undecodable_reason get an empty span rather than an error.
    if (read_at(c.offset + int64_t(chunk_head_size), std::min<size_t>(size_t(c.length) - 1, custom_name_span), s) !=
        STATUS_OK)
        s = {};
    return s;
}

std::string reader::custom_name(const chunk_info &c) const
{
    stored_chunk s = name_span(c);
    return region::custom_name(s.data(), s.size);
}

std::string reader::undecodable_reason(unsigned index, const chunk_info &c) const
{
    switch (codec_of(c.compression)) {
    // An unknown compression is refused by its byte alone, so decode_chunk gets no data.
    case codec::unknown: return decode_chunk(c.compression, nullptr, 0, nullptr).reason;
    case codec::custom: {
        stored_chunk s = name_span(c);
        return decode_chunk(c.compression, s.data(), s.size, nullptr).reason;
    }
    default: break;
    }
    if (!is_external(c.compression))
        return {};
    std::string path = external_file(index);
    if (path.empty())
        return unplaced_reason();
    // access tests readability without reading the file.
    if (access(path.c_str(), R_OK) != 0)
        return external_reason(path, errno);
    return {};
}

} // namespace region
