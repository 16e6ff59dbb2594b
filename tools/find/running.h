// A search over every core: pieces of work are handed to the threads in
// order and written out in that order, whichever thread finishes first;
// threads run ahead of the output by a bounded number of pieces, so memory
// stays that of the threads' buffers whatever the size of the world.
#pragma once

#include "searching.h"

namespace find {

struct run_outcome {
    bool matched = false;
    bool failed = false;
};

run_outcome run_search(const search_setup &setup, unsigned threads, bool progress_shown);

} // namespace find
