// The NBT binary parser: one pass over uncompressed data, no lookahead; every
// length is checked against the bytes that remain before it is read.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "binary_parser.h"
#include "binary_reader.h"
#include "load_limits.h"
#include "status.h"
#include "zoviru.h"

using zoviru::read_number;
using zoviru::record_status;
using std::endian;

namespace {

// Reads a length-prefixed string into a new NUL-terminated copy, or NULL.
template <endian E> char *read_string(const unsigned char **memory, size_t *length)
{
    uint16_t n;
    const unsigned char *bytes;
    if (!zoviru::read_string_bytes<E>(memory, length, &bytes, n)) {
        record_status(STATUS_CORRUPT);
        return nullptr;
    }
    char *s = static_cast<char *>(malloc(size_t(n) + 1));
    if (!s) {
        record_status(STATUS_NO_MEMORY);
        return nullptr;
    }
    memcpy(s, bytes, size_t(n));
    s[n] = '\0';
    return s;
}

// Reads an array payload; on failure the array is left empty.
template <endian E, class Array> bool read_array(Array &array, const unsigned char **memory, size_t *length)
{
    using element = std::remove_pointer_t<decltype(array.data)>;
    int32_t count;
    // The size is checked against the input before anything is allocated, so
    // that a short file cannot make the parser ask for gigabytes.
    const unsigned char *src;
    if (!zoviru::read_array_bytes<E>(memory, length, sizeof(element), &src, count))
        return false;
    size_t bytes = size_t(count) * sizeof(element);
    element *data = nullptr;
    if (count > 0) {
        data = static_cast<element *>(malloc(bytes));
        if (!data) {
            record_status(STATUS_NO_MEMORY);
            return false;
        }
        zoviru::load_elements<element, E>(data, src, size_t(count));
    }
    array.data = data;
    array.length = count;
    return true;
}

template <endian E>
nbt_node *parse_unnamed_tag(int type, char *name, const unsigned char **memory, size_t *length,
                            unsigned depth, uint64_t &nodes_left);

// Allocates a sentinel cell with an empty ring; for a list also its
// element-type record.
struct nbt_list *new_sentinel(bool with_type_record)
{
    auto *list = static_cast<struct nbt_list *>(malloc(sizeof(struct nbt_list)));
    if (!list)
        return nullptr;
    list->data = nullptr;
    list_init(&list->entry);
    if (with_type_record) {
        list->data = static_cast<nbt_node *>(calloc(1, sizeof(nbt_node)));
        if (!list->data) {
            free(list);
            return nullptr;
        }
    }
    return list;
}

// Wraps a parsed child into a new cell at the tail of list; false when the
// cell cannot be allocated (the child is then released).
bool append_child(struct nbt_list *list, nbt_node *child)
{
    auto *cell = static_cast<struct nbt_list *>(malloc(sizeof(struct nbt_list)));
    if (!cell) {
        record_status(STATUS_NO_MEMORY);
        nbt_free(child);
        return false;
    }
    cell->data = child;
    list_append(&cell->entry, &list->entry);
    return true;
}

template <endian E>
bool read_list(struct nbt_list *&out, const unsigned char **memory, size_t *length, unsigned depth,
               uint64_t &nodes_left)
{
    struct nbt_list *list = new_sentinel(true);
    if (!list) {
        record_status(STATUS_NO_MEMORY);
        return false;
    }
    uint8_t element_type;
    int32_t count;
    if (!read_number<E>(element_type, memory, length) || !read_number<E>(count, memory, length)) {
        nbt_free_list(list);
        return false;
    }
    // End, which the game writes for its empty lists, stays End: the element
    // type is not set, and the list is written back as it was read.
    list->data->type = nbt_type(element_type);
    // A count that the bound cannot hold fails before its elements are built;
    // one that the input cannot hold (every element takes a byte at least)
    // is damage, whatever the bound.
    if (count > 0 && uint64_t(count) > nodes_left) {
        record_status(uint64_t(count) > *length ? STATUS_CORRUPT : STATUS_LIMIT);
        nbt_free_list(list);
        return false;
    }
    for (int32_t i = 0; i < count; i++) {
        nbt_node *child = parse_unnamed_tag<E>(element_type, nullptr, memory, length, depth + 1, nodes_left);
        if (!child || !append_child(list, child)) {
            nbt_free_list(list);
            return false;
        }
    }
    out = list;
    return true;
}

template <endian E>
bool read_compound(struct nbt_list *&out, const unsigned char **memory, size_t *length,
                   unsigned depth, uint64_t &nodes_left)
{
    struct nbt_list *list = new_sentinel(false);
    if (!list) {
        record_status(STATUS_NO_MEMORY);
        return false;
    }
    for (;;) {
        uint8_t type;
        if (!read_number<E>(type, memory, length))
            break; // not ended before the data ran out
        if (type == TAG_END) {
            out = list;
            return true;
        }
        char *name = read_string<E>(memory, length);
        if (!name)
            break;
        nbt_node *child = parse_unnamed_tag<E>(type, name, memory, length, depth + 1, nodes_left);
        if (!child) {
            free(name);
            break;
        }
        if (!append_child(list, child))
            break;
    }
    nbt_free_list(list);
    return false;
}

// Reads the payload of a tag whose type byte and name were consumed. The name
// (NULL for a list element) becomes the node's on success and stays with the
// caller on failure. Each node built takes one of nodes_left.
template <endian E>
nbt_node *parse_unnamed_tag(int type, char *name, const unsigned char **memory, size_t *length,
                            unsigned depth, uint64_t &nodes_left)
{
    if (nodes_left == 0) {
        record_status(STATUS_LIMIT);
        return nullptr;
    }
    nodes_left--;
    auto *node = static_cast<nbt_node *>(malloc(sizeof(nbt_node)));
    if (!node) {
        record_status(STATUS_NO_MEMORY);
        return nullptr;
    }
    auto &p = node->payload;
    bool ok = false;
    switch (type) {
    case TAG_BYTE: ok = read_number<E>(p.tag_byte, memory, length); break;
    case TAG_SHORT: ok = read_number<E>(p.tag_short, memory, length); break;
    case TAG_INT: ok = read_number<E>(p.tag_int, memory, length); break;
    case TAG_LONG: ok = read_number<E>(p.tag_long, memory, length); break;
    case TAG_FLOAT: ok = read_number<E>(p.tag_float, memory, length); break;
    case TAG_DOUBLE: ok = read_number<E>(p.tag_double, memory, length); break;
    case TAG_BYTE_ARRAY: ok = read_array<E>(p.tag_byte_array, memory, length); break;
    case TAG_INT_ARRAY: ok = read_array<E>(p.tag_int_array, memory, length); break;
    case TAG_LONG_ARRAY: ok = read_array<E>(p.tag_long_array, memory, length); break;
    case TAG_STRING: ok = (p.tag_string = read_string<E>(memory, length)) != nullptr; break;
    case TAG_LIST:
        ok = depth <= NBT_MAX_DEPTH && read_list<E>(p.tag_list, memory, length, depth, nodes_left);
        break;
    case TAG_COMPOUND:
        ok = depth <= NBT_MAX_DEPTH && read_compound<E>(p.tag_compound, memory, length, depth, nodes_left);
        break;
    default: break;
    }
    if (!ok) {
        record_status(STATUS_CORRUPT);
        free(node);
        return nullptr;
    }
    node->type = nbt_type(type);
    node->name = name;
    return node;
}

// The whole parse in order E; *consumed counts the bytes the tree took.
template <endian E>
nbt_node *parse_tree(const unsigned char *memory, size_t len, const struct nbt_limits *limits, size_t *consumed)
{
    errno = STATUS_OK;
    uint64_t nodes_left = zoviru::effective_limits(limits).max_nodes;
    if (len == 0) {
        errno = STATUS_CORRUPT;
        return nullptr;
    }
    const unsigned char *start = memory;
    int type = *memory++;
    len--;
    char *name = read_string<E>(&memory, &len);
    if (!name)
        return nullptr;
    nbt_node *root = parse_unnamed_tag<E>(type, name, &memory, &len, 0, nodes_left);
    if (!root) {
        free(name);
        record_status(STATUS_CORRUPT);
        return nullptr;
    }
    if (consumed)
        *consumed = size_t(memory - start);
    return root;
}

} // namespace

nbt_node *zoviru::parse_binary(const void *mem, size_t len, nbt_byte_order order, const struct nbt_limits *limits,
                               size_t *consumed)
{
    auto *memory = static_cast<const unsigned char *>(mem);
    if (order == NBT_LITTLE_ENDIAN)
        return parse_tree<endian::little>(memory, len, limits, consumed);
    return parse_tree<endian::big>(memory, len, limits, consumed);
}

extern "C" nbt_node *nbt_parse(const void *mem, size_t len) { return nbt_parse_limited(mem, len, nullptr); }

extern "C" nbt_node *nbt_parse_limited(const void *mem, size_t len, const struct nbt_limits *limits)
{
    return zoviru::parse_binary(mem, len, NBT_BIG_ENDIAN, limits, nullptr);
}

extern "C" nbt_node *nbt_parse_order(const void *mem, size_t len, nbt_byte_order order,
                                     const struct nbt_limits *limits, size_t *consumed)
{
    if (order != NBT_BIG_ENDIAN && order != NBT_LITTLE_ENDIAN) {
        errno = STATUS_CORRUPT;
        return nullptr;
    }
    return zoviru::parse_binary(mem, len, order, limits, consumed);
}
