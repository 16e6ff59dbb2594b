/*
 * Keeps counts of bytes and files done against totals fixed at construction, and draws them as one
 * carriage-return line on standard error, at most once per refresh interval. advance adds to the
 * counts and asks tick to redraw. clear erases the line only if one is drawn, so text written to
 * standard error afterwards starts on a clean line.
 */
#include "progress.h"

#include <cstdio>

namespace find {

namespace {

constexpr auto refresh = std::chrono::milliseconds(100);

} // namespace

// last_ starts one interval before start_, so the first tick is already due and draws at once.
progress::progress(bool shown, uint64_t total_bytes, size_t total_files)
    : shown_(shown), total_bytes_(total_bytes), total_files_(total_files), start_(clock::now()),
      last_(start_ - refresh)
{
}

void progress::advance(uint64_t bytes, bool file_done)
{
    done_bytes_ += bytes;
    done_files_ += file_done ? 1 : 0;
    tick();
}

void progress::tick()
{
    if (!shown_)
        return;
    clock::time_point now = clock::now();
    if (now - last_ < refresh)
        return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double rate = seconds > 0 ? double(done_bytes_) / seconds : 0;
    // With a total of 0 bytes the share is 0, so nothing is divided by zero.
    double share = total_bytes_ ? double(done_bytes_) / double(total_bytes_) : 0;
    fprintf(stderr, "\rburlfind: %zu of %zu files, %.0f%%, %.0f MB/s", done_files_, total_files_, share * 100,
            rate / 1e6);
    // The estimate appears only once some bytes have gone by and before done reaches the total;
    // 300 MB left at 100 MB/s shows 3 s.
    if (rate > 0 && done_bytes_ < total_bytes_)
        fprintf(stderr, ", %.0f s left", double(total_bytes_ - done_bytes_) / rate);
    // Clearing to the end of the line removes the tail a longer earlier line would leave.
    fputs("\x1b[K", stderr);
    fflush(stderr);
    drawn_ = true;
}

void progress::clear()
{
    if (!drawn_)
        return;
    fputs("\r\x1b[K", stderr);
    fflush(stderr);
    drawn_ = false;
}

} // namespace find
