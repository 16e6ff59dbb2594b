// Reading and writing a whole range of a file, again after a partial
// transfer and after EINTR.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Reads up to size bytes at offset, fewer only at the end of the file; the
// count, or -1 with errno.
ssize_t read_all_at(int fd, void *to, size_t size, off_t offset);

// Reads the whole regular file open at fd into out, if it holds at most limit
// bytes. Returns 0, EFBIG past the limit, EINVAL for what is not a regular
// file, EIO when it ends before the size it had (a file cut short while it
// is read is as damaged as one that is), ENOMEM, or the errno of a failure.
int read_whole_file(int fd, uint64_t limit, std::vector<unsigned char> &out);

// Writes all length bytes at offset; 0, or the errno of the failure.
int write_all_at(int fd, const void *data, size_t length, off_t offset);

// Fills a new, empty file open at fd with the length bytes at data, flushes
// it to the disk and closes fd (also after a failure); 0, or the errno of the
// first failure.
int fill_new_file(int fd, const void *data, size_t length);
