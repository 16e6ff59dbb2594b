// Making nodes and changing their names, strings, arrays and child lists, so
// that programs never allocate a block of a tree themselves. Each function
// allocates what it needs before it changes anything: a failure leaves the
// tree as it was.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "zoviru.h"

namespace {

bool real_type(nbt_type type) { return type >= TAG_BYTE && type <= TAG_LONG_ARRAY; }

// A NUL-terminated copy of length bytes at text, or NULL.
char *copy_text(const char *text, size_t length)
{
    if (length == SIZE_MAX)
        return nullptr;
    auto *copy = static_cast<char *>(malloc(length + 1));
    if (!copy)
        return nullptr;
    if (length > 0)
        memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// An empty ring; a list's also gets an element-type record saying TAG_END.
struct nbt_list *new_sentinel(nbt_type type)
{
    auto *sentinel = static_cast<struct nbt_list *>(calloc(1, sizeof(struct nbt_list)));
    if (!sentinel)
        return nullptr;
    list_init(&sentinel->entry);
    if (type == TAG_LIST && !(sentinel->data = static_cast<nbt_node *>(calloc(1, sizeof(nbt_node))))) {
        free(sentinel);
        return nullptr;
    }
    return sentinel;
}

// The type every item of a list has: its recorded element type, or for a
// list whose type is not set (TAG_END) that of its first item; TAG_END for
// such a list while it is empty.
nbt_type item_type(const nbt_node *list)
{
    const struct nbt_list *sentinel = list->payload.tag_list;
    if (sentinel->data && sentinel->data->type != TAG_END)
        return sentinel->data->type;
    if (list_is_empty(&sentinel->entry))
        return TAG_END;
    return list_cell(sentinel->entry.next)->data->type;
}

template <class Array> nbt_status resize(Array &a, size_t length)
{
    using element = std::remove_pointer_t<decltype(a.data)>;
    size_t old = size_t(a.length);
    if (length == 0) {
        free(a.data);
        a.data = nullptr;
    } else if (length != old) {
        // A shrunk array keeps its block when no smaller one can be had.
        auto *data = static_cast<element *>(realloc(a.data, length * sizeof(element)));
        if (!data && length > old)
            return STATUS_NO_MEMORY;
        if (data)
            a.data = data;
        if (length > old)
            memset(a.data + old, 0, (length - old) * sizeof(element));
    }
    a.length = int32_t(length);
    return STATUS_OK;
}

} // namespace

extern "C" nbt_node *nbt_new_node(nbt_type type, const char *name, size_t name_length)
{
    if (!real_type(type)) {
        errno = STATUS_CORRUPT;
        return nullptr;
    }
    auto *node = static_cast<nbt_node *>(calloc(1, sizeof(nbt_node)));
    if (!node) {
        errno = STATUS_NO_MEMORY;
        return nullptr;
    }
    node->type = type;
    bool made = !name || (node->name = copy_text(name, name_length));
    if (made && type == TAG_STRING)
        made = (node->payload.tag_string = copy_text("", 0));
    else if (made && (type == TAG_LIST || type == TAG_COMPOUND))
        made = (node->payload.tag_list = new_sentinel(type));
    if (!made) {
        nbt_free(node); // copes with a payload that was not made
        errno = STATUS_NO_MEMORY;
        return nullptr;
    }
    errno = STATUS_OK;
    return node;
}

extern "C" nbt_status nbt_set_name(nbt_node *node, const char *name, size_t name_length)
{
    if (!node)
        return STATUS_CORRUPT;
    char *copy = nullptr;
    if (name && !(copy = copy_text(name, name_length)))
        return STATUS_NO_MEMORY;
    free(node->name);
    node->name = copy;
    return STATUS_OK;
}

extern "C" nbt_status nbt_set_string(nbt_node *node, const char *text, size_t length)
{
    if (!node || node->type != TAG_STRING || (!text && length > 0))
        return STATUS_CORRUPT;
    char *copy = copy_text(text, length);
    if (!copy)
        return STATUS_NO_MEMORY;
    free(node->payload.tag_string);
    node->payload.tag_string = copy;
    return STATUS_OK;
}

extern "C" nbt_status nbt_list_append(nbt_node *container, nbt_node *child)
{
    if (!container || !child || !real_type(child->type) || child == container)
        return STATUS_CORRUPT;
    if ((container->type != TAG_LIST && container->type != TAG_COMPOUND) || !container->payload.tag_list)
        return STATUS_CORRUPT;
    if (container->type == TAG_LIST) {
        nbt_type items = item_type(container);
        if (items != TAG_END && items != child->type)
            return STATUS_CORRUPT;
    }
    auto *cell = static_cast<struct nbt_list *>(calloc(1, sizeof(struct nbt_list)));
    if (!cell)
        return STATUS_NO_MEMORY;
    cell->data = child;
    list_append(&cell->entry, &container->payload.tag_list->entry);
    return STATUS_OK;
}

extern "C" nbt_status nbt_array_resize(nbt_node *array, size_t length)
{
    if (!array || length > size_t(INT32_MAX))
        return STATUS_CORRUPT;
    switch (array->type) {
    case TAG_BYTE_ARRAY: return resize(array->payload.tag_byte_array, length);
    case TAG_INT_ARRAY: return resize(array->payload.tag_int_array, length);
    case TAG_LONG_ARRAY: return resize(array->payload.tag_long_array, length);
    default: return STATUS_CORRUPT;
    }
}
