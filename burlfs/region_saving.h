// Saving the changed chunks of a region mount. A changed chunk never
// overwrites live data: it goes into sectors no chunk uses (or onto the end
// of the file), and only once those bytes are flushed do the location and
// timestamp entries point to it, so the file holds every chunk with either
// its old or its new bytes at every moment.
#pragma once

// Whether any chunk holds changes to save.
bool region_changed();

// Saves every changed chunk into the region file, or with a write file into
// a complete copy that replaces it. Returns 0, or a negated errno value; a
// chunk that could not be saved keeps its old bytes and its change mark.
int save_region_changes();

// Forgets what earlier saves noted (the sector map, the moved chunks' bytes).
void forget_region_saves() noexcept;
