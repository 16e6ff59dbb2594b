#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "file_identity.h"

namespace {

// The process holding a lock on dir/session.lock, or 0 when it is not locked
// (or cannot be read). Record locks of this process would not show, but it
// takes none.
pid_t session_lock_holder(const std::string &dir, std::string &lock_path)
{
    lock_path = dir + "/session.lock";
    int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    bool locked = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    // An open-file-description lock has no single process: -1.
    return locked ? (probe.l_pid > 0 ? probe.l_pid : -1) : 0;
}

int refuse_in_use(const char *program, const char *file, const std::string &lock_path, pid_t holder, FILE *err)
{
    fprintf(err, "%s: Failed to mount %s, the world is in use: %s is locked", program, file, lock_path.c_str());
    if (holder > 0)
        fprintf(err, " by process %d", int(holder));
    fprintf(err, " (mount option force mounts anyway)\n");
    return 1;
}

int check_session_lock(const char *program, const char *file, FILE *err)
{
    char real[PATH_MAX];
    if (!realpath(file, real))
        return 0; // loading reports the missing file
    std::string dir(real);
    for (int level = 0; level < 2; level++) {
        size_t slash = dir.rfind('/');
        dir.erase(slash == 0 ? 1 : slash);
        std::string lock_path;
        if (pid_t holder = session_lock_holder(dir, lock_path))
            return refuse_in_use(program, file, lock_path, holder, err);
        if (dir == "/")
            break;
    }
    return 0;
}

// Locks path (creating it when create is set): exclusively for a writer,
// shared and only for the moment of the test for a reader. Returns 0 (also
// when the file cannot be opened: loading reports that), or 1 when another
// mount holds it read-write.
int lock(const char *path, bool writer, bool create)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0666);
    if (fd < 0)
        return 0;
    int taken = flock(fd, (writer ? LOCK_EX : LOCK_SH) | LOCK_NB);
    int error = errno;
    // A writer's descriptor stays open, and the lock with it, until the
    // process ends; after libfuse's fork the daemon shares it.
    if (!writer || taken != 0)
        close(fd);
    return taken != 0 && error == EWOULDBLOCK ? 1 : 0;
}

bool same_file(const char *a, const char *b)
{
    auto id = id_of_path(a);
    return id && id == id_of_path(b);
}

int refuse_mounted(const char *program, const char *file, FILE *err)
{
    fprintf(err, "%s: Failed to mount %s, it is already mounted read-write\n", program, file);
    return 1;
}

} // namespace

int claim_mounted_file(const char *program, const command_line &cl, FILE *err)
{
    const char *file = cl.nbt_file.c_str();
    bool writer = !cl.settings.read_only;
    if (writer && !cl.settings.force && check_session_lock(program, file, err) != 0)
        return 1;
    if (lock(file, writer, false) != 0)
        return refuse_mounted(program, file, err);
    if (writer && cl.settings.write_file) {
        const char *write_file = cl.settings.write_file->c_str();
        if (!same_file(file, write_file) && lock(write_file, true, true) != 0)
            return refuse_mounted(program, write_file, err);
    }
    return 0;
}
