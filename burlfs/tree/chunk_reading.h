// Reading a region's chunks from the file when they are first used. The
// file is read, never mapped: when another program shrinks it, a chunk
// whose bytes are gone cannot be read (EIO, logged), and the process lives.
//
// The memory of the whole mount is bounded: each tree is reckoned at its
// load (tree_footprint), and when the loaded trees together pass the budget
// (maxmemory=), the least recently used chunks that can be read again are
// released: those that were never changed in this mount and that no record
// (an open handle, an operation under way) refers into. Their next use reads
// them from the file again. A changed chunk stays until unmount, and a first
// change to a chunk that would make the changed chunks together pass the
// budget is refused.
#pragma once

#include <cstdint>
#include <string>

#include "zoviru.h"

struct mount;

struct region_chunk;

// Parses chunk index on its first use and keeps its tree. Returns 0, or a
// negated errno value; a failure other than a lack of memory is logged once
// and given again until unmount, so that a bomb costs its inflating once.
// Before and after a load, the least recently used chunks that can be read
// again go until the loaded trees fit the budget; when memory runs out, all
// of them are released and the load is tried once more.
int load_chunk(mount &m, unsigned index);

// The budget in bytes: maxmemory=, else the smallest of 1 GiB, a quarter of
// the physical memory and a quarter of the address-space limit, if any.
uint64_t memory_budget(mount &m);

// The bytes of the loaded trees, as reckoned at their loads.
uint64_t loaded_chunk_bytes(mount &m);

// 0 when changes to the chunks a and b (either may be null: no chunk) may
// be held: each is changed already, or the changed chunks with it stay
// within the budget. -ENOMEM otherwise, logged.
int admit_change(mount &m, const region_chunk *a, const region_chunk *b = nullptr);

// Releases every tree that can be read again, but that of chunk keep;
// returns how many went.
unsigned release_unchanged_chunks(mount &m, unsigned keep);

// The bytes that the blocks of tree take from malloc, reckoned for glibc
// on this host (a header word, rounded to two words, four words at least).
uint64_t tree_footprint(const nbt_node *tree);

// The file beside the region file at region_file (r.X.Z.mca) that holds
// external chunk index; empty when the region's name gives no position.
std::string external_chunk_path(const std::string &region_file, unsigned index);

// Why chunk index, present, cannot be decoded here (its compression is
// custom or unknown, or its external file cannot be read); empty when it
// may be.
std::string undecodable_reason(mount &m, unsigned index, const region_chunk &c);
