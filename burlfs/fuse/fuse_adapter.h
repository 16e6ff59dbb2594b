// The libfuse front end, the one source that knows libfuse's types: it
// translates libfuse's calls onto the operations (operations.h), and mounts
// and runs libfuse's loop. libfuse
// runs its default, multi-threaded loop, and the tree carries no lock, so
// every operation runs under the mount's lock; no exception leaves an
// operation (running out of memory becomes -ENOMEM).
#pragma once

#include <string>
#include <vector>

struct fuse_operations;
struct mount;

// The operations table handed to libfuse.
const fuse_operations &burlfs_operations();

// Serves m until unmounted, with libfuse's command line args; returns what
// libfuse's main loop returns. m is libfuse's private data, which every
// operation of the table reaches the mount by.
int run_fuse(mount &m, std::vector<std::string> args);
