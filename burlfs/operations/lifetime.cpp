#include "operations/operations.h"
#include "operations/snbt_text.h"
#include "saving/saving.h"
#include "state/mount.h"

void nbt_announce(mount &m) noexcept { make_record(m.report); }

// SNBT text written and not read in yet is read in first, so that the save
// holds it; a text that fails does not keep the rest from the file.
int nbt_fsync(mount &m)
{
    int read_in = commit_every_snbt_text(m);
    int saved = save_now(m);
    return saved != 0 ? saved : read_in;
}

void nbt_destroy(mount &m)
{
    save_at_unmount(m);
    release_mount(m);
}
