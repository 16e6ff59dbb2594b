/*
 * Checks the conversions between a chunk's "x,z" name and its place (a region position plus a
 * slot), and between region file names and region positions. Every accepted name must convert back
 * to exactly the same text, so each table is also a round-trip test, and the refused lists show
 * that any other spelling of the same numbers is rejected.
 */
#include <gtest/gtest.h>

#include "chunk_names.h"

namespace {

// A chunk name with its region and its slot, which is local x plus 32 times local z: for "-33,7"
// the region x is -2 because -33 = -2*32 + 31, so the slot is 31 + 7*32 = 255.
struct placed {
    const char *name;
    int64_t rx, rz;
    unsigned slot;
};

// Chunks and where they lie: the floor division for negative coordinates is
// where a naive X / 32 goes wrong.
const placed placements[] = {
    {"0,0", 0, 0, 0},         {"31,0", 0, 0, 31},       {"0,1", 0, 0, 32},        {"31,31", 0, 0, 1023},
    {"32,0", 1, 0, 0},        {"-1,0", -1, 0, 31},      {"0,-1", 0, -1, 992},     {"-32,-32", -1, -1, 0},
    {"-33,7", -2, 0, 31 + 7 * 32}, {"-3,7", -1, 0, 29 + 7 * 32}, {"100,-100", 3, -4, 4 + 28 * 32},
};

TEST(chunk_names, name_gives_region_and_slot_and_back)
{
    for (const placed &p : placements) {
        SCOPED_TRACE(p.name);
        std::optional<world::chunk_place> at = world::chunk_of_name(p.name);
        ASSERT_TRUE(at);
        EXPECT_EQ(at->region.x, p.rx);
        EXPECT_EQ(at->region.z, p.rz);
        EXPECT_EQ(at->slot, p.slot);
        EXPECT_EQ(world::chunk_name(*at), p.name);
    }
}

TEST(chunk_names, only_the_one_spelling_of_a_chunk_counts)
{
    for (const char *name : {"", ",", "1", "1,", ",1", "01,2", "1,02", "-0,1", "+1,2", "1,+2", " 1,2", "1,2 ", "1,2,3",
                             "1.0,2", "a,b", "0x1,2", "1;2", "99999999999999999999,0", "36028797018963968,0"})
        EXPECT_FALSE(world::chunk_of_name(name)) << name;
}

TEST(chunk_names, region_files_are_named_once)
{
    struct {
        const char *name;
        bool region;
    } cases[] = {{"r.0.0.mca", true},    {"r.-1.5.mca", true},  {"r.01.0.mca", false}, {"r.-0.0.mca", false},
                 {"r.+1.0.mca", false},  {"r.0.0.mcr", false},  {"r.0.mca", false},    {"c.0.0.mcc", false},
                 {"r.0.0.mca.tmp", false}, {"r.1.2.3.mca", false}};
    for (const auto &c : cases) {
        std::optional<region::region_position> at = world::region_of_name(c.name);
        EXPECT_EQ(at.has_value(), c.region) << c.name;
        if (at) {
            EXPECT_EQ(world::region_file_name(*at), c.name);
        }
    }
}

} // namespace
