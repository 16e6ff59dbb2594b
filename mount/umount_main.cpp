// umount.fuse.nbt (also installed as umount.fuse): the helper that umount(8)
// runs for FUSE mounts (umount_args.h). A mount of burlfs is unmounted with
// burlfs -u, which returns when the save is done; any other is handed back
// to umount(8) with -i.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "burl_version.h"
#include "mount/mount_table.h"
#include "run_burlfs.h"
#include "umount_args.h"

namespace {

// What --help prints after the usage line; umount.fuse.nbt(8) says more.
const char *const help_text =
    "The helper that umount(8) runs for FUSE mounts: a mount of burlfs is unmounted\n"
    "with burlfs -u, which waits until the file is saved; any other is handed back\n"
    "to umount -i.\n"
    "\n"
    "Options:\n"
    "  -l, -f          lazy or forced unmount, handed on\n"
    "  -n, -r, -v      accepted; handed on to umount for other mounts\n"
    "  -N <namespace>  enter this mount namespace first\n"
    "  -t <type>       accepted and ignored\n"
    "  -h, --help      print this help and exit\n"
    "  -V, --version   print the version and exit\n";

// The target is resolved to an absolute path with no symbolic links before it is looked up. A
// target that cannot be resolved counts as not served by burlfs and goes to umount.
bool served_by_burlfs(const std::string &target)
{
    char real[PATH_MAX];
    if (!realpath(target.c_str(), real))
        return false;
    std::optional<mount_entry> m = find_mount(real);
    // Only an entry whose type is exactly "fuse.nbt" counts as a burlfs mount.
    return m && m->type == "fuse.nbt";
}

int plain_umount(const char *prog, const mount_nbt::unmount_plan &p)
{
    std::vector<std::string> args = mount_nbt::plain_umount_args(p);
    std::vector<char *> argv{const_cast<char *>("umount")};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // execvp searches PATH and replaces this process, so it returns only when it fails.
    execvp("umount", argv.data());
    std::fprintf(stderr, "%s: cannot run umount: %s\n", prog, std::strerror(errno));
    return mount_nbt::exit_failure;
}

} // namespace

int main(int argc, char **argv)
{
    // When argc is 0, argv holds no program name, so a fixed name is used in messages.
    const char *prog = argc > 0 ? argv[0] : "umount.fuse.nbt";
    mount_nbt::unmount_plan p =
        mount_nbt::translate_unmount(std::vector<std::string>(argv + (argc > 0), argv + argc));
    switch (p.what) {
    case mount_nbt::action::help:
        std::printf(mount_nbt::unmount_usage, prog);
        std::fputs(help_text, stdout);
        return 0;
    case mount_nbt::action::version:
        std::printf("umount.fuse.nbt %s\n", BURL_VERSION);
        return 0;
    case mount_nbt::action::run:
        break;
    // A refused plan reports its message and the usage line on standard error, then exits with
    // status 1.
    default:
        std::fprintf(stderr, "%s: %s\n", prog, p.message.c_str());
        std::fprintf(stderr, mount_nbt::unmount_usage, prog);
        return mount_nbt::exit_usage;
    }
    // The namespace is entered first, so the target is resolved, and umount or burlfs runs, inside
    // it.
    if (!p.ns.empty() && !mount_nbt::enter_namespace(prog, p.ns))
        return mount_nbt::exit_failure;
    if (!served_by_burlfs(p.target))
        return plain_umount(prog, p);
    // burlfs's wait status becomes the exit status through exit_status.
    return mount_nbt::run_burlfs(prog, mount_nbt::burlfs_unmount_args(p));
}
