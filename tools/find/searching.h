// One thread's share of a search: a piece of work is an NBT file or a run
// of a region's chunks; each is read into the thread's own buffers (the
// region's header kept while the thread stays on that region), judged on
// its bytes, and scanned in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "matching.h"
#include "sources.h"

namespace find {

struct work_item {
    size_t file = 0;
    uint32_t first = 0, end = 0; // the chunks of a region: first <= index < end
    uint64_t weight = 0;         // its share of the file's bytes, for progress
};

// The pieces of work of files, in the order of their output.
std::vector<work_item> plan_work(const std::vector<source_file> &files);

struct search_setup {
    const char *program;
    const std::vector<source_file> &files;
    const std::vector<std::string> &paths; // the PATHs as given
    const expression &expr;
    bool several; // more than one PATH: each path starts with its PATH
};

class searcher {
public:
    explicit searcher(const search_setup &setup) : setup_(setup), matcher_(setup.expr) {}
    ~searcher();
    searcher(const searcher &) = delete;
    searcher &operator=(const searcher &) = delete;

    void run(const work_item &item, unit_result &result);

private:
    void search_file(const source_file &f, unit_result &result);
    void search_chunk(const source_file &f, const nbt_chunk_info &info, unit_result &result);
    bool open_region(const work_item &item, unit_result &result);
    void scan(const unsigned char *data, size_t size, const std::string &where, unit_result &result);
    void report(unit_result &result, const std::string &where, const char *reason);

    const search_setup &setup_;
    tag_matcher matcher_;
    place place_;
    struct buffer inflated_ = {};
    std::vector<unsigned char> file_bytes_;
    nbt_region *region_ = nullptr;
    size_t region_file_ = SIZE_MAX;
};

} // namespace find
