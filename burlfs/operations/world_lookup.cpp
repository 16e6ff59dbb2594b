#include "operations/world_lookup.h"

#include <cerrno>
#include <optional>

#include "chunk_names.h"
#include "operations/operations.h"
#include "state/mount.h"
#include "tree/chunk_reading.h"
#include "saving/world_files.h"

namespace {

// The chunk at place in the region folder folder, whose region file
// file_name is there: that file alone is looked at.
int chunk_child(mount &m, const std::string &folder, const world::chunk_place &place, const std::string &file_name,
                record_ptr &out)
{
    mounted_file *f = world_file(m, world_path(folder, file_name), world::entry_kind::region_file);
    if (!f)
        return -ENOENT;
    region_chunk &chunk = f->chunks[place.slot];
    if (!chunk_listed(chunk))
        return -ENOENT;
    if (int e = load_chunk(m, place.slot))
        return e;
    out.reset(new_fs_node(tree_record{chunk.tree, nullptr, true}, &chunk));
    out->file = f;
    return 0;
}

} // namespace

int world_child(mount &m, const std::string &folder, std::string_view name, record_ptr &out)
{
    // A name X,Z in a folder that holds the chunk's region file is a chunk.
    if (std::optional<world::chunk_place> place = world::chunk_of_name(name)) {
        std::string file_name = world::region_file_name(place->region);
        if (world_region_file_exists(m, folder, file_name))
            return chunk_child(m, folder, *place, file_name, out);
    }
    std::string spelled(name);
    const world::entry *e = world_entry(m, folder, spelled);
    if (!e)
        return -ENOENT;
    std::string path = world_path(folder, spelled);
    switch (e->kind) {
    case world::entry_kind::folder:
        if (!world_folder_shown(m, path))
            return -ENOENT;
        out.reset(new_fs_node(world_folder_record{path}, nullptr));
        return 0;
    case world::entry_kind::nbt_file:
        // Listed by its first bytes: one that does not load answers EIO.
        if (mounted_file *f = world_file(m, path, e->kind)) {
            out.reset(&f->root);
            return 0;
        }
        return -EIO;
    default: // a region file shows through its chunks
        return -ENOENT;
    }
}

void fill_world_folder(mount &m, const std::string &folder, const entry_sink &add)
{
    const world::folder_listing &listing = world_listing(m, folder);
    for (const world::entry &e : listing.entries) {
        std::string path = world_path(folder, e.name);
        if (e.kind == world::entry_kind::nbt_file ||
            (e.kind == world::entry_kind::folder && world_folder_shown(m, path)))
            add(e.name.c_str(), S_IFDIR); // a file's tree is a directory
    }
    for (const world::entry &e : listing.entries) {
        if (e.kind != world::entry_kind::region_file)
            continue;
        std::optional<region::region_position> at = world::region_of_name(e.name);
        const mounted_file *f = world_file(m, world_path(folder, e.name), e.kind);
        if (!f || !at)
            continue;
        for (unsigned slot = 0; slot < region_chunk_count; slot++)
            if (chunk_listed(f->chunks[slot]))
                add(world::chunk_name({*at, slot}).c_str(), S_IFDIR);
    }
}
