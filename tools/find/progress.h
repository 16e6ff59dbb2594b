// The progress line on standard error while a search runs on a terminal:
// files done of all, the share of bytes, the rate and the time left,
// redrawn at most ten times a second and erased at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace find {

class progress {
public:
    progress(bool shown, uint64_t total_bytes, size_t total_files);

    // A piece of work of bytes was written out; file_done when it was its file's last.
    void advance(uint64_t bytes, bool file_done);
    // Redraws the line if it is due.
    void tick();
    // Erases the line, before other text goes to standard error and at the end.
    void clear();

private:
    using clock = std::chrono::steady_clock;
    bool shown_;
    bool drawn_ = false;
    uint64_t total_bytes_, done_bytes_ = 0;
    size_t total_files_, done_files_ = 0;
    clock::time_point start_, last_;
};

} // namespace find
