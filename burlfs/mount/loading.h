// Loading the mounted file at start-up: an NBT file is parsed whole; a
// region file's tables are read, and every present chunk is checked so that
// no chunk can make the program read outside it. Both fill the mounted file of m and open
// what the save at unmount writes to.
#pragma once

#include <cstdio>

struct mount;

// Loads the NBT file at path. Returns 0, or 1 after a message on err.
int load_nbt_file(mount &m, const char *program, const char *path, FILE *err);

// Fills the chunk table from the region file at path. Returns 0, or 1 after
// a message on err.
int load_region(mount &m, const char *path, FILE *err);
