// What a world mount keeps of the world folder: the folders it listed, and
// the files it loaded, each once, at their first use, so that mounting a
// world of thousands of region files reads none of them.
#pragma once

#include <map>
#include <set>
#include <string>

#include "world_folder.h"

struct mounted_file;

struct world_state {
    std::string dir; // the world folder, links followed; empty unless a world is mounted
    // The listings of the folders listed so far, by their path in the world
    // ("" for the world itself, then "region", "DIM-1/region", ...).
    std::map<std::string, world::folder_listing> listings;
    // Whether a folder holds NBT or region data at some depth (shown only then).
    std::map<std::string, bool> shown;
    // The inode number of each folder looked up.
    std::map<std::string, unsigned long> inodes;
    // The files loaded (the mount owns them), by their path in the world.
    std::map<std::string, mounted_file *> loaded;
    // The files that could not be loaded: logged once, then absent until unmount.
    std::set<std::string> failed;
    // The files whose one-writer lock this mount holds: taken once, held
    // until the process ends, also when a file's table is read again.
    std::set<std::string> claimed;
};
