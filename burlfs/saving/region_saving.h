// Saving the changed and removed chunks of a region mount. A changed chunk
// never overwrites live data: it goes into sectors no chunk uses (or onto
// the end of the file), and only once those bytes are flushed do the
// location and timestamp entries point to it, so the file holds every chunk
// with either its old or its new bytes at every moment. The entries of a
// removed chunk become 0 in the same write of the header; its sectors are
// free, and its own file is removed, only after that write.
//
// An external chunk's data lie in a file of its own (c.X.Z.mcc), its type in
// its stub in the region. Each step keeps every chunk old or new:
//   into a file of its own: the file is written (by rename), then the header;
//   back into the region:   the header is written, then the file removed;
//   staying in its file:    the file is replaced by rename (the switch), the
//                           stub keeps the chunk's type, whatever
//                           compression= asks (logged once).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sector_map.h"

struct mount;

// What the saves of a region file noted: the sectors in use, the header as
// the file now holds it, and with a write file the whole file as saved;
// empty before the first save.
struct saved_state {
    region::sector_map sectors;
    std::vector<unsigned char> header;
    std::vector<std::vector<unsigned char>> attempted; // headers whose write failed: the file may hold any of their entries
    std::vector<unsigned char> image;
    bool copied = false; // the write file holds the image
    bool type_kept_logged = false;
};
using region_save_state = std::unique_ptr<saved_state>;

// Whether any chunk holds changes to save.
bool region_changed(mount &m);

// What save_region_changes returns when the chunk table of the region file
// holds entries this mount did not write: another program changed the file
// in place. Its header was not written.
constexpr int region_changed_elsewhere = 1;

// Saves every changed chunk into the region file, or with a write file into
// a complete copy that replaces it. Before it writes into the region file it
// reads the file's chunk table again, and it places no chunk on sectors past
// the end it knows of. Returns 0, region_changed_elsewhere, or a negated
// errno value; a chunk that could not be saved keeps its old bytes and its
// change mark.
int save_region_changes(mount &m);

// Makes every later save write a whole copy of the region to path, and its
// external chunks beside that, instead of the file it saved so far, which
// is no longer written, nor anything beside it. The copy is the file the
// mount has open as it is now, with the changes of the mount; a chunk that
// another program changed there and the mount did not is taken as that
// program wrote it. Returns 0, or a negated errno value (logged).
int divert_region_saves(mount &m, const std::string &path);

