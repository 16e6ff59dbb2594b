// The arguments that umount(8) hands the unmount helper of the type
// "fuse.nbt":
//   umount.fuse.nbt TARGET [-flnrv] [-N NAMESPACE] [-t TYPE]
// umount(8) of util-linux 2.38 runs /sbin/umount.fuse.nbt when it reads the
// type from the mount table (a relative target, -l, -f), and /sbin/umount.fuse
// when it takes the type from statfs(2), which knows only "fuse" (an absolute
// mount point); the helper is installed under both names. For a mount of
// burlfs it runs burlfs -u, which waits for the save; any other FUSE mount is
// handed to umount(8) again with -i, so that it unmounts as without a helper.
#pragma once

#include <string>
#include <vector>

#include "mount_args.h"

namespace mount_nbt {

struct unmount_plan {
    action what = action::refuse; // run, help, version or refuse
    std::string target;
    std::vector<std::string> flags; // each of -f, -l, -n, -r, -v given, in order
    std::string ns;                 // mount namespace to enter, or empty
    std::string message;            // why the arguments were refused
};

// The plan for the helper's arguments (without the program name).
unmount_plan translate_unmount(const std::vector<std::string> &argv);

// burlfs's arguments: -u, -l and -f when given, "--" and the target.
std::vector<std::string> burlfs_unmount_args(const unmount_plan &p);

// umount(8)'s arguments (after the program name) for a mount that is not
// burlfs's, in the namespace already entered: -i, the flags, the target.
std::vector<std::string> plain_umount_args(const unmount_plan &p);

inline constexpr const char *unmount_usage =
    "Usage: %s <mount-point> [-flnrv] [-N <namespace>] [-t <type>]\n";

} // namespace mount_nbt
