// External chunks: a chunk too big for the 255 sectors a region entry can
// give is stored whole in a file of its own beside the region, c.X.Z.mcc,
// where X and Z are the chunk's absolute coordinates: those of the region,
// which only its file name r.RX.RZ.mca gives, times 32, plus the chunk's own
// (its number modulo 32, and divided by 32). The region keeps an entry of
// one sector whose length is 1: the compression byte, with bit 128 set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace region {

struct region_position {
    int64_t x, z;
};

// The position the region file at path (its last component) is named for,
// r.X.Z.mca with X and Z decimal integers; none for any other name.
std::optional<region_position> position_of(std::string_view path);

// The path of the file that holds external chunk index of the region at
// region_path (in the same directory).
std::string external_path(std::string_view region_path, region_position at, unsigned index);

// Replaces the file at path with the size bytes at data. They go into a new
// file beside it, made with O_EXCL (so that no name planted there is
// followed) and flushed, which is then renamed over the name: whatever
// entry had the name (a file, or a symbolic link itself, never its target)
// is replaced at once, and the file holds its old or its new bytes at every
// moment. A regular file it replaces gives its mode and, where the process
// may, its owner. Returns 0, or the errno of the failure, with no new file
// left behind. (replace_file of a name that is no file the user named.)
int write_external(const std::string &path, const unsigned char *data, size_t size);

// Reads the whole file at path into out, if it holds at most limit bytes.
// Returns 0, an errno value, or EFBIG when the file is larger. Only a
// regular file is read, and never through a symbolic link (ELOOP): a FIFO,
// a device or a socket (EINVAL) is not even waited for, so that a chunk
// stored in one fails at once.
int read_external(const std::string &path, uint64_t limit, std::vector<unsigned char> &out);

// What a failure of read_external means, for messages.
std::string external_failure(int error);

} // namespace region
