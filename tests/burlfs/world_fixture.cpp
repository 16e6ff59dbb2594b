/*
 * Builds a world folder on disk for the mount tests and reads chunk names back out of region
 * bytes. `build_world` writes generated NBT files gzip-compressed, zlib-compressed or raw. It
 * copies the shared real region files into the folders that `paths_of` gives for the layout,
 * writes an entities region built here, and adds files that a mount should leave out.
 * `chunk_names_of` and `first_present_slot` both treat a region's first 1024 four-byte entries as
 * its location table: a non-zero entry means that slot holds a chunk.
 */
#include "world_fixture.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "mount_test_support.h"
#include "region_builder.h"
#include "tree_builder.h"

namespace wf {

namespace {

// Makes the parent folders first, so that nested paths such as `playerdata/...` can be written
// into a fresh folder.
void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    rb::write_file(path, bytes);
}

void write_text(const std::string &path, const std::string &text)
{
    write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

enum class form { gzip, zlib, none };

// Takes ownership of `tree` and frees it after the bytes are written. `f` picks the encoder: gzip
// uses `mt::nbt_file`, zlib uses `rb::compressed`, and none writes `tb::binary` raw.
void write_tree(const std::string &path, nbt_node *tree, form f)
{
    tb::tree_ptr owned(tree);
    write_bytes(path, f == form::gzip   ? mt::nbt_file(tree)
                      : f == form::zlib ? rb::compressed(tree)
                                        : tb::binary(tree));
}

// An entities region with chunks at world (0,0) and (1,1).
std::vector<uint8_t> entities_region()
{
    std::vector<rb::chunk> chunks;
    // Slot 0 maps to chunk (0,0) and slot 33 to (33 % 32, 33 / 32) = (1,1), which matches the
    // `Position` written in each.
    for (unsigned slot : {0u, 33u}) {
        tb::tree_ptr t(tb::compound("", {tb::ints("Position", {int32_t(slot % 32), int32_t(slot / 32)}),
                                         tb::list("Entities", TAG_COMPOUND, {tb::compound(nullptr, {tb::str("id", "minecraft:pig")})}),
                                         tb::i32("DataVersion", 3337)}));
        rb::chunk c;
        c.index = slot;
        // Sectors 2 and 3, one sector each, so the two chunks' data do not overlap.
        c.sector = slot == 0 ? 2 : 3;
        c.sectors = 1;
        c.data = rb::compressed(t.get());
        chunks.push_back(c);
    }
    return rb::build(chunks);
}

} // namespace

world_paths paths_of(layout l)
{
    // In the classic layout the overworld is the world folder itself, so its `overworld` path is
    // empty.
    if (l == layout::classic)
        return {"", "DIM-1", "data"};
    return {"dimensions/minecraft/overworld", "dimensions/minecraft/the_nether", "data/minecraft"};
}

const std::vector<real_region> &real_regions()
{
    // Built once and shared. The order matters: `build_world` puts the first two entries in the
    // overworld and the third in the Nether.
    static const std::vector<real_region> regions = {
        {"anvil-1.8.9-r.-1.0.mca", "r.-1.0.mca", -1, 0},
        {"anvil-1.19.4-r.0.0.mca", "r.0.0.mca", 0, 0},
        {"anvil-1.14.4-r.0.-1.mca", "r.0.-1.mca", 0, -1},
    };
    return regions;
}

std::string shared_file(const std::string &name) { return std::string(BURL_SHARED_DATA) + "/" + name; }

void build_world(const std::string &dir, layout l)
{
    world_paths p = paths_of(l);
    auto in = [&](const std::string &folder, const std::string &name) {
        // An empty folder joins straight onto `dir`, so no doubled slash appears.
        return folder.empty() ? dir + "/" + name : dir + "/" + folder + "/" + name;
    };
    write_tree(dir + "/level.dat",
               tb::compound("", {tb::compound("Data", {tb::str("LevelName", "w"), tb::i64("Time", 5)})}),
               form::gzip);
    write_tree(dir + "/level.dat_old", tb::compound("", {tb::compound("Data", {tb::str("LevelName", "old")})}),
               form::gzip);
    write_tree(dir + "/playerdata/0f6c7d2e-1b2a-4c1d-9e3f-5a6b7c8d9e0f.dat",
               tb::compound("", {tb::i16("Health", 20), tb::list("Pos", TAG_DOUBLE, {tb::f64(nullptr, 1.5)})}),
               form::gzip);
    write_tree(dir + "/" + p.data + "/raids.dat", tb::compound("", {tb::compound("data", {tb::i32("Tick", 7)})}),
               form::zlib);
    // Found by its content: uncompressed, and not named .dat.
    write_tree(dir + "/generated/ns/structures/hut.nbt", tb::compound("", {tb::ints("size", {3, 4, 5})}),
               form::none);
    const auto &real = real_regions();
    for (size_t i = 0; i < real.size(); i++) {
        // Indices 0 and 1 go to the overworld's region folder and index 2 to the Nether's,
        // following the order of `real_regions`.
        std::string folder = i < 2 ? in(p.overworld, "region") : in(p.nether, "region");
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(shared_file(real[i].shared), folder + "/" + real[i].name);
    }
    write_bytes(in(p.overworld, "entities") + "/r.0.0.mca", entities_region());
    // Left out: not NBT, not a region file's name, or a folder of neither.
    write_text(dir + "/session.lock", "\xe2\x98\x83");
    write_text(dir + "/icon.png", "\x89PNG\r\n\x1a\n");
    write_text(dir + "/stats/0f6c7d2e.json", "{}\n");
    write_text(dir + "/datapacks/pack/pack.mcmeta", "{\"pack\": {}}\n");
    write_text(in(p.overworld, "region") + "/notes.txt", "not a region\n");
    // A real region's bytes under a name that is not `r.X.Z.mca`, so the mount must skip it by its
    // name alone.
    std::filesystem::copy_file(shared_file(real[1].shared), in(p.overworld, "region") + "/r.0.0.mca.bak");
}

std::vector<std::string> chunk_names_of(const std::vector<uint8_t> &region, int64_t rx, int64_t rz)
{
    std::vector<std::string> names;
    // Stops at 1024 slots or at the end of the bytes, so a short file yields only the entries it
    // fully holds. For example, slot 33 in region (-1,0) is named "-31,1".
    for (unsigned slot = 0; slot < 1024 && 4 * slot + 3 < region.size(); slot++) {
        const uint8_t *e = &region[4 * slot];
        if (e[0] | e[1] | e[2] | e[3])
            names.push_back(std::to_string(32 * rx + slot % 32) + "," + std::to_string(32 * rz + slot / 32));
    }
    // Sorted as strings, so the result matches a listing sorted with `LC_ALL=C`.
    std::sort(names.begin(), names.end());
    return names;
}

unsigned first_present_slot(const std::vector<uint8_t> &region)
{
    // Reads entries without checking the size, so `region` must hold the whole 4096-byte table. A
    // table with no non-zero entry throws.
    for (unsigned slot = 0; slot < 1024; slot++)
        if (region[4 * slot] | region[4 * slot + 1] | region[4 * slot + 2] | region[4 * slot + 3])
            return slot;
    throw std::runtime_error("no chunk");
}

} // namespace wf
