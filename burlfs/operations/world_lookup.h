// The folders of a mounted world: what a lookup finds in one and what its
// listing shows. A folder shows its folders that hold world data, its NBT
// files as the directories of their trees, and, when it is a region folder,
// the chunks of all its region files as directories named by their world
// coordinates X,Z.
#pragma once

#include <string>
#include <string_view>

#include "state/mount_state.h"

struct mount;
class entry_sink;

// The entry called name in the world folder at folder.
int world_child(mount &m, const std::string &folder, std::string_view name, record_ptr &out);

// Lists the world folder at folder.
void fill_world_folder(mount &m, const std::string &folder, const entry_sink &add);
