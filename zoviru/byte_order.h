// Conversion between host values and the stored form of NBT data, big-endian
// (the default) or little-endian; the order is a template parameter, so that
// one reader and one writer serve both.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zoviru {

template <std::size_t N> struct uint_of_size;
template <> struct uint_of_size<1> { using type = uint8_t; };
template <> struct uint_of_size<2> { using type = uint16_t; };
template <> struct uint_of_size<4> { using type = uint32_t; };
template <> struct uint_of_size<8> { using type = uint64_t; };

template <class U> constexpr U byteswap(U v)
{
    if constexpr (sizeof(U) == 1)
        return v;
    else if constexpr (sizeof(U) == 2)
        return __builtin_bswap16(v);
    else if constexpr (sizeof(U) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

// Host value of the sizeof(T) bytes at p stored in order E (integers, float,
// double).
template <class T, std::endian E = std::endian::big> inline T load(const unsigned char *p)
{
    static_assert(std::is_trivially_copyable_v<T>);
    using U = typename uint_of_size<sizeof(T)>::type;
    U u;
    std::memcpy(&u, p, sizeof u);
    if constexpr (std::endian::native != E)
        u = byteswap(u);
    T v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Stores v at p as sizeof(T) bytes in order E.
template <class T, std::endian E = std::endian::big> inline void store(unsigned char *p, T v)
{
    static_assert(std::is_trivially_copyable_v<T>);
    using U = typename uint_of_size<sizeof(T)>::type;
    U u;
    std::memcpy(&u, &v, sizeof u);
    if constexpr (std::endian::native != E)
        u = byteswap(u);
    std::memcpy(p, &u, sizeof u);
}

template <class T> inline T load_be(const unsigned char *p) { return load<T, std::endian::big>(p); }
template <class T> inline void store_be(unsigned char *p, T v) { store<T, std::endian::big>(p, v); }

// Reads n elements stored in order E from src into host-order storage, in
// one pass.
template <class T, std::endian E> inline void load_elements(T *dst, const unsigned char *src, std::size_t n)
{
    if constexpr (sizeof(T) == 1 || E == std::endian::native) {
        std::memcpy(dst, src, n * sizeof(T));
    } else {
        for (std::size_t i = 0; i < n; i++)
            dst[i] = load<T, E>(src + i * sizeof(T));
    }
}

} // namespace zoviru
