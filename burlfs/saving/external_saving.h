// Saving external chunks: a changed chunk too big for the 255 sectors of a
// region entry goes into a file of its own beside the region file that is
// saved (c.X.Z.mcc), which a new file renamed over its name replaces before
// the region entry points to it; a chunk that fits again, or is removed,
// leaves that file, which is removed only after the entry no longer points
// to it.
#pragma once

#include <string>
#include <vector>

struct mount;

// The region file a save writes: the write file, or the mounted file.
const std::string &saved_region_path(mount &m);

// Writes the data of chunk index into its file beside the saved region.
// Returns 0, or an errno value after a logged failure (the region's name
// gives no position: EFBIG).
int store_external(mount &m, unsigned index, const std::vector<unsigned char> &data);

// Removes the file of chunk index beside the saved region, if there is one.
void drop_external(mount &m, unsigned index);

// Copies the files of the external chunks that are not saved anew from
// beside the mounted file to beside the write file, where the two differ.
// Returns 0, or the errno of the last failure, logged.
int copy_externals(mount &m);
