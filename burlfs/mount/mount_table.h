// The kernel's table of this process's mounts (/proc/self/mountinfo), and
// where a burlfs mount keeps the record of its state for whoever unmounts it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

struct mount_entry {
    std::string device;        // "major:minor" of the mount, unique while it is mounted
    std::string point;         // unescaped
    std::string type;          // such as "fuse.nbt"
    std::string super_options; // such as "rw,user_id=0,group_id=0"
};

// The topmost mount at point (a canonical path).
std::optional<mount_entry> find_mount(const std::string &point);

// The user a FUSE mount belongs to (its user_id option), or -1.
long mount_owner(const mount_entry &m);

// The directory of the state records of uid's mounts: /run/burlfs for root,
// else /run/user/UID/burlfs when that runtime directory belongs to the user,
// else /tmp/burlfs-UID. It depends on the user alone, so that root, unmounting
// another user's mount, finds the same place. With create set a missing
// directory is made (mode 0700). Empty when it is missing or not the user's
// alone (owned by uid, mode 0700: a directory someone else made there, or
// one others may write to, is not used); then problem, when given, is set to
// the directory and what is wrong with it.
std::string record_directory(uid_t uid, bool create, std::string *problem = nullptr);

// The record's path for a mount: the directory and the device number.
std::string record_path(const std::string &directory, const std::string &device);
