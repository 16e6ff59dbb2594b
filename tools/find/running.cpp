/*
 * Runs the search on worker threads and writes their results to standard output in plan order.
 * Workers take piece indexes from a shared schedule and run each piece in their own searcher.
 * Meanwhile the calling thread waits for the next piece in order, then writes its output and
 * errors, advances the progress line and, for -count, adds to per-PATH totals. The schedule lets
 * workers take pieces only while fewer than window of them are taken but not yet written, so the
 * workers stall once they get that far ahead.
 */
#include "running.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "progress.h"

namespace find {

namespace {

class schedule {
public:
    schedule(const std::vector<work_item> &items, size_t window)
        : items_(items), window_(window), results_(items.size()), done_(items.size(), false)
    {
    }

    // The next piece for a worker, or false when none is left.
    bool take(size_t &index)
    {
        std::unique_lock lock(mutex_);
        // A worker waits while next_ is window_ or more pieces past written_, and also wakes once
        // everything is handed out, so that it can return false.
        room_.wait(lock, [&] { return next_ >= items_.size() || next_ < written_ + window_; });
        if (next_ >= items_.size())
            return false;
        index = next_++;
        return true;
    }

    void finish(size_t index, unit_result &&result)
    {
        std::lock_guard lock(mutex_);
        results_[index] = std::move(result);
        done_[index] = true;
        ready_.notify_one();
    }

    // The result of the next piece in order, if it comes within the wait.
    bool next_result(unit_result &out, std::chrono::milliseconds wait)
    {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, wait, [&] { return done_[written_]; }))
            return false;
        out = std::move(results_[written_]);
        // The slot is reset after the move, so it no longer keeps the written result's contents.
        results_[written_] = {};
        written_++;
        // Writing a piece frees a place in the window, so all waiting workers are woken to check.
        room_.notify_all();
        return true;
    }

private:
    const std::vector<work_item> &items_;
    const size_t window_;
    std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::vector<unit_result> results_;
    std::vector<bool> done_;
    size_t next_ = 0, written_ = 0;
};

void work(const search_setup &setup, const std::vector<work_item> &items, schedule &s)
{
    // One searcher per thread, so its buffers and its open region carry over between the pieces
    // this thread takes.
    searcher one(setup);
    size_t index;
    while (s.take(index)) {
        unit_result result;
        try {
            one.run(items[index], result);
        } catch (const std::bad_alloc &) {
            // A piece that found no memory is reported; the others go on.
            result.err += std::string(setup.program) + ": " + setup.files[items[index].file].open_path +
                          ": out of memory\n";
            result.failed = true;
        }
        s.finish(index, std::move(result));
    }
}

// Writes the counts of -count for the PATHs before until.
void write_counts(const search_setup &setup, std::vector<uint64_t> &counts, size_t &written, size_t until)
{
    // written persists across calls, so each PATH's count line is printed exactly once, in PATH
    // order.
    for (; written < until; written++) {
        std::string line;
        append_printable(line, setup.paths[written]);
        line += '\t' + std::to_string(counts[written]) + '\n';
        fwrite(line.data(), 1, line.size(), stdout);
    }
}

bool counting(const node *n)
{
    // True when any action node in the expression tree is count.
    if (!n)
        return false;
    if (n->what == node::kind::action)
        return n->action == action_kind::count;
    return counting(n->left.get()) || counting(n->right.get());
}

} // namespace

run_outcome run_search(const search_setup &setup, unsigned threads, bool progress_shown)
{
    std::vector<work_item> items = plan_work(setup.files);
    uint64_t total = 0;
    for (const source_file &f : setup.files)
        total += f.size;
    progress line(progress_shown, total, setup.files.size());
    // The window allows four pieces per thread beyond what has been written.
    schedule s(items, size_t(threads) * 4);
    std::vector<std::thread> workers;
    // No more threads start than there are pieces.
    for (unsigned t = 0; t < threads && t < items.size(); t++)
        workers.emplace_back(work, std::cref(setup), std::cref(items), std::ref(s));

    bool count = counting(setup.expr.root.get());
    std::vector<uint64_t> counts(setup.paths.size());
    size_t counts_written = 0;
    run_outcome outcome;
    for (size_t i = 0; i < items.size();) {
        unit_result r;
        // On a timeout the progress line is still redrawn, so it keeps moving while a slow piece
        // runs.
        if (!s.next_result(r, std::chrono::milliseconds(100))) {
            line.tick();
            continue;
        }
        const source_file &f = setup.files[items[i].file];
        // Count lines for PATHs numbered below this file's are printed before its output.
        if (count)
            write_counts(setup, counts, counts_written, f.argument);
        fwrite(r.out.data(), 1, r.out.size(), stdout);
        if (!r.err.empty()) {
            // The progress line is erased and standard output flushed first, so the message does
            // not land inside either.
            line.clear();
            fflush(stdout);
            fputs(r.err.c_str(), stderr);
        }
        counts[f.argument] += r.counted;
        outcome.matched |= r.matched;
        outcome.failed |= r.failed;
        i++;
        // i is already advanced, so items[i - 1] is the piece just written; it ends its file when
        // no piece follows or the next belongs to another file.
        line.advance(items[i - 1].weight, i == items.size() || items[i].file != items[i - 1].file);
    }
    for (std::thread &t : workers)
        t.join();
    // PATHs not yet printed, including any with no files, get their count lines last.
    if (count)
        write_counts(setup, counts, counts_written, setup.paths.size());
    line.clear();
    return outcome;
}

} // namespace find
