/*
 * Stores, removes and copies the own files of external chunks, named per chunk index beside the
 * region file a save writes. saved_region_path picks the write file while saves go elsewhere, so
 * the other functions follow a diverted save. Failures are logged and returned as plain errno
 * values.
 */
#include "saving/external_saving.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "chunk_codec.h"
#include "tree/chunk_reading.h"
#include "external_chunks.h"
#include "state/mount_state.h"
#include "state/mount.h"

const std::string &saved_region_path(mount &m)
{
    mounted_file &f = m.file();
    return f.save_elsewhere ? f.save_path : f.path;
}

int store_external(mount &m, unsigned index, const std::vector<unsigned char> &data)
{
    std::string path = external_chunk_path(saved_region_path(m), index);
    // An empty path means the region's name gives no chunk position, so the chunk has nowhere to
    // go.
    if (path.empty()) {
        syslog(LOG_ERR,
               "Chunk %u is too big to store, need %zu bytes, more than a region file holds, and %s is not named "
               "r.X.Z.mca, so it cannot have a file of its own",
               index, data.size() + 5, saved_region_path(m).c_str());
        return EFBIG;
    }
    int e = region::write_external(path, data.data(), data.size());
    if (e != 0)
        syslog(LOG_ERR, "Chunk %u cannot be stored in %s, %s", index, path.c_str(), strerror(e));
    return e;
}

void drop_external(mount &m, unsigned index)
{
    std::string path = external_chunk_path(saved_region_path(m), index);
    // A missing file is not worth a warning, since there is then nothing left to remove.
    if (!path.empty() && unlink(path.c_str()) != 0 && errno != ENOENT)
        syslog(LOG_WARNING, "Chunk %u no longer needs %s, which cannot be removed, %s", index, path.c_str(),
               strerror(errno));
}

int copy_externals(mount &m)
{
    mounted_file &f = m.file();
    int error = 0;
    for (unsigned i = 0; i < region_chunk_count; i++) {
        const region_chunk &c = f.chunks[i];
        // Changed chunks are skipped because the save writes their files anew from their trees.
        if (!c.present || c.removed || !region::is_external(c.compression) || chunk_changed(c))
            continue;
        std::string from = external_chunk_path(f.path, i);
        std::string to = external_chunk_path(f.save_path, i);
        if (from == to)
            continue;
        std::vector<unsigned char> data;
        // A chunk whose file cannot be read was reported at start-up.
        if (from.empty() || region::read_external(from, UINT64_MAX, data) != 0)
            continue;
        int e = to.empty() ? EINVAL : region::write_external(to, data.data(), data.size());
        if (e == 0)
            continue;
        if (to.empty())
            syslog(LOG_ERR, "Chunk %u is stored in a file of its own, which %s, not named r.X.Z.mca, cannot have", i,
                   f.save_path.c_str());
        else
            syslog(LOG_ERR, "Chunk %u cannot be copied to %s, %s", i, to.c_str(), strerror(e));
        // The loop goes on through every chunk, so only the last failure's errno is returned.
        error = e;
    }
    return error;
}
