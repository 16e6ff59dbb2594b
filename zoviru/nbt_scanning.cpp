// The in-place scanner: the parser's walk over the binary form, with the
// same reads and the same bounds, reporting each tag to a callback instead of
// building a node. The path lives in one array on the stack, so a scan
// allocates nothing whatever the data.
#include <array>
#include <cassert>

#include "binary_parser.h"
#include "binary_reader.h"
#include "load_limits.h"
#include "zoviru.h"

using std::endian;
using zoviru::load;
using zoviru::read_number;

namespace {

// The longest path: the root, NBT_MAX_DEPTH levels of lists and compounds
// below it, and their children.
constexpr size_t max_path = NBT_MAX_DEPTH + 2;

// Why a walk ended early: damage or a bound, or the callback's stop.
enum class outcome { ok, stopped, corrupt, limit };

// Reads data stored in order E. Without a callback it only checks the data.
template <endian E> struct scanner {
    const unsigned char *memory;
    size_t length;
    uint64_t nodes_left;
    nbt_scan_callback_t callback;
    void *aux;
    std::array<nbt_path_element, max_path> path;

    // Reports the tag at path[depth] unless quiet; CONTINUE when quiet.
    nbt_scan_action report(size_t depth, nbt_type type, const unsigned char *value, size_t size,
                           size_t count, nbt_type element_type, bool quiet)
    {
        if (quiet || !callback)
            return NBT_SCAN_CONTINUE;
        nbt_byte_order order = E == endian::little ? NBT_LITTLE_ENDIAN : NBT_BIG_ENDIAN;
        nbt_scan_tag tag{path.data(), depth, type, element_type, value, size, count, order};
        return callback(&tag, aux);
    }

    outcome tag(int type, size_t depth, bool quiet);
    outcome list(size_t depth, bool quiet);
    outcome compound(size_t depth, bool quiet);
};

size_t element_width(int type)
{
    switch (type) {
    case TAG_BYTE_ARRAY: return 1;
    case TAG_INT_ARRAY: return 4;
    case TAG_LONG_ARRAY: return 8;
    default: return 0;
    }
}

size_t number_width(int type)
{
    switch (type) {
    case TAG_BYTE: return 1;
    case TAG_SHORT: return 2;
    case TAG_INT:
    case TAG_FLOAT: return 4;
    case TAG_LONG:
    case TAG_DOUBLE: return 8;
    default: return 0;
    }
}

outcome after(nbt_scan_action a)
{
    return a == NBT_SCAN_STOP ? outcome::stopped : outcome::ok;
}

// The payload of the tag at path[depth], whose type byte and name (if any)
// were consumed. A quiet tag is checked but not reported, nor its children.
template <endian E> outcome scanner<E>::tag(int type, size_t depth, bool quiet)
{
    if (nodes_left == 0)
        return outcome::limit;
    nodes_left--;
    const unsigned char *value = memory;
    if (size_t width = number_width(type)) {
        if (!zoviru::take(&memory, &length, width, &value))
            return outcome::corrupt;
        return after(report(depth, nbt_type(type), value, width, 0, TAG_END, quiet));
    }
    if (size_t width = element_width(type)) {
        int32_t count;
        if (!zoviru::read_array_bytes<E>(&memory, &length, width, &value, count))
            return outcome::corrupt;
        return after(report(depth, nbt_type(type), value, size_t(count) * width, size_t(count), TAG_END, quiet));
    }
    switch (type) {
    case TAG_STRING: {
        uint16_t n;
        if (!zoviru::read_string_bytes<E>(&memory, &length, &value, n))
            return outcome::corrupt;
        return after(report(depth, TAG_STRING, value, n, 0, TAG_END, quiet));
    }
    case TAG_LIST: return depth <= NBT_MAX_DEPTH ? list(depth, quiet) : outcome::corrupt;
    case TAG_COMPOUND: return depth <= NBT_MAX_DEPTH ? compound(depth, quiet) : outcome::corrupt;
    default: return outcome::corrupt;
    }
}

template <endian E> outcome scanner<E>::list(size_t depth, bool quiet)
{
    uint8_t element_type;
    int32_t count;
    if (!read_number<E>(element_type, &memory, &length) || !read_number<E>(count, &memory, &length))
        return outcome::corrupt;
    // As in the parser: a count the bound cannot hold fails at once, and one
    // the input cannot hold (every element takes a byte at least) is damage.
    if (count > 0 && uint64_t(count) > nodes_left)
        return uint64_t(count) > length ? outcome::corrupt : outcome::limit;
    size_t elements = count > 0 ? size_t(count) : 0;
    nbt_scan_action a = report(depth, TAG_LIST, memory, 0, elements, nbt_type(element_type), quiet);
    if (a == NBT_SCAN_STOP)
        return outcome::stopped;
    bool children_quiet = quiet || a == NBT_SCAN_SKIP;
    for (size_t i = 0; i < elements; i++) {
        path[depth + 1] = {nullptr, 0, int32_t(i)};
        outcome o = tag(element_type, depth + 1, children_quiet);
        if (o != outcome::ok)
            return o;
    }
    return outcome::ok;
}

template <endian E> outcome scanner<E>::compound(size_t depth, bool quiet)
{
    nbt_scan_action a = report(depth, TAG_COMPOUND, memory, 0, 0, TAG_END, quiet);
    if (a == NBT_SCAN_STOP)
        return outcome::stopped;
    bool children_quiet = quiet || a == NBT_SCAN_SKIP;
    for (;;) {
        uint8_t type;
        if (!read_number<E>(type, &memory, &length))
            return outcome::corrupt; // not ended before the data ran out
        if (type == TAG_END)
            return outcome::ok;
        const unsigned char *name;
        uint16_t n;
        if (!zoviru::read_string_bytes<E>(&memory, &length, &name, n))
            return outcome::corrupt;
        path[depth + 1] = {reinterpret_cast<const char *>(name), n, -1};
        outcome o = tag(type, depth + 1, children_quiet);
        if (o != outcome::ok)
            return o;
    }
}

// Scans the tree at mem in order E; *consumed (when given) counts the bytes
// it took.
template <endian E>
nbt_status scan(const void *mem, size_t len, const struct nbt_limits *limits, nbt_scan_callback_t callback,
                void *aux, size_t *consumed)
{
    scanner<E> s;
    s.memory = static_cast<const unsigned char *>(mem);
    s.length = len;
    s.nodes_left = zoviru::effective_limits(limits).max_nodes;
    s.callback = callback;
    s.aux = aux;
    uint8_t type;
    const unsigned char *name;
    uint16_t n;
    if (!read_number<E>(type, &s.memory, &s.length) || !zoviru::read_string_bytes<E>(&s.memory, &s.length, &name, n))
        return STATUS_CORRUPT;
    s.path[0] = {reinterpret_cast<const char *>(name), n, -1};
    switch (s.tag(type, 0, false)) {
    case outcome::corrupt: return STATUS_CORRUPT;
    case outcome::limit: return STATUS_LIMIT;
    default: break;
    }
    if (consumed)
        *consumed = len - s.length;
    return STATUS_OK;
}

nbt_status scan_order(const void *mem, size_t len, nbt_byte_order order, const struct nbt_limits *limits,
                      nbt_scan_callback_t callback, void *aux, size_t *consumed)
{
    if (order == NBT_LITTLE_ENDIAN)
        return scan<endian::little>(mem, len, limits, callback, aux, consumed);
    return scan<endian::big>(mem, len, limits, callback, aux, consumed);
}

// The tag's value stored as it was scanned.
template <class T> T value_of(const struct nbt_scan_tag *tag, size_t offset = 0)
{
    if (tag->byte_order == NBT_LITTLE_ENDIAN)
        return load<T, endian::little>(tag->value + offset);
    return load<T, endian::big>(tag->value + offset);
}

} // namespace

