#include "mount/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_identity.h"
#include "file_replace.h"
#include "one_writer.h"

namespace {

// The process holding a lock on dir/session.lock, or 0 when it is not locked
// (or cannot be read, or is no regular file). Record locks of this process
// would not show, but it takes none.
pid_t session_lock_holder(const std::string &dir, std::string &lock_path)
{
    lock_path = dir == "/" ? "/session.lock" : dir + "/session.lock";
    struct stat st;
    if (lstat(lock_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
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

// The game writes a world's files into its folder and folders below it, at
// several depths: level.dat beside session.lock, region/r.0.0.mca one level
// down, DIM-1/region/r.0.0.mca two, dimensions/minecraft/overworld/poi/...
// four, and custom dimensions and mods deeper still. So every folder above
// the file written is looked at, up to the root; the message names file.
int check_session_lock(const char *program, const char *file, const char *written, FILE *err)
{
    // A write file not made yet lies in its directory all the same.
    std::string dir = save_target(written);
    if (dir.empty() || dir[0] != '/')
        return 0; // no directory to it: loading reports that
    while (dir != "/") {
        size_t slash = dir.rfind('/');
        dir.erase(slash == 0 ? 1 : slash);
        std::string lock_path;
        if (pid_t holder = session_lock_holder(dir, lock_path))
            return refuse_in_use(program, file, lock_path, holder, err);
    }
    return 0;
}

// A read-write mount saves only into a regular file; a FIFO, a device or a
// socket at the name is refused (a missing file is made by the save, and
// loading reports a directory).
int refuse_irregular(const char *program, const char *file, const char *saved, FILE *err)
{
    struct stat st;
    if (stat(saved, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return 0;
    if (strcmp(file, saved) == 0)
        fprintf(err, "%s: Failed to mount %s, it is not a regular file; a read-write mount saves only into one\n",
                program, file);
    else
        fprintf(err, "%s: Failed to mount %s, the write file %s is not a regular file\n", program, file, saved);
    return 1;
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

// A read-write world mount holds the lock on the world's session.lock that
// the game takes, so that the game does not open the world while it is
// mounted: a lock of the open file description, which libfuse's fork keeps
// and the game's test for a lock sees. The file is made when missing.
int hold_session_lock(const char *program, const char *world, bool force, FILE *err)
{
    std::string lock_path = save_target(world) + "/session.lock";
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &whole) == 0)
        return 0; // held until the process ends
    int error = errno;
    if (fd >= 0)
        close(fd);
    if (force)
        return 0;
    if (error == EAGAIN || error == EACCES)
        return refuse_in_use(program, world, lock_path, -1, err);
    fprintf(err, "%s: Failed to mount %s, %s: %s\n", program, world, lock_path.c_str(), strerror(error));
    return 1;
}

int claim_mounted_file(const char *program, const command_line &cl, FILE *err)
{
    const char *file = cl.nbt_file.c_str();
    bool writer = !cl.settings.read_only;
    const char *write_file = writer && cl.settings.write_file ? cl.settings.write_file->c_str() : nullptr;
    if (writer && refuse_irregular(program, file, write_file ? write_file : file, err) != 0)
        return 1;
    // A world's own session.lock lies in it, and the game's in any folder above.
    std::string in_world = cl.nbt_file + "/session.lock";
    if (writer && !cl.settings.force) {
        if (check_session_lock(program, file, cl.settings.world_mode ? in_world.c_str() : file, err) != 0 ||
            (write_file && check_session_lock(program, file, write_file, err) != 0))
            return 1;
    }
    if (claim_file(file, writer, false) != 0)
        return refuse_mounted(program, file, err);
    if (writer && cl.settings.world_mode)
        return hold_session_lock(program, file, cl.settings.force, err);
    if (write_file && !same_file(file, write_file) && claim_file(write_file, true, true) != 0)
        return refuse_mounted(program, write_file, err);
    return 0;
}
