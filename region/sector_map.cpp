/*
 * Keeps, for each sector of a region file, a count of how many holders claim it. hold and release
 * adjust the counts, and allocate finds the first free run after the header and holds it.
 * find_clashes builds such a map from chunk locations to report chunks that share sectors or lie
 * in the header, and clash_message words each report.
 */
#include "sector_map.h"

#include <algorithm>
#include <cstdio>

namespace region {

// The two header sectors always exist and are held from the start, so allocate never hands them
// out.
sector_map::sector_map(uint32_t file_sectors) : holders_(file_sectors < header_sectors ? header_sectors : file_sectors)
{
    hold(0, header_sectors);
}

void sector_map::hold(uint32_t first, uint32_t count)
{
    // Holding past the known end grows the map, so chunks beyond the file's last sector are still
    // counted.
    if (uint64_t(first) + count > holders_.size())
        holders_.resize(size_t(first) + count);
    for (uint32_t s = first; s < first + count; s++)
        holders_[s]++;
}

void sector_map::release(uint32_t first, uint32_t count)
{
    // Counts never drop below zero and sectors past the map are skipped, so a repeated or stray
    // release has no effect.
    for (uint32_t s = first; s < first + count && s < holders_.size(); s++)
        if (holders_[s] > 0)
            holders_[s]--;
}

uint32_t sector_map::allocate(uint32_t count)
{
    // 0 is the failure value, as sector 0 is a header sector.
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

namespace {

bool shares(const location &a, const location &b)
{
    return uint64_t(a.sector) < uint64_t(b.sector) + b.count && uint64_t(b.sector) < uint64_t(a.sector) + a.count;
}

} // namespace

std::vector<sector_clash> find_clashes(const std::vector<std::pair<unsigned, location>> &chunks, uint32_t file_sectors)
{
    sector_map map(file_sectors);
    for (const auto &[number, at] : chunks)
        map.hold(at.sector, at.count);
    // Only chunks on a sector held twice can clash; pairs are looked for
    // among those few.
    std::vector<std::pair<unsigned, location>> suspects;
    for (const auto &chunk : chunks)
        for (uint32_t s = chunk.second.sector; s < chunk.second.sector + uint32_t(chunk.second.count); s++)
            if (map.holders(s) > 1) {
                suspects.push_back(chunk);
                break;
            }
    std::sort(suspects.begin(), suspects.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<sector_clash> clashes;
    for (size_t i = 0; i < suspects.size(); i++) {
        // A suspect starting in the header is reported once with other -1, besides any pairs it
        // forms.
        if (suspects[i].second.sector < header_sectors)
            clashes.push_back({suspects[i].first, -1});
        for (size_t j = i + 1; j < suspects.size(); j++)
            if (shares(suspects[i].second, suspects[j].second))
                clashes.push_back({suspects[i].first, int(suspects[j].first)});
    }
    return clashes;
}

std::string clash_message(const sector_clash &c)
{
    char text[80];
    if (c.other < 0)
        snprintf(text, sizeof text, "Chunk %u lies in the header sectors\n", c.chunk);
    else
        snprintf(text, sizeof text, "Chunks %u and %d share sectors\n", c.chunk, c.other);
    return text;
}

} // namespace region
