// The node model is part of the library's interface: programs build and walk
// trees themselves, so its layout must never drift.
#include <cstddef>

#include "zoviru.h"

// A cast of -1 must compare below zero, so nbt_type is a signed 4-byte type in C and C++ alike and
// keeps out-of-range values such as a list's recorded element type.
static_assert(sizeof(nbt_type) == 4 && static_cast<nbt_type>(-1) < 0);
static_assert(sizeof(nbt_status) == sizeof(int));
static_assert(sizeof(nbt_container) == 4);

// list_cell reaches the cell by subtracting offsetof(nbt_list, entry) from an entry, so both the
// link order and the entry's place after data are fixed.
static_assert(offsetof(struct list_head, prev) == 0);
static_assert(offsetof(struct list_head, next) == sizeof(void *));
static_assert(sizeof(struct list_head) == 2 * sizeof(void *));

static_assert(offsetof(struct nbt_list, data) == 0);
static_assert(offsetof(struct nbt_list, entry) == sizeof(void *));
static_assert(sizeof(struct nbt_list) == 3 * sizeof(void *));

static_assert(offsetof(struct nbt_byte_array, data) == 0);
static_assert(offsetof(struct nbt_byte_array, length) == sizeof(void *));
static_assert(offsetof(struct nbt_int_array, length) == sizeof(void *));
static_assert(offsetof(struct nbt_long_array, length) == sizeof(void *));
static_assert(sizeof(nbt_node::payload.tag_byte_array.length) == 4);

// type is padded to a full pointer; the payload's widest members (an array's data pointer plus its
// 32-bit length) take two pointers, giving 32 bytes with 8-byte pointers.
static_assert(offsetof(nbt_node, type) == 0);
static_assert(offsetof(nbt_node, name) == sizeof(void *));
static_assert(offsetof(nbt_node, payload) == 2 * sizeof(void *));
static_assert(sizeof(nbt_node::payload) == 2 * sizeof(void *));
static_assert(sizeof(nbt_node) == 4 * sizeof(void *));

static_assert(offsetof(struct buffer, data) == 0);
static_assert(offsetof(struct buffer, len) == sizeof(void *));
static_assert(offsetof(struct buffer, cap) == sizeof(void *) + sizeof(size_t));

// The records of scans and region chunks are filled by the library and read
// by programs.
static_assert(sizeof(nbt_scan_action) == 4);
static_assert(offsetof(struct nbt_path_element, name_length) == sizeof(void *));
static_assert(sizeof(struct nbt_path_element) == 3 * sizeof(void *));
static_assert(offsetof(struct nbt_scan_tag, depth) == sizeof(void *));
// After path and depth come the two 4-byte types, type and element_type, so value lies 8 bytes
// past two pointers.
static_assert(offsetof(struct nbt_scan_tag, value) == 2 * sizeof(void *) + 8);
// index takes 0..3 and has_position byte 4; x is aligned to 8, z is at 16, timestamp at 24, status
// at 28, compression and decodable at 32 and 33, size at 36, ending at 40.
static_assert(offsetof(struct nbt_chunk_info, x) == 8);
static_assert(offsetof(struct nbt_chunk_info, status) == 28);
static_assert(sizeof(struct nbt_chunk_info) == 40);
