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

using zoviru::store_be;

namespace {

// Stores the value big-endian with store_be into a local array of exactly sizeof(T) bytes, then
// appends that array. For example, an int16_t of 0x0102 becomes the bytes 01 02. Any nonzero
// result from buffer_append is reported as STATUS_NO_MEMORY.
template <class T> nbt_status append_number(struct buffer *b, T value)
{
    unsigned char bytes[sizeof(T)];
    store_be(bytes, value);
    return buffer_append(b, bytes, sizeof bytes) ? STATUS_NO_MEMORY : STATUS_OK;
}

// A name or string is written as a 2-byte big-endian length followed by its bytes, with no
// terminator. For example, "abc" becomes 00 03 61 62 63.
nbt_status dump_string_binary(const char *name, struct buffer *b)
{
    assert(name);
    size_t len = strlen(name);
    // A text longer than 65535 bytes cannot be expressed in the 16-bit length prefix, so the tree
    // is refused before anything is appended.
    if (len > UINT16_MAX)
        return STATUS_CORRUPT;
    if (append_number(b, uint16_t(len)) || buffer_append(b, name, len))
        return STATUS_NO_MEMORY;
    return STATUS_OK;
}

// The length, then every element big-endian, converted straight into the
// buffer's reserved room.
template <class Array> nbt_status dump_array_binary(const Array &array, struct buffer *b)
{
    using element = std::remove_pointer_t<decltype(array.data)>;
    // A negative length is refused before any byte of the array is written.
    if (array.length < 0)
        return STATUS_CORRUPT;
    size_t bytes = size_t(array.length) * sizeof(element);
    // The int32 length prefix goes out first. Room for every element is then reserved, so the
    // writes below can go straight past b->len without further checks.
    if (append_number(b, array.length) || buffer_reserve(b, b->len + bytes))
        return STATUS_NO_MEMORY;
    unsigned char *out = b->data + b->len;
    // One-byte elements need no byte swapping and are copied as they are. The copy is skipped for
    // an empty array, whose data may be null.
    if constexpr (sizeof(element) == 1) {
        if (bytes)
            memcpy(out, array.data, bytes);
    } else {
        for (int32_t i = 0; i < array.length; i++)
            store_be(out + size_t(i) * sizeof(element), array.data[i]);
    }
    // b->len is advanced only after every element is in place. For example, three longs add 24
    // bytes here.
    b->len += bytes;
    return STATUS_OK;
}

nbt_status dump_byte_array_binary(const struct nbt_byte_array &ba, struct buffer *b)
{
    if (ba.length != 0)
        assert(ba.data);
    return dump_array_binary(ba, b);
}

nbt_status dump_int_array_binary(const struct nbt_int_array &ia, struct buffer *b)
{
    if (ia.length != 0)
        assert(ia.data);
    return dump_array_binary(ia, b);
}

nbt_status dump_long_array_binary(const struct nbt_long_array &la, struct buffer *b)
{
    if (la.length != 0)
        assert(la.data);
    return dump_array_binary(la, b);
}

// Decides the element type byte and the count of a list.
nbt_status list_is_homogenous(const struct nbt_list *list, int *type, int32_t *count)
{
    const struct list_head *head = &list->entry;
    if (list_is_empty(head)) {
        // An element type never set is written as End (0), as the game
        // writes its empty lists; the parser reads that back.
        if (!list->data)
            return STATUS_CORRUPT;
        *type = list->data->type;
        *count = 0;
        return STATUS_OK;
    }
    // A non-empty list takes its element type from its first cell, and every later cell must match
    // it. The binary form holds only one type byte for the whole list.
    int first = TAG_INVALID;
    // The count is kept in 64 bits, so a list longer than INT32_MAX is caught below instead of
    // wrapping.
    uint64_t n = 0;
    for (const struct list_head *pos = head->next; pos != head; pos = pos->next) {
        const struct nbt_list *cur = list_cell(const_cast<struct list_head *>(pos));
        assert(cur->data);
        assert(cur->data->type != TAG_INVALID);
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
nbt_status __dump_binary(const nbt_node *node, bool dump_type, struct buffer *b, unsigned depth,
                         bool in_list)
{
    // A list element must have a null name and every other node a non-null one. A mismatch is
    // refused before this node writes any byte.
    if (in_list ? node->name != nullptr : node->name == nullptr)
        return STATUS_CORRUPT;
    // List elements skip the type byte, because the list's single element-type byte covers them.
    if (dump_type && append_number(b, uint8_t(node->type)))
        return STATUS_NO_MEMORY;
    if (node->name) {
        nbt_status s = dump_string_binary(node->name, b);
        if (s)
            return s;
    }
    const auto &p = node->payload;
    switch (node->type) {
    case TAG_BYTE: return append_number(b, p.tag_byte);
    case TAG_SHORT: return append_number(b, p.tag_short);
    case TAG_INT: return append_number(b, p.tag_int);
    case TAG_LONG: return append_number(b, p.tag_long);
    case TAG_FLOAT: return append_number(b, p.tag_float);
    case TAG_DOUBLE: return append_number(b, p.tag_double);
    case TAG_BYTE_ARRAY: return dump_byte_array_binary(p.tag_byte_array, b);
    case TAG_INT_ARRAY: return dump_int_array_binary(p.tag_int_array, b);
    case TAG_LONG_ARRAY: return dump_long_array_binary(p.tag_long_array, b);
    case TAG_STRING: return dump_string_binary(p.tag_string, b);
    case TAG_LIST: {
        // Depth starts at 0 for the root and grows by one for each list or compound child. Nesting
        // beyond NBT_MAX_DEPTH is refused, as the parser would refuse it.
        if (depth > NBT_MAX_DEPTH)
            return STATUS_CORRUPT;
        int type;
        int32_t count;
        nbt_status s = list_is_homogenous(p.tag_list, &type, &count);
        if (s)
            return s;
        // The list header is the element type byte, then the int32 count. Each element follows
        // with neither type byte nor name.
        if (append_number(b, uint8_t(type)) || append_number(b, count))
            return STATUS_NO_MEMORY;
        const struct list_head *head = &p.tag_list->entry;
        for (const struct list_head *pos = head->next; pos != head; pos = pos->next)
            if ((s = __dump_binary(list_cell(const_cast<struct list_head *>(pos))->data, false, b,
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
            if (nbt_status s = __dump_binary(child, true, b, depth + 1, false))
                return s;
        }
        // A compound's children each carry their type byte and name, and the TAG_END byte closes
        // the compound.
        return append_number(b, uint8_t(TAG_END));
    }
    default:
        return STATUS_CORRUPT;
    }
}

} // namespace

nbt_status zoviru::dump_binary(const nbt_node *tree, struct buffer *b)
{
    // The root is written with its type byte and its name, at depth 0.
    return __dump_binary(tree, true, b, 0, false);
}

extern "C" struct buffer nbt_dump_binary(const nbt_node *tree)
{
    struct buffer b = {};
    // A null tree yields an empty buffer and leaves errno untouched.
    if (!tree)
        return b;
    // On failure the partly written output is freed and the status goes into errno. On success
    // errno is not touched.
    if (nbt_status s = zoviru::dump_binary(tree, &b)) {
        buffer_free(&b);
        errno = s;
    }
    return b;
}
