// One writer per file. A read-write mount holds an exclusive flock on the
// mounted file (and on its write file) for the life of the process, so until
// its save has finished; a save that renames a new file into place locks
// that one before the rename (file_replace.h), so the lock holds on whatever
// the name leads to. A second read-write mount, or a read-only one that
// would show data about to change, is refused before anything is written. A
// read-write mount of a world that the game has open (a record lock on
// session.lock in any folder above the mounted file or the write file) is
// refused unless the mount option "force" is given. A read-write mount whose
// saved file is a FIFO, a device or a socket is refused.
//
// A world is locked as a whole: its folder is flocked as a file is, its own
// session.lock is tested too, and a read-write mount then holds the game's
// lock on it until the process ends. Each file of the world is locked when
// the mount loads it (saving/world_files.h).
#pragma once

#include <cstdio>

#include "mount/command_line.h"

// Returns 0, or 1 after a message on err. Run before the file is loaded.
int claim_mounted_file(const char *program, const command_line &cl, FILE *err);
