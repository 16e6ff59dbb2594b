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

// Makes the mount serve the world folder at path, whose files are loaded at
// their first use (saving/world_files.h), at mount_point, which must lie
// outside it. Returns 0, or 1 after a message on err.
int load_world(mount &m, const char *program, const char *path, const char *mount_point, FILE *err);
