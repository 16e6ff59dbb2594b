#include "sector_map.h"

#include "region_table.h"

namespace region {

sector_map::sector_map(uint32_t file_sectors) : holders_(file_sectors < header_sectors ? header_sectors : file_sectors)
{
    hold(0, header_sectors);
}

void sector_map::hold(uint32_t first, uint32_t count)
{
    if (uint64_t(first) + count > holders_.size())
        holders_.resize(size_t(first) + count);
    for (uint32_t s = first; s < first + count; s++)
        holders_[s]++;
}

void sector_map::release(uint32_t first, uint32_t count)
{
    for (uint32_t s = first; s < first + count && s < holders_.size(); s++)
        if (holders_[s] > 0)
            holders_[s]--;
}

uint32_t sector_map::allocate(uint32_t count)
{
    if (count == 0)
        return 0;
    uint32_t run = 0;
    uint32_t s = header_sectors;
    for (; s < holders_.size(); s++) {
        run = holders_[s] == 0 ? run + 1 : 0;
        if (run == count)
            break;
    }
    // A run cut off by the end of the file goes on past it.
    uint32_t first = s < holders_.size() ? s + 1 - count : uint32_t(holders_.size()) - run;
    if (uint64_t(first) + count - 1 > max_sector_number)
        return 0;
    hold(first, count);
    return first;
}

} // namespace region
