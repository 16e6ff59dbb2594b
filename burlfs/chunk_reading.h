// Reading a region's chunks from the file when they are first used. The
// file is read, never mapped: when another program shrinks it, a chunk
// whose bytes are gone cannot be read (EIO, logged), and the process lives.
#pragma once


#include <string>

struct region_chunk;

// Parses chunk index on its first use and keeps its tree. Returns 0, or a
// negated errno value; a failure other than a lack of memory is logged once
// and given again until unmount, so that a bomb costs its inflating once.
int load_chunk(unsigned index);

// The file beside the region file at region_file (r.X.Z.mca) that holds
// external chunk index; empty when the region's name gives no position.
std::string external_chunk_path(const std::string &region_file, unsigned index);

// Why chunk index, present, cannot be decoded here (its compression is
// custom or unknown, or its external file cannot be read); empty when it
// may be.
std::string undecodable_reason(unsigned index, const region_chunk &c);
