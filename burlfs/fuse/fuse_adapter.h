// The libfuse front end, the one source that knows libfuse's types: it
// serves the requests of libfuse's low-level interface with the operations
// (operations.h), keeps the table of the nodes the kernel knows
// (node_table.h), tells the kernel what each change made stale
// (stale_nodes.h), and mounts and runs libfuse's loop. libfuse runs its
// multi-threaded loop, and the tree carries no lock, so every request runs
// under the mount's lock; no exception leaves a request (running out of
// memory becomes ENOMEM).
#pragma once

#include <string>
#include <vector>

struct mount;

// Serves m until unmounted, with libfuse's command line args; returns what
// libfuse's main loop returns.
int run_fuse(mount &m, std::vector<std::string> args);
