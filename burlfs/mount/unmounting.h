// burlfs -u: unmounts a mount of burlfs, waits until the burlfs serving it
// has saved and exited, and reports the outcome of the save.
#pragma once

// Whether the command line asks for an unmount (its first argument is -u).
bool is_unmount_command(int argc, char *const *argv);

// burlfs -u [-l] [-f] [-n] [-v] [--] DIR; returns the exit status: 0 when
// everything was saved, 1 when the unmount or the save failed (the messages
// on standard error), 255 for a refused command line.
int unmount_main(int argc, char *const *argv);
