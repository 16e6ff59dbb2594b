// Which file a name or a descriptor leads to, as device and inode: how the
// lock, the saver and the mount record tell a file from one put in its place.
#pragma once

#include <sys/types.h>

#include <optional>

struct file_id {
    dev_t device;
    ino_t inode;
    bool operator==(const file_id &) const = default;
};

// Empty when the name or descriptor cannot be examined.
std::optional<file_id> id_of_path(const char *path);
std::optional<file_id> id_of_descriptor(int fd);
