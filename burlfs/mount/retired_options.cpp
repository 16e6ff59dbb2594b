#include "mount/retired_options.h"

#include <array>

namespace {

// Those without a value; then those with one, named with their "=".
// Most of them tuned what libfuse 3 decides by itself (large writes,
// splicing, read-ahead) or chose behaviour burlfs sets on its own
// (hard_remove, use_ino, direct_io); the rest never applied to burlfs.
constexpr std::array<std::string_view, 27> flags{
    "nonempty",        "large_read",      "big_writes",         "hard_remove",          "use_ino",
    "readdir_ino",     "direct_io",       "atomic_o_trunc",     "no_remote_lock",       "no_remote_flock",
    "no_remote_posix_lock", "splice_write", "no_splice_write",  "splice_move",          "no_splice_move",
    "splice_read",     "no_splice_read",  "auto_inval_data",    "no_auto_inval_data",   "async_dio",
    "no_async_dio",    "writeback_cache", "no_writeback_cache", "async_read",           "sync_read",
    "intr",            "nopath"};
constexpr std::array<std::string_view, 7> with_value{"max_write=",           "max_readahead=", "max_background=",
                                                     "congestion_threshold=", "time_gran=",     "readdirplus=",
                                                     "intr_signal="};

} // namespace

bool retired_fuse_option(std::string_view item)
{
    for (std::string_view f : flags)
        if (item == f)
            return true;
    for (std::string_view v : with_value)
        if (item.substr(0, v.size()) == v)
            return true;
    return false;
}
