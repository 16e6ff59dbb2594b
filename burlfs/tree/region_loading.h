// Reading a region file's tables when it is loaded: the location and
// timestamp tables, and the head of every present chunk, checked so that no
// chunk can make burlfs read outside it. A single region mount loads its
// file at start-up, a world mount each region file at its first use.
#pragma once

#include <cstdio>

struct mount;
struct mounted_file;

// Fills the chunk table of f, a region file open at f.fd (f.path set), and
// makes its root a region root; the chunk checks run in f, which must be
// the mount's current file. Damage is told on err; a read-write mount
// refuses a file with damaged chunks or sectors shared. Returns 0, or 1
// after a message on err.
int load_region_table(mount &m, mounted_file &f, FILE *err);
