// Writing a whole file durably: through a temporary file in the same
// directory that is flushed and renamed over the file, so that the file
// always holds either its old or its new contents; or, for the user's own
// file where a rename would change what the user has (the file has more than
// one hard link, or its directory cannot be written), in place, truncated to
// the new length.
//
// A name that holds no file of the user's own is only ever replaced by the
// rename: a symbolic link, a FIFO, a device, a socket, or a file with other
// hard links that another user put at the name is replaced, never written
// through. Files burlfs writes beside the user's (c.X.Z.mcc, the changes
// saved aside) are such names.
//
// Temporary files are named .NAME.burl-PID.XXXXXX, PID the process that
// made them: one left by a process that was killed can be told from one
// being written (remove_stale_temporaries).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "file_io.h" // the savers write with write_all_at too

// The file that saving to path replaces, as an absolute path: the target of
// a symbolic link, followed to its end; where path names no file yet, its
// resolved directory and its name.
std::string save_target(const char *path);

// Whether a file may be written at path: an existing file opens for writing,
// and where none exists one can be created (it is removed again). Sets
// errno when not. Neither blocks on a FIFO nor opens a terminal.
bool can_write_file(const char *path);

// Takes fd, open on a file the user named as the one to save (a mounted
// file, a write file, the file burlseed makes), as the user's own file for
// the rest of the process. replace_file may then write that file in place,
// and an flock held through fd is kept on whatever the name leads to: when
// replace_file puts a new file at the name, the new file is locked the same
// way before the rename, and fd is replaced by a descriptor of the new file
// (the old one is closed). The process keeps these descriptors until it ends.
void hold_own_file(int fd);

// Replaces the contents of the file at path (created when missing) with the
// length bytes at data. Returns 0, or an errno value after which the file
// is as it was and no temporary file is left behind. Written in place only
// where the entry at path is a regular file held by hold_own_file (by device
// and inode); every other entry, a symbolic link or anything that is not a
// regular file included, is replaced by the rename.
int replace_file(const std::string &path, const void *data, size_t length);

// Creates a file at path with the length bytes at data and mode (umask
// applied), unless any entry has that name: the file is written and flushed
// under a temporary name first and then given path without replacing
// anything, so that path, once there, is whole and is this process's own.
// Returns 0, EEXIST when the name is taken (by anything, a dangling symbolic
// link too), or the errno of another failure, with nothing left behind.
int create_new_file(const std::string &path, const void *data, size_t length, mode_t mode);

// Writes data into the device or pipe at path as a stream (burlseed's
// output to /dev/stdout). Returns 0 or an errno value.
int write_stream(const std::string &path, const void *data, size_t length);

// Removes the temporary files in directory dir that replace_file or
// create_new_file made for a name that ours accepts, in a process that has
// ended: left behind by a process that was killed while it saved. Only
// regular files whose name has the form above are removed, and only where
// no process of this system has their number. ours is given the name as the
// temporary file keeps it, its first 200 bytes (temporary_stands_for).
// Returns the paths removed.
std::vector<std::string> remove_stale_temporaries(const std::string &dir,
                                                  const std::function<bool(const std::string &stem)> &ours);

// Whether stem, the name a temporary file keeps, stands for name.
bool temporary_stands_for(const std::string &stem, const std::string &name);

// The directory part of path ("." for a bare name, "/" for the root).
std::string directory_of(const std::string &path);
