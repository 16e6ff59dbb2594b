/*
 * Wraps pread and pwrite in loops that resume after EINTR and after partial transfers, and builds
 * whole-file reading and durable new-file writing on them.
 */
#include "file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

ssize_t read_all_at(int fd, void *to, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, static_cast<unsigned char *>(to) + done, size - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // Zero bytes means end of file, so the count returned can fall short of size.
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

int read_whole_file(int fd, uint64_t limit, std::vector<unsigned char> &out)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    // The size is checked before the buffer is resized, so an oversized file allocates nothing.
    if (uint64_t(st.st_size) > limit)
        return EFBIG;
    try {
        out.resize(size_t(st.st_size));
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
    ssize_t got = read_all_at(fd, out.data(), out.size(), 0);
    if (got < 0)
        return errno;
    return size_t(got) < out.size() ? EIO : 0;
}

int write_all_at(int fd, const void *data, size_t length, off_t offset)
{
    const auto *p = static_cast<const unsigned char *>(data);
    while (length > 0) {
        ssize_t n = pwrite(fd, p, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that moves zero bytes is reported as EIO rather than retried forever.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        p += n;
        length -= size_t(n);
        offset += n;
    }
    return 0;
}

int fill_new_file(int fd, const void *data, size_t length)
{
    int e = write_all_at(fd, data, length, 0);
    if (e == 0 && fsync(fd) != 0)
        e = errno;
    // fd is closed even after a failure, and only the first error is kept.
    if (close(fd) != 0 && e == 0)
        e = errno;
    return e;
}
