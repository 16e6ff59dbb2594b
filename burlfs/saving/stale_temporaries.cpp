/*
 * Removes, when a mount takes a file, the temporaries that killed saves left beside it, chosen by
 * the name each temporary stands for: the saved file, its changes saved aside, or a region's
 * external chunk files.
 */
#include "saving/stale_temporaries.h"

#include <syslog.h>

#include "file_replace.h"
#include "state/mount_state.h"
#include "tree/chunk_reading.h"

namespace {

// Whether stem, named in a temporary file beside the saved file, stands for
// a file that saves of this mount write.
bool written_by_saves(bool region, const std::string &stem, const std::string &saved)
{
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    std::string name = saved.substr(saved.rfind('/') + 1);
    // rfind at 0 is a prefix test, so the numbered names .1 to .999 match as well.
    if (temporary_stands_for(stem, name) || stem.rfind(name + ".burlfs-unsaved", 0) == 0)
        return true;
    if (!region || stem.rfind("c.", 0) != 0)
        return false;
    // Only stems starting with c. reach this loop over every chunk's external file name.
    for (unsigned i = 0; i < region_chunk_count; i++) {
        std::string external = external_chunk_path(saved, i);
        if (!external.empty() && stem == external.substr(external.rfind('/') + 1))
            return true;
    }
    return false;
}

} // namespace

void remove_stale_temporaries_beside(bool region, const std::string &saved)
{
    auto removed = remove_stale_temporaries(
        directory_of(saved), [&](const std::string &stem) { return written_by_saves(region, stem, saved); });
    for (const std::string &path : removed)
        syslog(LOG_NOTICE, "Removed %s, a temporary file of a save that was killed", path.c_str());
}
