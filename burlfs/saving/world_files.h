// The folders and files of a mounted world, each read at its first use and
// kept: a folder's listing when it is first looked into, an NBT file's tree
// when it is first entered, a region file's tables when its folder is first
// listed or one of its chunks is first looked up. A file that cannot be
// loaded is logged once and is absent until unmount; the others are served.
#pragma once

#include <string>

#include "world_folder.h"

struct mount;
struct mounted_file;

// The path in the world of name in folder ("" is the world itself).
std::string world_path(const std::string &folder, const std::string &name);

// The listing of folder, read at its first use.
const world::folder_listing &world_listing(mount &m, const std::string &folder);

// The entry called name in the listing of folder; null when there is none.
const world::entry *world_entry(mount &m, const std::string &folder, const std::string &name);

// Whether folder holds the region file called name: as its listing says,
// or when it was not listed, as the file itself says (no other is looked at).
bool world_region_file_exists(mount &m, const std::string &folder, const std::string &name);

// Whether folder holds NBT or region data at some depth: only then is it shown.
bool world_folder_shown(mount &m, const std::string &folder);

// The inode number of folder, the same at every lookup; small numbers, which
// no tree node's address is.
unsigned long world_folder_inode(mount &m, const std::string &folder);

// The file at path in the world, an NBT file or a region file as kind says,
// loaded at its first use; null when it cannot be loaded. Loading makes it
// the mount's current file.
mounted_file *world_file(mount &m, const std::string &path, world::entry_kind kind);
