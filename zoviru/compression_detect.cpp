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

extern "C" nbt_container nbt_detect_container(const void *data, size_t length)
{
    if (!data)
        return NBT_CONTAINER_NONE;
    switch (zoviru::detect_container(static_cast<const unsigned char *>(data), length)) {
    case zoviru::container::gzip: return NBT_CONTAINER_GZIP;
    case zoviru::container::zlib: return NBT_CONTAINER_ZLIB;
    case zoviru::container::none: break;
    }
    return NBT_CONTAINER_NONE;
}
