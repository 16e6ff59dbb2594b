// Writing a whole file durably: through a temporary file in the same
// directory that is flushed and renamed over the file, so that the file
// always holds either its old or its new contents; or, where a rename would
// change what the user has (the file has more than one hard link, or its
// directory cannot be written), in place, truncated to the new length.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "file_io.h" // the savers write with write_all_at too

// The file that saving to path replaces, as an absolute path: the target of
// a symbolic link, followed to its end; where path names no file yet, its
// resolved directory and its name.
std::string save_target(const char *path);

// Whether a file may be written at path: an existing file opens for writing,
// and where none exists one can be created (it is removed again). Sets
// errno when not.
bool can_write_file(const char *path);

// Replaces the contents of the file at path (created when missing) with the
// length bytes at data. Returns 0, or an errno value after which an atomic
// replacement has left the file as it was and no temporary file behind. A
// path that names no regular file (a device, a pipe) is written into.
int replace_file(const std::string &path, const void *data, size_t length);

