// One writer per file. A read-write mount holds an exclusive flock on the
// mounted file (and on its write file) for the life of the process, so until
// its save has finished; a second read-write mount, or a read-only one that
// would show data about to change, is refused before anything is written. A
// read-write mount of a world that the game has open (a record lock on
// session.lock beside the file or in the folder above) is refused unless the
// mount option "force" is given.
#pragma once

#include <cstdio>

#include "command_line.h"

// Returns 0, or 1 after a message on err. Run before the file is loaded.
int claim_mounted_file(const char *program, const command_line &cl, FILE *err);
