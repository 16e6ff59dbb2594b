// What the mount and unmount helpers share: entering a mount namespace, and
// running burlfs from the bin directory beside the helper's own sbin
// directory, with mount(8)'s exit status for its result.
#pragma once

#include <string>
#include <vector>

namespace mount_nbt {

// Enters the mount namespace ns (a path such as /proc/PID/ns/mnt); false
// after a message on standard error.
bool enter_namespace(const char *prog, const std::string &ns);

// Runs burlfs with args (after the program name) and waits for it; returns
// exit_status() of its end, or exit_failure when it cannot be run.
int run_burlfs(const char *prog, const std::vector<std::string> &args);

} // namespace mount_nbt
