// How a world names its chunks: X,Z, the chunk's world coordinates, each
// chunk of a region folder merged from all its region files. Chunk (X, Z)
// lies in region r.RX.RZ.mca, RX = floor(X / 32) and RZ = floor(Z / 32), at
// slot X mod 32 + 32 * (Z mod 32). Only the canonical decimal spelling of a
// name counts (no sign on 0 or positive numbers, no leading zeros), so that
// every chunk and every region has one name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "external_chunks.h"

namespace world {

// The region a file of a region folder is named for (r.RX.RZ.mca).
std::optional<region::region_position> region_of_name(std::string_view name);

// The name of the region file that holds region at.
std::string region_file_name(region::region_position at);

struct chunk_place {
    region::region_position region;
    unsigned slot; // 0 to 1023
};

std::string chunk_name(int64_t x, int64_t z);
std::string chunk_name(chunk_place p);

// Where the chunk that name (X,Z) stands for lies.
std::optional<chunk_place> chunk_of_name(std::string_view name);

} // namespace world
