#include "operations/operations.h"
#include "saving/saving.h"
#include "state/mount.h"

void nbt_announce(mount &m) noexcept { make_record(m.report); }

void nbt_destroy(mount &m)
{
    save_at_unmount(m);
    release_mount(m);
}
