#include "compression.h"

namespace zoviru {

container detect_container(const unsigned char *data, size_t len)
{
    if (len < 2)
        return container::none;
    if (data[0] == 0x1f && data[1] == 0x8b)
        return container::gzip;
    // CMF: method 8 (deflate) with a window of at most 32 KiB; FLG makes the
    // pair a multiple of 31.
    bool deflate = (data[0] & 0x0f) == 8 && (data[0] >> 4) <= 7;
    if (deflate && (unsigned(data[0]) << 8 | data[1]) % 31 == 0)
        return container::zlib;
    return container::none;
}

} // namespace zoviru
