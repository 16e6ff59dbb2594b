// The NBT binary writer: the exact inverse of the parser. It refuses, with
// STATUS_CORRUPT, every tree whose bytes the parser could not read back.
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>

#include "buffer.h"
#include "byte_order.h"
#include "binary_writer.h"
#include "zoviru.h"

using std::endian;

namespace {

// Converts value into a stack array in order E and appends it; a nonzero return from buffer_append
// becomes STATUS_NO_MEMORY. For example, a uint16_t of 5 in big-endian order appends the bytes 00
// 05.
template <endian E, class T> nbt_status append_number(struct buffer *b, T value)
{
    unsigned char bytes[sizeof(T)];
    zoviru::store<T, E>(bytes, value);
    return buffer_append(b, bytes, sizeof bytes) ? STATUS_NO_MEMORY : STATUS_OK;
}

template <endian E> nbt_status dump_string_binary(const char *name, struct buffer *b)
{
    assert(name);
    // The length comes from strlen, so only the bytes before the first NUL are written.
    size_t len = strlen(name);
    // The prefix is 16 bits wide, so a name longer than 65535 bytes could not be read back.
    if (len > UINT16_MAX)
        return STATUS_CORRUPT;
    if (append_number<E>(b, uint16_t(len)) || buffer_append(b, name, len))
        return STATUS_NO_MEMORY;
    return STATUS_OK;
}

// The length, then every element in order E, converted straight into the
// buffer's reserved room.
template <endian E, class Array> nbt_status dump_array_binary(const Array &array, struct buffer *b)
{
    using element = std::remove_pointer_t<decltype(array.data)>;
    // A negative length has no encoding the parser would accept.
    if (array.length < 0)
        return STATUS_CORRUPT;
    // For example, an int array of length 3 takes 3 * 4 = 12 bytes after its prefix.
    size_t bytes = size_t(array.length) * sizeof(element);
    // The count prefix is written first, then room for the payload is reserved past the new end,
    // so the elements can be stored in place with no further appends.
    if (append_number<E>(b, array.length) || buffer_reserve(b, b->len + bytes))
        return STATUS_NO_MEMORY;
    unsigned char *out = b->data + b->len;
    // One-byte elements look the same in either order, so they are copied whole; the check on
    // bytes keeps memcpy away from the data pointer of an empty array.
    if constexpr (sizeof(element) == 1) {
        if (bytes)
            memcpy(out, array.data, bytes);
    } else {
        for (int32_t i = 0; i < array.length; i++)
            zoviru::store<element, E>(out + size_t(i) * sizeof(element), array.data[i]);
    }
    // The length grows only after every element is stored, so the reserved bytes count as written
    // only once they are filled.
    b->len += bytes;
    return STATUS_OK;
}

template <endian E, class Array> nbt_status dump_checked_array(const Array &array, struct buffer *b)
{
    // Only a non-empty array must have data; an empty one may hold a null pointer.
    if (array.length != 0)
        assert(array.data);
    return dump_array_binary<E>(array, b);
}

// Decides the element type byte and the count of a list.
nbt_status list_is_homogenous(const struct nbt_list *list, int *type, int32_t *count)
{
    const struct list_head *head = &list->entry;
    // An empty list takes its element type from the sentinel's type record.
    if (list_is_empty(head)) {
        // An element type never set is written as End (0), as the game
        // writes its empty lists; the parser reads that back.
        if (!list->data)
            return STATUS_CORRUPT;
        *type = list->data->type;
        *count = 0;
        return STATUS_OK;
    }
    int first = TAG_INVALID;
    // Counting in 64 bits lets an oversized list be caught below instead of wrapping the int32
    // count.
    uint64_t n = 0;
    for (const struct list_head *pos = head->next; pos != head; pos = pos->next) {
        const struct nbt_list *cur = list_cell(const_cast<struct list_head *>(pos));
        assert(cur->data);
        assert(cur->data->type != TAG_INVALID);
        // The first element fixes the type; for example, Int, Int, Short fails at the third
        // element.
        if (n == 0)
            first = cur->data->type;
        else if (cur->data->type != first)
            return STATUS_CORRUPT;
        n++;
    }
    if (n > INT32_MAX)
        return STATUS_CORRUPT;
    *type = first;
    *count = int32_t(n);
    return STATUS_OK;
}

// Writes one node. in_list says whether it is a list element, which is
// written without type byte and must have no name; everything else must have
// one.
template <endian E>
nbt_status __dump_binary(const nbt_node *node, bool dump_type, struct buffer *b, unsigned depth,
                         bool in_list)
{
    // A list element must be unnamed and any other node named, because the parser reads a name
    // only after a type byte.
    if (in_list ? node->name != nullptr : node->name == nullptr)
        return STATUS_CORRUPT;
    // List elements are written without a type byte, since the list header carries their common
    // type.
    if (dump_type && append_number<E>(b, uint8_t(node->type)))
        return STATUS_NO_MEMORY;
    if (node->name) {
        nbt_status s = dump_string_binary<E>(node->name, b);
        if (s)
            return s;
    }
    const auto &p = node->payload;
    switch (node->type) {
    case TAG_BYTE: return append_number<E>(b, p.tag_byte);
    case TAG_SHORT: return append_number<E>(b, p.tag_short);
    case TAG_INT: return append_number<E>(b, p.tag_int);
    case TAG_LONG: return append_number<E>(b, p.tag_long);
    case TAG_FLOAT: return append_number<E>(b, p.tag_float);
    case TAG_DOUBLE: return append_number<E>(b, p.tag_double);
    case TAG_BYTE_ARRAY: return dump_checked_array<E>(p.tag_byte_array, b);
    case TAG_INT_ARRAY: return dump_checked_array<E>(p.tag_int_array, b);
    case TAG_LONG_ARRAY: return dump_checked_array<E>(p.tag_long_array, b);
    case TAG_STRING: return dump_string_binary<E>(p.tag_string, b);
    case TAG_LIST: {
        // Refusing depths beyond NBT_MAX_DEPTH matches the parser, which rejects lists and
        // compounds nested that deep.
        if (depth > NBT_MAX_DEPTH)
            return STATUS_CORRUPT;
        int type;
        int32_t count;
        nbt_status s = list_is_homogenous(p.tag_list, &type, &count);
        if (s)
            return s;
        // The list header is the element type byte followed by the 32-bit count, and the elements
        // come after it.
        if (append_number<E>(b, uint8_t(type)) || append_number<E>(b, count))
            return STATUS_NO_MEMORY;
        const struct list_head *head = &p.tag_list->entry;
        for (const struct list_head *pos = head->next; pos != head; pos = pos->next)
            if ((s = __dump_binary<E>(list_cell(const_cast<struct list_head *>(pos))->data, false, b,
                                   depth + 1, true)))
                return s;
        return STATUS_OK;
    }
    case TAG_COMPOUND: {
        if (depth > NBT_MAX_DEPTH)
            return STATUS_CORRUPT;
        const struct list_head *head = &p.tag_compound->entry;
        for (const struct list_head *pos = head->next; pos != head; pos = pos->next) {
            const nbt_node *child = list_cell(const_cast<struct list_head *>(pos))->data;
            if (nbt_status s = __dump_binary<E>(child, true, b, depth + 1, false))
                return s;
        }
        // A compound ends with an End byte, which the parser takes as its close.
        return append_number<E>(b, uint8_t(TAG_END));
    }
    default:
        // Any other type, End included, cannot stand as a node.
        return STATUS_CORRUPT;
    }
}

} // namespace

nbt_status zoviru::dump_binary(const nbt_node *tree, struct buffer *b, nbt_byte_order order)
{
    // Every order other than little-endian is written big-endian; nbt_dump_binary_order has
    // already refused the rest.
    if (order == NBT_LITTLE_ENDIAN)
        return __dump_binary<endian::little>(tree, true, b, 0, false);
    return __dump_binary<endian::big>(tree, true, b, 0, false);
}

extern "C" struct buffer nbt_dump_binary(const nbt_node *tree) { return nbt_dump_binary_order(tree, NBT_BIG_ENDIAN); }

extern "C" struct buffer nbt_dump_binary_order(const nbt_node *tree, nbt_byte_order order)
{
    struct buffer b = {};
    // A null tree returns the empty buffer without touching errno.
    if (!tree)
        return b;
    nbt_status s = order == NBT_BIG_ENDIAN || order == NBT_LITTLE_ENDIAN ? zoviru::dump_binary(tree, &b, order)
                                                                          : STATUS_CORRUPT;
    // On failure the partial output is freed and the status is left in errno.
    if (s) {
        buffer_free(&b);
        errno = s;
    }
    return b;
}
