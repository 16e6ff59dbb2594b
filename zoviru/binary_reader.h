// Reading the binary form: every read is checked against the bytes that
// remain before it is made. The parser and the scanner share these, so that
// both accept and refuse exactly the same data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_order.h"

namespace zoviru {

// Consumes n bytes if they remain.
inline bool take(const unsigned char **memory, size_t *length, size_t n, const unsigned char **out)
{
    if (*length < n)
        return false;
    *out = *memory;
    *memory += n;
    *length -= n;
    return true;
}

// The byte order E of every read is a template parameter: the parser and the
// scanner are instantiated once for each order.
template <std::endian E, class T> bool read_number(T &value, const unsigned char **memory, size_t *length)
{
    const unsigned char *p;
    if (!take(memory, length, sizeof(T), &p))
        return false;
    value = load<T, E>(p);
    return true;
}

// Consumes a length-prefixed string, leaving its bytes in place. The length
// is unsigned: the game writes strings of up to 65535 bytes.
template <std::endian E>
bool read_string_bytes(const unsigned char **memory, size_t *length, const unsigned char **bytes,
                              uint16_t &n)
{
    return read_number<E>(n, memory, length) && take(memory, length, size_t(n), bytes);
}

// Consumes an array payload of elements of element_size bytes, leaving them
// in place; a negative count is damage.
template <std::endian E>
bool read_array_bytes(const unsigned char **memory, size_t *length, size_t element_size,
                             const unsigned char **elements, int32_t &count)
{
    return read_number<E>(count, memory, length) && count >= 0 &&
           take(memory, length, size_t(count) * element_size, elements);
}

} // namespace zoviru
