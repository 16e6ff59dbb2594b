/*
 * Turns a path, with symbolic links followed by stat, or an open descriptor into its device and
 * inode pair; empty when stat or fstat fails.
 */
#include "file_identity.h"

#include <sys/stat.h>

namespace {

file_id id_of(const struct stat &st) { return file_id{st.st_dev, st.st_ino}; }

} // namespace

std::optional<file_id> id_of_path(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return std::nullopt;
    return id_of(st);
}

std::optional<file_id> id_of_descriptor(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return std::nullopt;
    return id_of(st);
}
