// A world folder for the mount tests, built from the shared real region
// files under the names the game gives them, with generated level.dat,
// player, data, structure and entities files, and files a mount leaves out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wf {

// Where the game puts the overworld and the Nether: in the world folder
// itself (region/, DIM-1/region/) or, since 26.1, under dimensions/.
enum class layout { classic, dimensions };

struct world_paths {
    std::string overworld; // the overworld's folder in the world ("" or dimensions/minecraft/overworld)
    std::string nether;    // DIM-1 or dimensions/minecraft/the_nether
    std::string data;      // data or data/minecraft
};

world_paths paths_of(layout l);

// A shared region file and the name it has in the world.
struct real_region {
    std::string shared; // file name in the shared data
    std::string name;   // r.X.Z.mca
    int64_t rx, rz;
};

// The overworld's two regions (r.-1.0 and r.0.0), then the Nether's (r.0.-1).
const std::vector<real_region> &real_regions();

// The path of a shared data file.
std::string shared_file(const std::string &name);

// Builds the world in the folder at dir (made if missing).
void build_world(const std::string &dir, layout l);

// The X,Z names of the chunks present in a region file's location table,
// read here from the bytes (sorted as strings).
std::vector<std::string> chunk_names_of(const std::vector<uint8_t> &region, int64_t rx, int64_t rz);

// The first present chunk slot of a region file.
unsigned first_present_slot(const std::vector<uint8_t> &region);

} // namespace wf
