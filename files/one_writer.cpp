#include "one_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "file_identity.h"
#include "file_replace.h"

namespace {

// Whether path leads to the file open at fd.
bool leads_to(const char *path, int fd)
{
    auto id = id_of_descriptor(fd);
    return id && id == id_of_path(path);
}

} // namespace

int claim_file(const char *path, bool writer, bool create)
{
    // A save of the mount that holds the lock renames a new file, locked
    // already, over the old one: a lock taken on the old one between this
    // open and the flock is no lock on the file, and is taken anew.
    for (int attempt = 0; attempt < 100; attempt++) {
        int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0), 0666);
        if (fd < 0)
            return 0;
        if (flock(fd, (writer ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            int error = errno;
            close(fd);
            return error == EWOULDBLOCK ? 1 : 0;
        }
        if (!leads_to(path, fd)) {
            close(fd);
            continue;
        }
        // A writer's descriptor stays open, and the lock with it, until the
        // process ends, also when a save puts a new file at the name
        // (file_replace.h); after libfuse's fork the daemon shares it.
        if (writer)
            hold_own_file(fd);
        else
            close(fd);
        return 0;
    }
    return 1;
}

