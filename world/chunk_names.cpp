/*
 * Converts between region positions and region file names, and between a chunk's world coordinates
 * and its region and slot. Parsing accepts only what the formatting functions write: a name counts
 * when formatting its parsed value gives that name back.
 */
#include "chunk_names.h"

#include <charconv>

namespace world {

namespace {

// A decimal integer in its one spelling: what std::to_string writes.
std::optional<int64_t> canonical_integer(std::string_view text)
{
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The round trip through to_string rejects spellings such as "+5", "05" and "-0".
    if (error != std::errc() || end != text.data() + text.size() || std::to_string(value) != text)
        return std::nullopt;
    return value;
}

// Rounds toward negative infinity: -1 and -32 give -1, -33 gives -2.
int64_t floor_div32(int64_t v) { return v >= 0 ? v / 32 : -((-v + 31) / 32); }

} // namespace

std::optional<region::region_position> region_of_name(std::string_view name)
{
    std::optional<region::region_position> at = region::position_of(name);
    // Comparing with the formatted name keeps only the canonical spelling.
    if (!at || name != region_file_name(*at))
        return std::nullopt;
    return at;
}

std::string region_file_name(region::region_position at)
{
    return "r." + std::to_string(at.x) + "." + std::to_string(at.z) + ".mca";
}

std::string chunk_name(int64_t x, int64_t z) { return std::to_string(x) + "," + std::to_string(z); }

std::string chunk_name(chunk_place p)
{
    return chunk_name(p.region.x * 32 + int64_t(p.slot % 32), p.region.z * 32 + int64_t(p.slot / 32));
}

std::optional<chunk_place> chunk_of_name(std::string_view name)
{
    size_t comma = name.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    std::optional<int64_t> x = canonical_integer(name.substr(0, comma)), z = canonical_integer(name.substr(comma + 1));
    if (!x || !z)
        return std::nullopt;
    region::region_position r{floor_div32(*x), floor_div32(*z)};
    // Regions that no file name can stand for hold no chunk of the world.
    if (!region_of_name(region_file_name(r)))
        return std::nullopt;
    // Chunk -1,5 lies in region -1,0, at slot 31 + 32 * 5 = 191.
    return chunk_place{r, unsigned((*x - r.x * 32) + 32 * (*z - r.z * 32))};
}

} // namespace world
