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
#include "saving/saving.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tree/chunk_reading.h"
#include "saving/external_saving.h"
#include "file_replace.h"
#include "state/mount_state.h"
#include "operations/operations.h"
#include "saving/region_saving.h"
#include "saving/replaced_file.h"
#include "state/mount.h"

namespace {

int save_nbt_file(mount &m)
{
    mounted_file &f = m.file();
    if (m.settings.read_only || f.save_path.empty())
        return 0;
    if (!(f.tree_modified || (m.settings.write_file && !f.write_file_written)))
        return saving_aside(f.watch) ? report_saved_aside(f.watch) : 0;
    nbt_form form = f.loaded_form;
    // In a world, compression= is of the region files alone.
    if (m.settings.compression && !m.is_world())
        form.container = region::entry_of(*m.settings.compression).container;
    // The whole stream is made in memory before the file is touched.
    std::unique_ptr<unsigned char, decltype(&free)> data(nullptr, free);
    struct buffer b = nbt_dump_form(f.tree(), &form);
    data.reset(b.data);
    if (!b.data) {
        auto status = nbt_status(errno);
        syslog(LOG_ERR, "Failed to save NBT file, %s", nbt_error_to_string(status));
        return status == STATUS_NO_MEMORY ? -ENOMEM : -EIO;
    }
    // The change mark stays: every later save goes beside the file too.
    if (saving_aside(f.watch) || mounted_file_replaced(f.watch))
        return save_aside(f.watch, b.data, b.len);
    int e = replace_file(f.save_path, b.data, b.len);
    note_saved_file(f.watch, f.save_path);
    if (e != 0) {
        syslog(LOG_ERR, "Failed to save NBT file, %s", strerror(e));
        return -e;
    }
    f.tree_modified = 0;
    f.write_file_written = true;
    return 0;
}

// A region is saved in place, or into its write file, until another
// program replaces that file or changes its chunk table. From then on each
// save writes a whole copy of the region beside it (divert_region_saves),
// and neither the file nor the files of external chunks beside it are
// touched: they are the other program's. A region that may have external
// chunks goes into a directory of its own, where they lie beside it.
int save_region(mount &m)
{
    mounted_file &f = m.file();
    if (!saving_aside(f.watch)) {
        if (!mounted_file_replaced(f.watch)) {
            int e = save_region_changes(m);
            if (e != region_changed_elsewhere) {
                if (f.save_elsewhere)
                    note_saved_file(f.watch, f.save_path);
                return e;
            }
            note_changed_in_place(f.watch);
        } else if (!region_changed(m)) {
            return 0;
        }
    } else if (!region_changed(m)) {
        return report_saved_aside(f.watch);
    }
    std::string aside = divert_saves(f.watch, !external_chunk_path(saved_region_path(m), 0).empty());
    if (aside.empty())
        return -EIO;
    // Until the copy is made, nothing else is written (a failed attempt is
    // made again at the next save).
    if (!f.save_elsewhere || f.save_path != aside)
        if (int e = divert_region_saves(m, aside))
            return e;
    int e = save_region_changes(m);
    return e != 0 ? e : report_saved_aside(f.watch);
}

// Saves the mount's current file.
int save_file(mount &m) { return m.file().region ? save_region(m) : save_nbt_file(m); }

// The last save of the current file, which closes the region file saved in
// place: 0, or a negated errno value (logged).
int save_file_at_unmount(mount &m)
{
    mounted_file &f = m.file();
    int e = save_file(m);
    if (f.fd == f.save_fd)
        f.fd = -1;
    if (f.save_fd >= 0 && close(f.save_fd) != 0) {
        syslog(LOG_ERR, "Failed to close the region file, %s; data may not be saved", strerror(errno));
        e = e ? e : -EIO;
    }
    f.save_fd = -1;
    return e;
}

// Saves every file of a world that was loaded, each on its own, with save
// (save_file or save_file_at_unmount): a failure leaves the others to be
// saved, and is logged with the file's path in the world. Notes each file
// that a save wrote changes into; returns the first failure.
int save_world(mount &m, int (*save)(mount &))
{
    int first = 0;
    for (size_t i = 1; i < m.files.size(); i++) {
        mounted_file &f = *m.files[i];
        m.current = &f;
        bool changed = f.region ? region_changed(m) : f.tree_modified != 0;
        int e = save(m);
        if (e == 0 && changed)
            f.changes_saved = true;
        if (e != 0)
            syslog(LOG_ERR, "%s was not saved", f.world_path.c_str());
        first = first ? first : e;
    }
    return first;
}

} // namespace

int save_now(mount &m) { return m.is_world() ? save_world(m, save_file) : save_file(m); }

void save_at_unmount(mount &m)
{
    int e = m.is_world() ? save_world(m, save_file_at_unmount) : save_file_at_unmount(m);
    if (e != 0)
        m.save_failed = 1;
    for (size_t i = 1; i < m.files.size(); i++)
        if (m.files[i]->changes_saved)
            m.report.saved_files.push_back(m.files[i]->world_path);
}
