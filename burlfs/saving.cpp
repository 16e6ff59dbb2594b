#include "saving.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "file_replace.h"
#include "mount_state.h"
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

// A region saved in place is written through the descriptor it was loaded
// from: when another file has taken its name, the changes still go into the
// file held open, which is then copied beside the new one whole. A region
// whose write file was replaced is saved beside that instead.
int save_region()
{
    if (!saving_aside() && !mounted_file_replaced()) {
        int e = save_region_changes();
        if (save_elsewhere)
            note_saved_file(save_path);
        return e;
    }
    if (!region_changed())
        return saving_aside() ? report_saved_aside() : 0;
    if (save_elsewhere) {
        save_path = divert_saves();
        int e = save_region_changes();
        return e != 0 ? e : report_saved_aside();
    }
    int e = save_region_changes();
    int copied = copy_aside(save_fd);
    return e != 0 ? e : copied;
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
