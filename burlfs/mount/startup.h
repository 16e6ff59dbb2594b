// Start-up: the command line, loading the file, the system log, and the
// hand-over to libfuse.
#pragma once

#include <cstdio>

// The whole program; returns its exit status.
int burlfs_main(int argc, char **argv);
