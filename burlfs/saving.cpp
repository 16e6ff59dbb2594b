// Saving a mount: where each save goes, and what holds whatever fails.
//
// INVARIANTS:
//
//   1. The bytes a save writes are made whole in memory before any file is
//      touched, and a file a save replaces is replaced by rename
//      (file_replace.h): it holds its old bytes or its new ones at every
//      moment. A region saved in place keeps the same promise chunk by chunk
//      (region_saving.cpp).
//   2. A change mark (tree_modified, a chunk's mark) is cleared only after
//      the bytes that hold the change are flushed; a failed save leaves it,
//      and the next save writes the change again.
//   3. A file that another program replaced, or whose chunk table it
//      changed, is never written again by this mount, nor anything beside
//      it but at the name the changes go aside to (replaced_file.h).
//   4. A failed save returns a negated errno to the caller (fsync) and,
//      at unmount, sets save_failed: the program exits with status 1.
//
// STATES of the save target; a mount only ever moves down this list:
//
//   IN_PLACE    the mounted file: an NBT file replaced whole at save_path,
//               a region written in place through save_fd.
//   WRITE_FILE  writefile=: the write file replaced whole at every save
//               (save_elsewhere for a region), the first save whether or not
//               anything changed (write_file_written).
//   ASIDE       another program replaced the file or changed its table
//               (mounted_file_replaced, region_changed_elsewhere): every
//               save goes to FILE.burlfs-unsaved (divert_saves,
//               divert_region_saves), and counts as failed (-EIO) so that
//               the user hears of it (saving_aside).
//
#include "saving.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chunk_reading.h"
#include "external_saving.h"
#include "file_replace.h"
#include "mount_state.h"
#include "region_saving.h"
#include "replaced_file.h"

namespace {

// Set once the write file holds the tree: it receives the tree at the first
// save whether or not anything changed.
bool write_file_written = false;

int save_nbt_file()
{
    if (settings.read_only || save_path.empty())
        return 0;
    if (!(tree_modified || (settings.write_file && !write_file_written)))
        return saving_aside() ? report_saved_aside() : 0;
    region::codec method = settings.compression.value_or(loaded_compression);
    // The whole stream is made in memory before the file is touched.
    std::vector<unsigned char> data;
    if (nbt_status status = region::entry_of(method).encode(root_node.node, data); status != STATUS_OK) {
        syslog(LOG_ERR, "Failed to save NBT file, %s", nbt_error_to_string(status));
        return status == STATUS_NO_MEMORY ? -ENOMEM : -EIO;
    }
    // The change mark stays: every later save goes beside the file too.
    if (saving_aside() || mounted_file_replaced())
        return save_aside(data.data(), data.size());
    int e = replace_file(save_path, data.data(), data.size());
    note_saved_file(save_path);
    if (e != 0) {
        syslog(LOG_ERR, "Failed to save NBT file, %s", strerror(e));
        return -e;
    }
    tree_modified = 0;
    write_file_written = true;
    return 0;
}

// A region is saved in place, or into its write file, until another
// program replaces that file or changes its chunk table. From then on each
// save writes a whole copy of the region beside it (divert_region_saves),
// and neither the file nor the files of external chunks beside it are
// touched: they are the other program's. A region that may have external
// chunks goes into a directory of its own, where they lie beside it.
int save_region()
{
    if (!saving_aside()) {
        if (!mounted_file_replaced()) {
            int e = save_region_changes();
            if (e != region_changed_elsewhere) {
                if (save_elsewhere)
                    note_saved_file(save_path);
                return e;
            }
            note_changed_in_place();
        } else if (!region_changed()) {
            return 0;
        }
    } else if (!region_changed()) {
        return report_saved_aside();
    }
    std::string aside = divert_saves(!external_chunk_path(saved_region_path(), 0).empty());
    if (aside.empty())
        return -EIO;
    // Until the copy is made, nothing else is written (a failed attempt is
    // made again at the next save).
    if (!save_elsewhere || save_path != aside)
        if (int e = divert_region_saves(aside))
            return e;
    int e = save_region_changes();
    return e != 0 ? e : report_saved_aside();
}

int save_now() { return settings.region_mode ? save_region() : save_nbt_file(); }

} // namespace

void forget_saves() noexcept
{
    forget_region_saves();
    forget_mounted_file();
    write_file_written = false;
    save_path.clear();
}

int nbt_fsync(const char *, int, fuse_file_info *) { return save_now(); }

void nbt_destroy(void *)
{
    if (save_now() != 0)
        save_failed = 1;
    if (region_fd == save_fd)
        region_fd = -1;
    if (save_fd >= 0 && close(save_fd) != 0) {
        syslog(LOG_ERR, "Failed to close the region file, %s; data may not be saved", strerror(errno));
        save_failed = 1;
    }
    save_fd = -1;
    release_mount();
}
