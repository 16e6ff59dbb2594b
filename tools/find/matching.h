// The expression applied to the tags of one file or chunk: first to what is
// known before its tags are scanned (its coordinates, its bytes), so that
// most chunks are passed over without a scan, then to each tag in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "expression.h"
#include "zoviru.h"

namespace find {

// What one piece of work (a file, or some chunks of a region) gave, to be
// written out in order.
struct unit_result {
    std::string out;
    std::string err;
    uint64_t counted = 0; // -count actions
    bool matched = false; // the expression held for some tag
    bool failed = false;  // an error was reported
};

// Where the tags being looked at lie.
struct place {
    std::string prefix;     // their paths begin with this (the PATH, the file or chunk directory)
    std::string directory;  // what -print-chunk prints
    std::string file;       // what %f prints
    std::string chunk_text; // what %c prints: X,Z of a chunk, empty elsewhere
    bool in_chunk = false;
    int64_t x = 0, z = 0;
};

enum class verdict { no, yes, maybe };

class tag_matcher {
public:
    explicit tag_matcher(const expression &e) : expression_(e) {}

    // Begins a file or chunk whose output goes to result.
    void start(const place &where, unit_result &result);

    // What the expression can be for the tags of this place before they are
    // scanned: no when none can match (and no action can run), given its
    // uncompressed bytes when data is not null.
    verdict prejudge(const unsigned char *data, size_t size) const;

    // Applies the expression to a tag met by the scan.
    nbt_scan_action visit(const nbt_scan_tag *tag);

private:
    bool evaluate(const node &n);
    bool test(const node &n);
    void act(const node &n);
    bool compare(const node &n) const;
    const std::string &path();
    const std::string &name();
    bool value(); // false for a tag without a shown value; the text in value_
    void printf_text(const std::string &format);
    void component(size_t depth);

    const expression &expression_;
    const place *place_ = nullptr;
    unit_result *result_ = nullptr;
    bool chunk_printed_ = false;

    // The tag being looked at, and the names of the last tags met at each
    // depth: those below valid_ are the current tag's ancestors' entries.
    const nbt_scan_tag *tag_ = nullptr;
    std::vector<nbt_type> types_;
    std::vector<std::string> components_;
    size_t valid_ = 1;
    bool have_path_ = false, have_name_ = false, have_value_ = false, value_shown_ = false;
    std::string path_, name_, value_, scratch_;
};

// Appends text with control bytes and backslashes escaped, as every tool
// shows untrusted text.
void append_printable(std::string &out, std::string_view text);

} // namespace find
