/*
 * Loads a region's chunks from disk on demand and explains why a chunk cannot be decoded.
 * load_chunk returns a tree it already holds, or a failure it already recorded, before touching
 * the file. Otherwise it reads the chunk's bytes, either from the region file itself (read_stored)
 * or from a separate file beside it (read_external), and decodes them under the mount's limits.
 * undecodable_reason reads at most a custom codec's name, so it can describe a chunk without
 * inflating it.
 */
#include "chunk_reading.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "chunk_codec.h"
#include "external_chunks.h"
#include "file_io.h"
#include "mount_state.h"
#include "region_table.h"

namespace {

// The L - 1 bytes after the compression byte; 0 or a negated errno, logged.
int read_stored(unsigned index, const region_chunk &c, std::vector<unsigned char> &out)
{
    // The stored length counts the compression byte, which is not read here; a length of 5 gives 4
    // data bytes, read from just past the chunk's head.
    out.resize(size_t(c.length - 1));
    ssize_t got = read_all_at(region_fd, out.data(), out.size(), off_t(c.offset) + off_t(region::chunk_head_size));
    if (got < 0) {
        int e = errno;
        syslog(LOG_ERR, "Chunk %u cannot be read, %s", index, strerror(e));
        return e == ENOMEM ? -ENOMEM : -EIO;
    }
    // A short read means the region file now ends inside this chunk, for instance after another
    // program shrank it.
    if (size_t(got) < out.size()) {
        syslog(LOG_ERR, "Chunk %u cannot be read, the region file ends before its data", index);
        return -EIO;
    }
    return 0;
}

// The whole file of an external chunk; 0 or a negated errno, logged.
int read_external(unsigned index, std::vector<unsigned char> &out)
{
    std::string path = external_chunk_path(region_path, index);
    // An empty path means the region file's name gives no position, and is reported as a missing
    // file.
    int e = path.empty() ? ENOENT : region::read_external(path, region::inflated_limit(&settings.limits), out);
    if (e == 0)
        return 0;
    syslog(LOG_ERR, "Chunk %u cannot be read, %s: %s", index, path.c_str(), strerror(e));
    return e == ENOMEM ? -ENOMEM : e == EFBIG ? -EFBIG : -EIO;
}

} // namespace

std::string external_chunk_path(const std::string &region_file, unsigned index)
{
    std::optional<region::region_position> at = region::position_of(region_file);
    return at ? region::external_path(region_file, *at, index) : std::string();
}

std::string undecodable_reason(unsigned index, const region_chunk &c)
{
    region::codec codec = region::codec_of(c.compression);
    if (codec == region::codec::unknown)
        return region::decode_chunk(c.compression, nullptr, 0, nullptr).reason;
    if (codec == region::codec::custom) {
        // Only the algorithm's name is read: a string of at most 65535 bytes.
        std::vector<unsigned char> head(std::min<uint64_t>(c.length - 1, 2 + 0xffff));
        ssize_t got = read_all_at(region_fd, head.data(), head.size(), off_t(c.offset) + off_t(region::chunk_head_size));
        // A failed read leaves the buffer empty, so decode_chunk gives its reason from no bytes at
        // all.
        head.resize(got > 0 ? size_t(got) : 0);
        return region::decode_chunk(c.compression, head.data(), head.size(), nullptr).reason;
    }
    if (!region::is_external(c.compression))
        return {};
    std::string path = external_chunk_path(region_path, index);
    if (path.empty())
        return "it is stored in a file of its own, which a region file not named r.X.Z.mca cannot have";
    if (access(path.c_str(), R_OK) != 0)
        return path + ": " + strerror(errno);
    return {};
}

int load_chunk(unsigned index)
{
    region_chunk &chunk = region_chunks[index];
    if (chunk.tree)
        return 0;
    if (chunk.hidden)
        return -ENOENT;
    if (chunk.load_error)
        return chunk.load_error;
    std::vector<unsigned char> stored;
    int e = region::is_external(chunk.compression) ? read_external(index, stored) : read_stored(index, chunk, stored);
    if (e != 0) {
        // A lack of memory is not recorded, so a later call reads and decodes again.
        if (e != -ENOMEM)
            chunk.load_error = e;
        return e;
    }
    region::decoded d = region::decode_chunk(chunk.compression, stored.data(), stored.size(), &settings.limits);
    if (!d.tree) {
        if (d.status == STATUS_NO_MEMORY)
            return -ENOMEM;
        syslog(LOG_ERR, "Chunk %u cannot be loaded, %s", index, d.reason.c_str());
        // A chunk that exceeds the inflation limits answers EFBIG; any other decoding failure
        // answers EIO.
        chunk.load_error = d.status == STATUS_LIMIT ? -EFBIG : -EIO;
        return chunk.load_error;
    }
    chunk.tree = d.tree;
    return 0;
}
