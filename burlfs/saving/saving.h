// Saving: the changed tree, or the changed chunks, are written back durably
// when a program calls fsync on the mount and at unmount. The NBT file is
// replaced whole (file_replace.h); region chunks are relocated
// (region_saving.h). Change marks are cleared by every successful save, so
// the next one writes only later changes.
#pragma once

struct mount;

// Saves now, as fsync asks: 0, or the negated errno value of the failure
// (logged).
int save_now(mount &m);

// The last save: saves and closes the file saved in place. A failure is
// logged and sets save_failed, so that the program exits with 1.
void save_at_unmount(mount &m);

