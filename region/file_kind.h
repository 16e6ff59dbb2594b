// What the first bytes of a file say it is: NBT (gzip, zlib or an
// uncompressed tag) or a region file, so that a file given to the wrong
// reader is named for what it is rather than by the decoder's complaint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zoviru.h"

namespace file_kind {

// Whether data starts as gzip, zlib (by the library's test of the headers,
// nbt_detect_container) or uncompressed NBT (a tag type from 1 to 12) does;
// data that does not is no NBT at all.
bool starts_like_nbt(const unsigned char *data, size_t size);

// Whether the first got bytes of a file of file_size bytes are a region
// file's header: the whole header is there, and every location entry is
// empty or names sectors past the header that begin inside the file.
bool looks_like_region(const unsigned char *head, size_t got, uint64_t file_size);

inline constexpr const char *not_nbt = "not an NBT file: neither gzip, zlib nor uncompressed NBT";

// What follows not_nbt for a file that looks_like_region: the hint, and the
// program's way to read such a file (what_to_do).
inline std::string region_hint(const char *what_to_do)
{
    return std::string("; it looks like a region file: ") + what_to_do;
}

// Why a file whose load failed with status is refused, when its first got
// bytes (of file_size) show it is no NBT at all: not_nbt, with the region
// hint (what_to_do) where they look like a region. Empty when the library's
// word stands: a level.dat header may begin with any byte, so only what the
// library could not place (STATUS_ZLIB) is named no NBT.
std::string not_nbt_reason(const unsigned char *head, size_t got, uint64_t file_size, nbt_status status,
                           const char *what_to_do);

// The byte order named "big" or "little" on a command line (burlprint
// --endian, burlseed -E, burlfs -o endian=).
std::optional<nbt_byte_order> byte_order_named(std::string_view name);

// What the tools and burlfs say of count bytes after a file's tree, which
// detection read as the tree that takes the most bytes: "PROGRAM: Warning:
// 'PATH' has N bytes after its NBT tree, which are not shown", a newline
// ending it.
std::string trailing_warning(const char *program, const char *path, uint64_t count);

} // namespace file_kind
