// Reading values: a window of the value's content at an offset.
#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>

#include "modified_utf8.h"
#include "tree/open_handles.h"
#include "operations/operations.h"
#include "operations/snbt_text.h"
#include "operations/value_text.h"
#include "state/mount.h"

namespace {

// A formatted text of length L, cut to the window.
int text_window(std::string_view text, char *buf, size_t size, off_t offset)
{
    // An offset at or past the end reads nothing, which ends the file; otherwise as much as fits
    // is copied, e.g. text "-12" with offset 1 and size 4096 gives the two bytes "12".
    if (uint64_t(offset) >= text.size())
        return 0;
    size_t n = std::min(size, text.size() - size_t(offset));
    memcpy(buf, text.data() + offset, n);
    return int(n);
}

// Text s followed by a newline that is not stored.
int line_window(std::string_view s, char *buf, size_t size, off_t offset)
{
    // Unlike text_window, an offset equal to the length is still read, so the unstored newline can
    // be reached alone: for s "ab", offset 2 gives just "\n" and offset 3 gives nothing.
    if (uint64_t(offset) > s.size())
        return 0;
    size_t c = std::min(size, s.size() - size_t(offset));
    memcpy(buf, s.data() + offset, c);
    // The newline goes in only when the buffer has room left after the text; a full buffer leaves
    // it to the next read.
    if (c < size)
        buf[c++] = '\n';
    return int(c);
}

// count elements of width bytes; swap reverses the bytes of each element.
int raw_window(const void *data, size_t count, size_t width, bool swap, char *buf, size_t size, off_t offset)
{
    // Counted in 64 bits so that the product of count and width cannot wrap.
    uint64_t total = uint64_t(count) * width;
    if (offset > 2147483646 || uint64_t(offset) >= total)
        return 0;
    size_t c = size_t(std::min<uint64_t>(size, total - uint64_t(offset)));
    const auto *bytes = static_cast<const unsigned char *>(data) + offset;
    if (swap) {
        // Offset and size are whole elements (array_window), so i ^ (width - 1) mirrors i within
        // its element: for width 4, bytes 3, 2, 1, 0, then 7, 6, 5, 4.
        for (size_t i = 0; i < c; i++)
            buf[i] = char(bytes[i ^ (width - 1)]);
    } else {
        memcpy(buf, bytes, c);
    }
    return int(c);
}

template <class Array>
int array_window(mount &m, const Array &a, char *buf, size_t size, off_t offset)
{
    constexpr size_t width = sizeof *a.data;
    // A window must start and end on element boundaries, or swapping would split an element: for
    // elements of 4 bytes, offset 6 or size 10 gives -EINVAL.
    if (offset % off_t(width) || size % width)
        return -EINVAL;
    return raw_window(a.data, size_t(a.length), width, m.settings.swap_array_bytes, buf, size, offset);
}

int read_tree_node(mount &m, const nbt_node *n, char *buf, size_t size, off_t offset)
{
    const auto &p = n->payload;
    number_text t;
    switch (n->type) {
    case TAG_BYTE: case TAG_SHORT: case TAG_INT: case TAG_LONG: case TAG_FLOAT: case TAG_DOUBLE:
        format_scalar(n, t);
        return text_window(t.view(), buf, size, offset);
    case TAG_STRING:
        // A string node with no text reads as empty, without the newline.
        if (!p.tag_string)
            return 0;
        return line_window(to_shown(p.tag_string), buf, size, offset);
    case TAG_LIST:
    case TAG_COMPOUND:
        return -EISDIR;
    case TAG_BYTE_ARRAY:
        // Byte arrays are raw bytes of width 1, never swapped, whatever swap_array_bytes says.
        return raw_window(p.tag_byte_array.data, size_t(p.tag_byte_array.length), 1, false, buf, size, offset);
    case TAG_INT_ARRAY: return array_window(m, p.tag_int_array, buf, size, offset);
    case TAG_LONG_ARRAY: return array_window(m, p.tag_long_array, buf, size, offset);
    default: return -EIO;
    }
}

} // namespace

int nbt_read(mount &m, const char *path, char *buf, size_t size, off_t offset, handle_id fh)
{
    fs_node *r = use_handle(m, fh);
    if (int result = check_usable(r))
        return result;
    // A negative offset is refused here, since the windows cast it to an unsigned type.
    if (offset < 0)
        return -EINVAL;
    size = std::min(size, size_t(INT_MAX)); // the count is returned as an int
    return std::visit(overloaded{
                          [&](const tree_record &n) { return read_tree_node(m, n.node, buf, size, offset); },
                          [&](const element_record &e) {
                              number_text t;
                              if (!format_element(e.array, e.index, t))
                                  return -EIO;
                              return text_window(t.view(), buf, size, offset);
                          },
                          [&](const type_file_record &l) {
                              if (offset > 126)
                                  return 0;
                              // The type text reads with the same unstored newline as a string.
                              return line_window(element_type_text(l.list), buf, size, offset);
                          },
                          [](const chunk_link_record &) { return -EIO; }, // opened as a link, never read
                          [&](const region_root_record &) { return region_root_as_file(m, path); },
                          [](const world_folder_record &) { return -EISDIR; },
                          [&](snbt_file_record &s) { return read_snbt_text(s, buf, size, offset); },
                      },
                      r->what);
}
