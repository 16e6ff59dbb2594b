// One mount: everything burlfs keeps while it serves, in one object made at
// start-up, handed to the front end, and destroyed after the last save. No
// state lives outside it, so that a test makes one per case and one process
// could serve several.
//
// What is mounted is a collection of mounted files, each an NBT file with its
// tree or a region file with its chunk table, with its own save target, lock
// and replaced-file watch. A mount of one file holds exactly one; a mount of
// a world holds first a stand-in for the world folder itself, then each
// file of the world loaded at its first use (state/world_state.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tree/child_index.h"
#include "tree/list_gaps.h"
#include "tree/loose_text.h"
#include "state/mount_state.h"
#include "state/mount_status.h"
#include "state/world_state.h"
#include "tree/open_handles.h"
#include "saving/region_saving.h"
#include "saving/replaced_file.h"

// One file the mount serves.
struct mounted_file {
    mounted_file();
    ~mounted_file();
    mounted_file(const mounted_file &) = delete;
    mounted_file &operator=(const mounted_file &) = delete;

    bool region = false; // a region file, served as a directory of chunks (set by its load)
    std::string world_path; // in a world, the file's path in it; empty otherwise
    bool changes_saved = false; // in a world, a save wrote changes into it (burlfs -u names it)
    uint64_t last_use = 0;      // in a world, the use count at its last lookup (saving/world_files.h)
    fs_node root;        // the record of the file's root directory
    // The loaded tree of an NBT file; null for a region.
    nbt_node *tree() const { return root.tree(); }

    // NBT file.
    int tree_modified = 0;
    // The form the file was loaded in (compression, byte order, level.dat
    // header), saved in again; compression= chooses another compression.
    nbt_form loaded_form = {NBT_CONTAINER_GZIP, NBT_BIG_ENDIAN, false, 0, false, 0};
    // Set once the write file holds the tree: it receives the tree at the
    // first save whether or not anything changed.
    bool write_file_written = false;

    // Region file: region_chunk_count slots and the header, made by its load
    // (none for an NBT file, of which a world may hold thousands).
    std::vector<region_chunk> chunks;
    std::vector<unsigned char> header; // the location and timestamp tables, as loaded
    int64_t size = 0;                    // the file's size at load
    int fd = -1;                         // open for reading chunks
    std::string path;                    // symbolic links followed: beside it lie external chunks
    int save_fd = -1;                    // open for saving in place
    int save_elsewhere = 0;              // saved into the write file
    region_save_state saves;             // what its saves noted (region_saving.h)

    // The file a save replaces (the write file, or the mounted file), with
    // symbolic links followed; empty on a read-only mount. Unused by a
    // region saved in place.
    std::string save_path;
    replaced_file_watch watch; // (replaced_file.h)
};

struct mount {
    explicit mount(const mount_settings &s = {});
    ~mount();
    mount(const mount &) = delete;
    mount &operator=(const mount &) = delete;

    // Every operation runs under this lock (fuse/fuse_adapter.h).
    std::mutex lock;
    // Settings gathered from the command line, fixed from here on.
    const mount_settings settings;
    // The files mounted: the first is the file mounted, or the stand-in of
    // the world folder; a world's files follow as they are loaded.
    std::vector<std::unique_ptr<mounted_file>> files;
    // The file the operation under way works in: the one its path (or its
    // handle's record) lies in, set by lookup_path and use_handle.
    mounted_file *current = nullptr;
    mounted_file &file() { return *current; }
    world_state world;
    bool is_world() const { return !world.dir.empty(); }

    // What lookups remember of the tree's shape, positions removed from
    // lists, loose text, and the records held by open handles.
    child_indexes indexes;
    gap_table gaps;
    loose_text_marks loose;
    handle_registry handles;

    // Counts of the changes to what the mount shows, by reach: a value's
    // content, names in a directory, the positions of a list or array
    // (tree/changes.h).
    struct shown_changes {
        uint64_t values = 0, names = 0, positions = 0;
    } shown;

    uint64_t use_clock = 0;     // the lookup count of chunks (chunk_reading.h)
    uint64_t memory_budget = 0; // bytes of chunk trees kept loaded; 0 until reckoned

    mount_report report; // for burlfs -u (mount_status.h)
    // Set when any part of the saving at unmount failed.
    int save_failed = 0;
};

// Makes file's root record stand for its loaded tree (a tree record, whose
// tree the mount then owns) or its loaded region (a region root record).
void set_root(mounted_file &file, record_kind what) noexcept;

// The record an open handle holds; the operation then works in its file.
fs_node *use_handle(mount &m, uint64_t fh);

// Releases the trees, the mapping and the descriptors still held, writing
// nothing. Safe to call more than once; the destructor calls it.
void release_mount(mount &m) noexcept;