nbt_status zoviru::binary_extent(const void *mem, size_t len, nbt_byte_order order, const struct nbt_limits *limits,
                                 size_t *consumed)
{
    return scan_order(mem, len, order, limits, nullptr, nullptr, consumed);
}

extern "C" nbt_status nbt_scan(const void *mem, size_t len, const struct nbt_limits *limits,
                               nbt_scan_callback_t callback, void *aux)
{
    assert(callback);
    return scan<endian::big>(mem, len, limits, callback, aux, nullptr);
}

extern "C" nbt_status nbt_scan_order(const void *mem, size_t len, nbt_byte_order order,
                                     const struct nbt_limits *limits, nbt_scan_callback_t callback, void *aux)
{
    assert(callback);
    if (order != NBT_BIG_ENDIAN && order != NBT_LITTLE_ENDIAN)
        return STATUS_CORRUPT;
    return scan_order(mem, len, order, limits, callback, aux, nullptr);
}

extern "C" int64_t nbt_scan_integer(const struct nbt_scan_tag *tag)
{
    switch (tag->type) {
    case TAG_BYTE: return value_of<int8_t>(tag);
    case TAG_SHORT: return value_of<int16_t>(tag);
    case TAG_INT: return value_of<int32_t>(tag);
    case TAG_LONG: return value_of<int64_t>(tag);
    default: return 0;
    }
}

extern "C" double nbt_scan_real(const struct nbt_scan_tag *tag)
{
    switch (tag->type) {
    case TAG_FLOAT: return value_of<float>(tag);
    case TAG_DOUBLE: return value_of<double>(tag);
    default: return double(nbt_scan_integer(tag));
    }
}

extern "C" int64_t nbt_scan_element(const struct nbt_scan_tag *tag, size_t i)
{
    if (i >= tag->count)
        return 0;
    switch (tag->type) {
    case TAG_BYTE_ARRAY: return tag->value[i];
    case TAG_INT_ARRAY: return value_of<int32_t>(tag, 4 * i);
    case TAG_LONG_ARRAY: return value_of<int64_t>(tag, 8 * i);
    default: return 0;
    }
}
