#include "file_kind.h"

#include "region_table.h"
#include "zoviru.h"

namespace file_kind {

bool starts_like_nbt(const unsigned char *data, size_t size)
{
    // The library's own test of the headers, so that what it would try to
    // decompress is never called no NBT here.
    if (nbt_detect_container(data, size) != NBT_CONTAINER_NONE)
        return true;
    return size > 0 && data[0] >= TAG_BYTE && data[0] <= TAG_LONG_ARRAY;
}

bool looks_like_region(const unsigned char *head, size_t got, uint64_t file_size)
{
    if (got < region::header_size || file_size < region::header_size)
        return false;
    for (unsigned i = 0; i < region::chunk_count; i++) {
        region::location l = region::decode_location(head + region::location_offset(i));
        if (l.sector == 0 && l.count == 0)
            continue;
        if (l.sector < region::header_sectors || l.count == 0 ||
            uint64_t(l.sector) * region::sector_size >= file_size)
            return false;
    }
    return true;
}

} // namespace file_kind
