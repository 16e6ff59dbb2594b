// The files a search reads: each PATH of the command line is an NBT file, a
// region file, or a world folder whose NBT files and region folders are
// named as a mount of the world shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace find {

struct source_file {
    std::string open_path; // the path to open
    std::string shown;     // where its tree appears below the PATH's mount point: "" for the
                           // PATH itself, "level.dat", or a region folder ("region")
    size_t argument = 0;   // the PATH it belongs to
    bool region = false;
    bool in_world = false; // a region of a world: its chunks are named X,Z, else by number
    uint64_t size = 0;
};

// Appends the files of path, the PATH numbered argument, in the order a
// search reports them (the byte order of their paths in the PATH), and a
// message to errors for each part of it that cannot be read.
void collect_files(const std::string &path, size_t argument, std::vector<source_file> &out,
                   std::vector<std::string> &errors);

} // namespace find
