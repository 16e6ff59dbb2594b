// The hidden ".snbt" file of every list and compound directory (chunk
// directories and the root of an NBT file included): it is not listed, so
// that ls, grep -r, cp -r and find pass it by, but opens by name. Reading
// gives the directory's subtree as SNBT, as burlprint --format=snbt prints
// it; text written through a handle replaces the subtree when the handle
// is flushed (every close) or at fsync, and loose text (loose_text.h)
// renamed onto it does the same at the rename. Text that is no SNBT of a
// list or compound, as the directory is, fails with -EINVAL, logged with its
// line and column, and changes nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "state/mount_state.h"

struct mount;

// Whether node, a tree node, shows a ".snbt" file.
bool shows_snbt_text(const nbt_node *node);

// The size stat gives: that of the text a handle holds, else that of the
// subtree's text.
off_t snbt_text_size(const snbt_file_record &s);

// A handle reads the text of the subtree as it was at its open (a program
// may create files beside it before it reads, as sed -i does).
int open_snbt_text(snbt_file_record &s, bool writable);

// Reading, writing and truncating the text a handle holds.
int read_snbt_text(snbt_file_record &s, char *buf, size_t size, off_t offset);
int write_snbt_text(snbt_file_record &s, const char *data, size_t size, off_t offset);
int truncate_snbt_text(snbt_file_record &s, off_t size);

// A truncation by path, as libfuse gives the one of open(O_TRUNC): the text
// of every handle open for writing on container's .snbt; -EINVAL when none is.
int truncate_snbt_by_path(mount &m, const nbt_node *container, off_t size);

// Reads in the text written through the handle whose record is r, if it
// wrote any since the last time: 0, or the failure (the subtree unchanged).
int commit_snbt_text(mount &m, fs_node *r);

// The same for every open handle, as fsync does: 0, or the first failure.
int commit_every_snbt_text(mount &m);

// Loose text, the string in the cell at entry in chunk from, renamed onto
// the ".snbt" file of dir: its text replaces dir's subtree, and it goes.
int settle_onto_snbt(mount &m, const fs_node *dir, list_head *entry, region_chunk *from);
