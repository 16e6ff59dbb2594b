// A save writes each file through a temporary file beside it; after a kill
// it stays there. A read-write mount holds the one-writer lock of each file
// it saves, so no other mount is saving it: the temporaries of its saves
// whose process has ended are removed when the mount takes the file.
#pragma once

#include <string>

// Removes (and logs) the temporaries that killed saves left of the file
// saved at saved: of the file itself, of the changes saved beside it
// (name.burlfs-unsaved...), and for a region of its external chunks.
void remove_stale_temporaries_beside(bool region, const std::string &saved);
