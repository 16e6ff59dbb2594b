#include "chunk_reading.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "mount_state.h"
#include "region_table.h"

ssize_t read_at(int fd, void *to, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, static_cast<unsigned char *>(to) + done, size - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

namespace {

// The L - 1 bytes after the compression byte; 0 or a negated errno, logged.
int read_stored(unsigned index, const region_chunk &c, std::vector<unsigned char> &out)
{
    out.resize(size_t(c.length - 1));
    ssize_t got = read_at(region_fd, out.data(), out.size(), off_t(c.offset) + off_t(region::chunk_head_size));
    if (got < 0) {
        int e = errno;
        syslog(LOG_ERR, "Chunk %u cannot be read, %s", index, strerror(e));
        return e == ENOMEM ? -ENOMEM : -EIO;
    }
    if (size_t(got) < out.size()) {
        syslog(LOG_ERR, "Chunk %u cannot be read, the region file ends before its data", index);
        return -EIO;
    }
    return 0;
}

} // namespace

int load_chunk(unsigned index)
{
    region_chunk &chunk = region_chunks[index];
    if (chunk.tree)
        return 0;
    if (chunk.load_error)
        return chunk.load_error;
    std::vector<unsigned char> stored;
    if (int e = read_stored(index, chunk, stored)) {
        if (e != -ENOMEM)
            chunk.load_error = e;
        return e;
    }
    chunk.tree = nbt_parse_compressed_limited(stored.data(), stored.size(), &settings.limits);
    if (!chunk.tree) {
        nbt_status status = nbt_status(errno);
        if (status == STATUS_NO_MEMORY)
            return -ENOMEM;
        syslog(LOG_ERR, "Chunk %u cannot be loaded, %s", index, nbt_error_to_string(status));
        chunk.load_error = status == STATUS_LIMIT ? -EFBIG : -EIO;
        return chunk.load_error;
    }
    return 0;
}
