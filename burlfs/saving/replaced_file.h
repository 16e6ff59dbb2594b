// The mounted file replaced under the mount. Programs often save a file by
// writing a new one and renaming it over the old. A save of the mount must
// then neither overwrite that new file nor vanish into the old one that no
// name leads to any more: the changes go beside it, into
// FILE.burlfs-unsaved, the save counts as failed, and every later save of
// the mount does the same.
//
// The directory may be writable by others, who may have put anything at
// those names. The file beside is made only at a name that nothing has
// (FILE.burlfs-unsaved, else .1 to .999), never through a symbolic link or
// into a file, FIFO or device already there; a later save replaces it by a
// rename, and only while it is still the regular file of this user that the
// mount made, else the changes go to the next free name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "file_identity.h"

// What a mounted file's saves know of the file they replace.
struct replaced_file_watch {
    std::string noted_path;
    std::optional<file_id> noted;
    mode_t noted_mode = 0666; // the permissions the changes beside it get
    std::string aside_path;   // set once the changes went beside the file
    bool changed_in_place = false;
};

// Notes that a save is to replace the file open at fd, named path.
void note_mounted_file(replaced_file_watch &w, const std::string &path, int fd);

// Notes the file that path names now, after a save wrote it (a save by
// rename makes a new file), or none when it names none.
void note_saved_file(replaced_file_watch &w, const std::string &path);

// Whether the noted path no longer names the noted file: another file took
// its name, or none has it. False while nothing is noted.
bool mounted_file_replaced(replaced_file_watch &w);

// Whether the changes of this mount have gone beside the file.
bool saving_aside(replaced_file_watch &w);

// Notes that another program changed the file in place (a region's chunk
// table) rather than replacing it, for the messages.
void note_changed_in_place(replaced_file_watch &w);

// The name beside the replaced file where this mount's saves go from now
// on, where an empty file of this mount's own now is; whoever writes there
// logs with report_saved_aside; empty, logged, when no name can be had.
// into_directory
// (a region with external chunks, whose files must lie beside it under
// their own names): FILE.burlfs-unsaved is a new directory made with mkdir,
// and the name is the file's own name in it; empty, logged, when no
// directory can be made.
std::string divert_saves(replaced_file_watch &w, bool into_directory = false);

// Writes the length bytes at data beside the replaced file (atomically, as
// saves do) and logs where they went. Returns -EIO, or the negated errno
// of a failed write.
int save_aside(replaced_file_watch &w, const void *data, size_t length);

// Logs again where the changes went; returns -EIO.
int report_saved_aside(replaced_file_watch &w);

