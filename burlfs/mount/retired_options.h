// Mount options of libfuse 2 that libfuse 3 no longer knows: burlfs accepts
// and ignores them, so that fstab lines written for it keep mounting.
#pragma once

#include <string_view>

// Whether item ("big_writes", "max_write=131072", ...) is one of them.
bool retired_fuse_option(std::string_view item);
