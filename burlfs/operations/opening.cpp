// Opening and releasing: an open looks the path up once and the handle
// holds the record it found (open_handles.h) until its release.
#include <fcntl.h>

#include <cerrno>

#include "operations/lookup.h"
#include "state/mount.h"
#include "tree/open_handles.h"
#include "operations/operations.h"
#include "operations/snbt_text.h"

int nbt_open(mount &m, const char *path, int flags, handle_id &fh)
{
    int access = flags & O_ACCMODE;
    bool truncate = flags & O_TRUNC;
    if (access == O_WRONLY || access == O_RDWR) {
        if (m.settings.read_only)
            return -EROFS;
    } else if (truncate) {
        return -EINVAL;
    }
    record_ptr r;
    if (int result = lookup_path(m, path, r))
        return result;
    if (auto *s = std::get_if<snbt_file_record>(&r->what))
        if (int result = open_snbt_text(*s, access != O_RDONLY))
            return result;
    fs_node *record = r.release();
    handle_id held = hold_in_handle(m.handles, record);
    if (truncate) {
        if (int result = truncate_record(m, path, record, 0)) {
            release_handle(held);
            return result;
        }
    }
    fh = held;
    return 0;
}

int nbt_release(mount &, handle_id fh)
{
    release_handle(fh);
    return 0;
}
