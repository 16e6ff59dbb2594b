#include "saving.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "chunk_reading.h"
#include "external_saving.h"
#include "file_replace.h"
#include "mount_state.h"
#include "operations.h"
#include "region_saving.h"
#include "replaced_file.h"

namespace {

// Set once the write file holds the tree: it receives the tree at the first
// save whether or not anything changed.
bool write_file_written = false;

struct buffer_data {
    void operator()(unsigned char *p) const noexcept { free(p); }
};

int save_nbt_file()
{
    if (settings.read_only || save_path.empty())
        return 0;
    if (!(tree_modified || (settings.write_file && !write_file_written)))
        return saving_aside() ? report_saved_aside() : 0;
    int method = settings.compression >= 0 ? settings.compression : loaded_compression;
    // The whole stream is made in memory before the file is touched.
    struct buffer b = method == compression_none ? nbt_dump_binary(root_node.node)
                                                 : nbt_dump_compressed(root_node.node, nbt_compression(method));
    std::unique_ptr<unsigned char, buffer_data> data(b.data);
    if (!data) {
        nbt_status status = nbt_status(errno);
        syslog(LOG_ERR, "Failed to save NBT file, %s", nbt_error_to_string(status));
        return status == STATUS_NO_MEMORY ? -ENOMEM : -EIO;
    }
    // The change mark stays: every later save goes beside the file too.
    if (saving_aside() || mounted_file_replaced())
        return save_aside(data.get(), b.len);
    int e = replace_file(save_path, data.get(), b.len);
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

int nbt_fsync() { return save_now(); }

void save_and_release()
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
