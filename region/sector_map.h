// Which sectors of a region file hold a chunk, and where a chunk that moves
// can go: the first free run that fits, else the end of the file.
#pragma once

#include <cstdint>
#include <vector>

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

    bool is_free(uint32_t sector) const { return sector >= holders_.size() || holders_[sector] == 0; }
    // The sectors the file spans: those of the file, and those allocated.
    uint32_t end() const { return uint32_t(holders_.size()); }

private:
    std::vector<uint16_t> holders_;
};

} // namespace region
