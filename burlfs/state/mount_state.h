// The parts of a mount (mount.h): the settings fixed at start-up, a chunk
// slot of a region, and the record that stands for one file-system object,
// with the small operations every operation uses.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "chunk_codec.h"
#include "zoviru.h"

// Settings gathered from the command line, fixed when the mount is made.
struct mount_settings {
    int read_only = 0;
    int use_type_prefix = 0;
    int region_mode = 0;
    int world_mode = 0; // a world folder: its NBT files and region folders (state/world_state.h)
    int chunk_links_visible = 0;
    int swap_array_bytes = 0;
    uint16_t fs_umask = 0;
    std::optional<std::string> write_file;
    std::optional<region::codec> compression; // what every save writes; unset: what was loaded
    nbt_byte_order byte_order = NBT_ANY_ENDIAN; // of an NBT file: as detected, or as endian= forces it
    int force = 0;        // mount even when the world's session.lock is held
    nbt_limits limits = {}; // of each load of the file or of one chunk; 0 is the default
    uint64_t memory_budget = 0; // bytes of chunk trees a region mount keeps loaded; 0 is the default
    uid_t mount_uid = 0;
    gid_t mount_gid = 0;
};


// One chunk slot of a region file. Its bytes are read from the file when
// the chunk is first used.
struct region_chunk {
    int64_t offset;
    uint64_t capacity;
    int64_t timestamp;
    int32_t present;           // the slot holds a chunk
    int32_t hidden;            // it cannot be decoded here: left out, kept byte for byte
    uint8_t compression;       // the compression byte (bit 128: external)
    uint64_t length;           // L, the bytes after the length field
    nbt_node *tree;            // parsed on first lookup, owned here
    int32_t load_error;        // the negated errno of a failed parse, kept until unmount
    int32_t modified;
    int32_t removed;           // deleted through the mount: the next save empties its slot
    // What the memory budget of the mount (chunk_reading.h) weighs: a tree
    // that nothing refers to and that holds no change can be released and
    // read again from the file.
    uint64_t footprint;        // the bytes the tree is reckoned to take, counted at its load
    uint64_t last_use;         // the lookup count at its last lookup: the least recent goes first
    int32_t records;           // the records (fs_node) that point into the tree: open handles, operations under way
    int32_t kept;              // changed at some time in this mount: the tree stays until unmount
};

constexpr unsigned region_chunk_count = 1024;

// Whether the region root shows the chunk.
inline bool chunk_listed(const region_chunk &c) { return c.present && !c.hidden && !c.removed; }
// Whether the chunk holds changes that a save writes.
inline bool chunk_changed(const region_chunk &c) { return c.present && c.modified && c.tree; }

// What a number write through a handle leaves for the next one, so that a
// number may come in pieces: the text written so far, and whether it is only
// the start of a number (nothing stored yet).
struct written_number {
    std::string text;
    bool incomplete = false;
};

// The kinds of record, each with what it needs to stand for its object.

// A node of a tree: a value file or a directory.
struct tree_record {
    nbt_node *node = nullptr;
    list_head *cell = nullptr; // the entry of the cell holding node, if any
    bool chunk_root = false;   // the root of a chunk of a region
};

// One element of an int32 or int64 array, shown as a file.
struct element_record {
    nbt_node *array = nullptr;
    int32_t index = 0;
};

// The ".type" file of a list: the list's element type.
struct type_file_record {
    nbt_node *list = nullptr;
};

// A chunk's "x,z" link to the directory named by its number.
struct chunk_link_record {
    std::string target;
};

// The root directory of a region: its chunks.
struct region_root_record {};

// A folder of a mounted world, named by its path in the world ("" for the
// world itself).
struct world_folder_record {
    std::string path;
};

// The hidden ".snbt" file of a list or compound: its subtree as SNBT text
// (operations/snbt_text.h). A handle keeps the text it read or is writing.
struct snbt_file_record {
    nbt_node *container = nullptr;
    std::string text;
    bool loaded = false;   // text holds what was read or written
    bool pending = false;  // text was written and is not read in yet (truncating writes none)
    bool writable = false; // opened for writing
};

using record_kind = std::variant<tree_record, element_record, type_file_record, chunk_link_record,
                                 region_root_record, snbt_file_record, world_folder_record>;

// Calls of std::visit name one lambda per kind.
template <class... F> struct overloaded : F... {
    using F::operator()...;
};
template <class... F> overloaded(F...) -> overloaded<F...>;

struct mounted_file;

struct fs_node {
    fs_node *self;
    record_kind what;
    region_chunk *chunk;
    // The tree node whose release makes this record unusable: the node, the
    // array, or the list of a ".type" file; none for the others.
    nbt_node *subject;
    // Set when subject was released while the record was held by a handle.
    int32_t stale;
    // Links of the registry of records held by open handles.
    fs_node *held_prev, *held_next;
    written_number written; // of a handle on a number
    int32_t mount_root;     // the root of a mounted file, owned by the mount
    // The mounted file the record lies in (mount.h); set by the lookup that
    // made it, or null until then.
    mounted_file *file;

    tree_record *as_tree() { return std::get_if<tree_record>(&what); }
    const tree_record *as_tree() const { return std::get_if<tree_record>(&what); }
    // The tree node the record stands for; null unless it is a tree record.
    nbt_node *tree() const
    {
        const tree_record *t = as_tree();
        return t ? t->node : nullptr;
    }
};


// A heap record of the given kind in the tree of chunk (null: the NBT
// file's); self and subject are set, the rest is 0. It counts in the
// records of chunk.
fs_node *new_fs_node(record_kind what, region_chunk *chunk);

// Releases a heap record. Null is ignored; it is never given the root of a
// mounted file.
void free_fs_node(fs_node *record) noexcept;

// The record now refers into the tree of chunk (null: the NBT file's).
void move_record(fs_node *record, region_chunk *chunk) noexcept;

// The record held by an open handle, whose number is the record's address.
fs_node *handle_record(uint64_t fh);

// Owns a record for the length of an operation; the root of a mounted file
// is never released.
struct record_release {
    void operator()(fs_node *record) const noexcept
    {
        if (!record->mount_root)
            free_fs_node(record);
    }
};
using record_ptr = std::unique_ptr<fs_node, record_release>;

// Whether a tree node shows as a directory.
bool is_directory_type(nbt_type type);

// A region root met outside a region mount: logs it and gives -EIO.
int region_root_misuse(const char *path);

struct mount;
// What reading, writing or truncating a region root answers.
int region_root_as_file(mount &m, const char *path);
