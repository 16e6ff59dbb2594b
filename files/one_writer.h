// One writer per file: a read-write mount holds an exclusive flock on each
// file it may save for the life of its process (file_replace.h keeps it on
// whatever the name leads to), and a reader tests for one.
#pragma once

// Locks path (creating it when create is set): exclusively for a writer,
// shared and only for the moment of the test for a reader. Returns 0 (also
// when the file cannot be opened: loading reports that), or 1 when another
// mount holds it read-write.
int claim_file(const char *path, bool writer, bool create);
