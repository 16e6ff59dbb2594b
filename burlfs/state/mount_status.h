// The record of a mount's state for whoever unmounts it (burlfs -u, the
// umount helper). Once mounted, burlfs creates a record named by the mount's
// device number in the record directory of its user (mount_table.h) and holds
// an exclusive flock on it until the process ends. At the end it writes the
// outcome of its save and the error messages logged while saving into it and
// removes its name; the waiter, which opened it before unmounting, reads the
// outcome once the lock is free.
//
// Record lines: "pid N", "file PATH" (the file the save writes), then at the end "outcome saved",
// "outcome read-only" or "outcome failed", one "message TEXT" per error, and
// for a world one "saved PATH" per file saved with changes, by its path in
// the world.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// What a mount keeps for its record.
struct mount_report {
    std::string file, point; // the file a save writes and the mount point, canonical
    std::string record_name;
    int record_fd = -1;
    std::vector<std::string> save_errors; // logged while saving at unmount
    std::vector<std::string> saved_files; // of a world: the files saved with changes, by their paths in it
};

// Notes the file a save writes (the mounted file, or the write file) and the
// mount point (made canonical) before mounting.
void note_mount(mount_report &r, const std::string &file, const std::string &point);

// Makes the record directory of the user when it is missing. Returns 0, or
// 1 after a message on err when it is not the user's alone (mode 0700): one
// that someone else made, or may write into, could hide the record from
// burlfs -u, so nothing is mounted.
int prepare_record_directory(const char *program, const std::string &file, FILE *err);

// Makes the record once the mount exists (nbt_announce, operations.h); a
// failure is logged, and the mount goes on without one. Saving is noted for
// it at the end (nbt_destroy).
void make_record(mount_report &r) noexcept;

// Writes the outcome for the exit status into the record, if there is one,
// and returns the status.
int report_exit(mount_report &r, bool read_only, int status) noexcept;

struct mount_record {
    long pid = -1;
    std::string file;
    std::string outcome; // empty while the mount is alive or when it died
    std::vector<std::string> messages;
    std::vector<std::string> saved;
};

// Parses a record's text; unknown lines are ignored.
mount_record parse_record(const std::string &text);
