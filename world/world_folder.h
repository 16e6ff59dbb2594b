// What a folder of a world shows to a mount and to a search: its NBT files,
// found by their content whatever their names; its region files when it is a
// region folder (one that holds a file named r.X.Z.mca); and its folders.
// Everything else (JSON, images, session.lock, datapacks, files in a region
// folder not named for a region) is left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace world {

enum class entry_kind { nbt_file, region_file, folder };

struct entry {
    std::string name;
    entry_kind kind;
    uint64_t size = 0; // of a file, with links followed
};

struct folder_listing {
    bool region_folder = false;
    std::vector<entry> entries; // in the byte order of their names
};

// Lists the folder at path. A link is followed to a file, never to a folder,
// so no walk of a world loops. Adds a message to errors for the folder, or
// for each entry, that cannot be read; the rest is still listed.
folder_listing list_folder(const std::string &path, std::vector<std::string> &errors);

// The first bytes of the file at path, up to a region header's worth, to
// tell what it is; none when it cannot be read. Opening never blocks on a
// fifo or takes a terminal.
std::vector<unsigned char> head_of(const std::string &path);

// Whether the folder at path holds an NBT file or a region file at some
// depth: a mount shows a folder only then.
bool holds_world_data(const std::string &path);

// Whether the folder at path holds a region file (a regular file, or a link
// to one, named r.X.Z.mca): then it holds world data. Reads the folder only
// up to the first, and looks at no other file, so that a mount can tell a
// region folder of thousands of files shows without listing it.
bool holds_region_file(const std::string &path);

// Whether the file at path, with links followed, is a regular file.
bool is_regular_file(const std::string &path);

} // namespace world
