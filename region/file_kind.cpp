#include "file_kind.h"

#include "region_table.h"

namespace file_kind {

bool starts_like_nbt(const unsigned char *data, size_t size)
{
    if (size < 2)
        return size == 1 && data[0] >= 1 && data[0] <= 12;
    bool gzip = data[0] == 0x1f && data[1] == 0x8b;
    bool zlib = (data[0] & 0x0f) == 8 && (data[0] << 8 | data[1]) % 31 == 0;
    return gzip || zlib || (data[0] >= 1 && data[0] <= 12);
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
