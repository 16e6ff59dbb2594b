/*
 * Classifies a file by its first bytes, so that a load failure can be reworded. not_nbt_reason
 * asks starts_like_nbt first, and looks_like_region for a hint only when the bytes start like no
 * NBT at all. The remaining functions parse a byte-order name and format the trailing-bytes
 * warning.
 */
#include "file_kind.h"

#include <cinttypes>
#include <cstdio>

#include "region_table.h"
#include "zoviru.h"

namespace file_kind {

bool starts_like_nbt(const unsigned char *data, size_t size)
{
    // The library's own test of the headers, so that what it would try to
    // decompress is never called no NBT here.
    if (nbt_detect_container(data, size) != NBT_CONTAINER_NONE)
        return true;
    // An uncompressed tree begins with its root's tag type byte, so any byte from TAG_BYTE to
    // TAG_LONG_ARRAY counts; an empty buffer never does.
    return size > 0 && data[0] >= TAG_BYTE && data[0] <= TAG_LONG_ARRAY;
}

bool looks_like_region(const unsigned char *head, size_t got, uint64_t file_size)
{
    if (got < region::header_size || file_size < region::header_size)
        return false;
    for (unsigned i = 0; i < region::chunk_count; i++) {
        region::location l = region::decode_location(head + region::location_offset(i));
        // Sector 0 with count 0 is an unused slot and proves nothing either way.
        if (l.sector == 0 && l.count == 0)
            continue;
        if (l.sector < region::header_sectors || l.count == 0 ||
            uint64_t(l.sector) * region::sector_size >= file_size)
            return false;
    }
    return true;
}

std::string not_nbt_reason(const unsigned char *head, size_t got, uint64_t file_size, nbt_status status,
                           const char *what_to_do)
{
    if (status != STATUS_ZLIB || starts_like_nbt(head, got))
        return {};
    std::string why = not_nbt;
    if (looks_like_region(head, got, file_size))
        why += region_hint(what_to_do);
    return why;
}

std::optional<nbt_byte_order> byte_order_named(std::string_view name)
{
    if (name == "big")
        return NBT_BIG_ENDIAN;
    if (name == "little")
        return NBT_LITTLE_ENDIAN;
    return std::nullopt;
}

std::string trailing_warning(const char *program, const char *path, uint64_t count)
{
    // 24 bytes hold the 20 digits of the largest uint64_t and the terminator.
    char n[24];
    snprintf(n, sizeof n, "%" PRIu64, count);
    return std::string(program) + ": Warning: '" + path + "' has " + n +
           " bytes after its NBT tree, which are not shown\n";
}

} // namespace file_kind
