// Which sectors of a region file hold a chunk, and where a chunk that moves
// can go: the first free run that fits, else the end of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "region_table.h"

namespace region {

class sector_map {
public:
    // A file of file_sectors sectors whose header sectors are in use.
    explicit sector_map(uint32_t file_sectors);

    // Notes that a chunk holds, or no longer holds, count sectors from
    // first. Sectors are counted per holder, so that chunks that overlap in
    // a damaged file never free each other's sectors.
    void hold(uint32_t first, uint32_t count);
    void release(uint32_t first, uint32_t count);

    // Finds count free sectors, the first run that fits, else at the end of
    // the file (which then grows), and holds them. Returns the first sector,
    // or 0 when the run would pass the largest sector number.
    uint32_t allocate(uint32_t count);

    bool is_free(uint32_t sector) const { return holders(sector) == 0; }
    // How many chunks (the header counting as one) hold sector.
    unsigned holders(uint32_t sector) const { return sector < holders_.size() ? holders_[sector] : 0; }
    // The sectors the file spans: those of the file, and those allocated.
    uint32_t end() const { return uint32_t(holders_.size()); }

private:
    std::vector<uint16_t> holders_;
};

// A chunk whose sectors lie in the header or in another chunk's sectors:
// saving one would overwrite the other.
struct sector_clash {
    unsigned chunk;
    int other; // the other chunk, or -1 for the header
};

// The clashes among chunks (chunk number and location, in any order), each
// pair once, the lower chunk number first; file_sectors as for sector_map.
std::vector<sector_clash> find_clashes(const std::vector<std::pair<unsigned, location>> &chunks, uint32_t file_sectors);

// The message, ending in a newline, that names a clash.
std::string clash_message(const sector_clash &c);

} // namespace region
