// Writing and truncating values. Every change that succeeds ends with a
// change mark, so that unmount saves it; a failure changes nothing.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "operations/lookup.h"
#include "tree/open_handles.h"
#include "operations/operations.h"
#include "operations/shown_strings.h"
#include "operations/snbt_text.h"
#include "tree/tree_edit.h"
#include "type_names.h"
#include "operations/value_text.h"
#include "tree/changes.h"
#include "state/mount.h"

namespace {

// The longest number text a handle collects from pieces.
constexpr size_t max_number_text = 4096;

// Whether text is only the start of a number: it holds more than white
// space, and one more digit would make all of it a number.
template <class T> bool starts_number(const std::string &text)
{
    if (text.find_first_not_of(" \t\n\v\f\r") == std::string::npos)
        return false;
    std::string longer = text + '1';
    T value;
    return parse_written_number(longer.data(), longer.size(), 0, value) == int(longer.size());
}

// A number may come in pieces: a write at offset 0 starts its text, and one
// at the end of the text the handle holds continues it. The value is stored
// whenever the text so far is a number.
template <class T> int write_number(mount &m, fs_node *r, T &target, const char *data, size_t size, off_t offset)
{
    written_number &w = r->written;
    if (offset == 0) {
        w = {};
    } else if (uint64_t(offset) != w.text.size()) {
        return -EINVAL;
    } else if (w.text.size() + size > max_number_text) {
        return -EINVAL;
    }
    size_t held = w.text.size();
    w.text.append(data, size);
    T value;
    int taken = parse_written_number(w.text.data(), w.text.size(), 0, value);
    if (taken == -EINVAL && starts_number<T>(w.text)) {
        w.incomplete = true;
        return int(size);
    }
    if (taken < 0 || size_t(taken) <= held) { // more after a number that ended before this piece
        w.text.resize(held);
        return taken < 0 ? taken : -EINVAL;
    }
    w.text.resize(size_t(taken));
    w.incomplete = false;
    target = value;
    tree_changed(m, {change_kind::value, r->chunk, r->subject});
    return int(size_t(taken) - held);
}

int write_scalar(mount &m, fs_node *r, const char *data, size_t size, off_t offset)
{
    auto &p = r->tree()->payload;
    switch (r->tree()->type) {
    case TAG_BYTE: return write_number(m, r, p.tag_byte, data, size, offset);
    case TAG_SHORT: return write_number(m, r, p.tag_short, data, size, offset);
    case TAG_INT: return write_number(m, r, p.tag_int, data, size, offset);
    case TAG_LONG: return write_number(m, r, p.tag_long, data, size, offset);
    case TAG_FLOAT: return write_number(m, r, p.tag_float, data, size, offset);
    default: return write_number(m, r, p.tag_double, data, size, offset);
    }
}

// Calls f with the element of an int32 or int64 array that e stands for.
template <class F> int with_element(const element_record &e, F f)
{
    nbt_node *a = e.array;
    if (a->type == TAG_INT_ARRAY)
        return f(a->payload.tag_int_array.data[e.index]);
    if (a->type == TAG_LONG_ARRAY)
        return f(a->payload.tag_long_array.data[e.index]);
    return -EIO;
}

// Byte arrays hold at most INT32_MAX bytes.
bool too_big(off_t offset, size_t size) { return uint64_t(offset) + size > uint64_t(INT32_MAX); }

// The content of a string file is the text and one newline, and a write
// ends the content where it ends; the final newline of a write is the one
// reading adds (shown_strings.h).
int write_string(mount &m, fs_node *r, const char *data, size_t size, off_t offset)
{
    size_t n = data[size - 1] == '\n' ? size - 1 : size;
    if (int result = write_shown(r->tree(), {data, n}, size_t(offset)))
        return result;
    tree_changed(m, {change_kind::value, r->chunk, r->subject});
    return int(size);
}

int write_bytes(mount &m, fs_node *r, const char *data, size_t size, off_t offset)
{
    auto &a = r->tree()->payload.tag_byte_array;
    if (too_big(offset, size))
        return -EFBIG;
    size_t end = size_t(offset) + size;
    if (size_t(a.length) < end) {
        if (int result = resize_array(m, r->chunk, r->tree(), end))
            return result;
    }
    memcpy(a.data + offset, data, size);
    tree_changed(m, {change_kind::value, r->chunk, r->subject});
    return int(size);
}

bool list_has_items(const nbt_node *list) { return !list_is_empty(&list->payload.tag_list->entry); }

int write_element_type(mount &m, fs_node *r, nbt_node *list, const char *data, size_t size, off_t offset)
{
    if (offset != 0)
        return -EINVAL;
    if (list_has_items(list))
        return -ENOTEMPTY;
    std::string_view name(data, size);
    if (!name.empty() && name.back() == '\n')
        name.remove_suffix(1);
    nbt_type type = type_from_name(name);
    if (type == TAG_INVALID)
        return -EINVAL;
    list->payload.tag_list->data->type = type;
    tree_changed(m, {change_kind::value, r->chunk, r->subject});
    return int(size);
}

int write_tree_node(mount &m, fs_node *r, const char *data, size_t size, off_t offset)
{
    switch (r->tree()->type) {
    case TAG_BYTE: case TAG_SHORT: case TAG_INT: case TAG_LONG: case TAG_FLOAT: case TAG_DOUBLE:
        return write_scalar(m, r, data, size, offset);
    case TAG_BYTE_ARRAY: return write_bytes(m, r, data, size, offset);
    case TAG_STRING: return write_string(m, r, data, size, offset);
    case TAG_LIST:
    case TAG_COMPOUND: return -EISDIR;
    case TAG_INT_ARRAY:
    case TAG_LONG_ARRAY: return -EPERM;
    default: return -EIO;
    }
}

// A scalar or element of width bytes, truncated to s.
template <class T> int truncate_number(mount &m, fs_node *r, T &value, off_t s)
{
    if (s == off_t(sizeof(T)))
        return 0;
    if (s != 0)
        return -EINVAL;
    value = T(0);
    tree_changed(m, {change_kind::value, r->chunk, r->subject});
    return 0;
}

int truncate_string(mount &m, fs_node *r, off_t s)
{
    if (int result = truncate_shown(r->tree(), size_t(s)))
        return result;
    tree_changed(m, {change_kind::value, r->chunk, r->subject});
    return 0;
}

// Byte arrays and whole int32 and int64 arrays take a new length; added
// elements are 0.
template <class Array> int truncate_array(mount &m, fs_node *r, const Array &a, off_t s)
{
    constexpr off_t width = off_t(sizeof(std::remove_pointer_t<decltype(a.data)>));
    if (s % width)
        return -EINVAL;
    if (int result = resize_array(m, r->chunk, r->tree(), uint64_t(s / width)))
        return result;
    tree_changed(m, {change_kind::value, r->chunk, r->subject});
    return 0;
}

int truncate_tree_node(mount &m, fs_node *r, off_t s)
{
    auto &p = r->tree()->payload;
    switch (r->tree()->type) {
    case TAG_BYTE: return truncate_number(m, r, p.tag_byte, s);
    case TAG_SHORT: return truncate_number(m, r, p.tag_short, s);
    case TAG_INT: return truncate_number(m, r, p.tag_int, s);
    case TAG_LONG: return truncate_number(m, r, p.tag_long, s);
    case TAG_FLOAT: return truncate_number(m, r, p.tag_float, s);
    case TAG_DOUBLE: return truncate_number(m, r, p.tag_double, s);
    case TAG_STRING: return truncate_string(m, r, s);
    case TAG_BYTE_ARRAY: return truncate_array(m, r, p.tag_byte_array, s);
    case TAG_INT_ARRAY: return truncate_array(m, r, p.tag_int_array, s);
    case TAG_LONG_ARRAY: return truncate_array(m, r, p.tag_long_array, s);
    case TAG_LIST:
    case TAG_COMPOUND: return -EISDIR;
    default: return -EIO;
    }
}

} // namespace

int truncate_record(mount &m, const char *path, fs_node *r, off_t s)
{
    if (m.settings.read_only)
        return -EROFS;
    if (int result = check_usable(r))
        return result;
    if (int result = admit_change(m, r->chunk))
        return result;
    if (s < 0)
        return -EINVAL;
    r->written = {};
    return std::visit(overloaded{
                          [&](const tree_record &) { return truncate_tree_node(m, r, s); },
                          [&](const element_record &e) {
                              return with_element(e, [&](auto &value) { return truncate_number(m, r, value, s); });
                          },
                          [](const type_file_record &l) { return list_has_items(l.list) ? -ENOTEMPTY : 0; },
                          [](const chunk_link_record &) { return -EIO; },
                          [&](const region_root_record &) { return region_root_as_file(m, path); },
                          [](const world_folder_record &) { return -EISDIR; },
                          [&](snbt_file_record &t) {
                              return r->held_next ? truncate_snbt_text(t, s) : truncate_snbt_by_path(m, t.container, s);
                          },
                      },
                      r->what);
}

int nbt_write(mount &m, const char *path, const char *data, size_t size, off_t offset, handle_id fh)
{
    if (m.settings.read_only)
        return -EROFS;
    if (size == 0)
        return 0;
    fs_node *r = use_handle(m, fh);
    if (int result = check_usable(r))
        return result;
    if (int result = admit_change(m, r->chunk))
        return result;
    if (offset < 0 || size > size_t(INT_MAX))
        return -EINVAL;
    return std::visit(overloaded{
                          [&](const tree_record &) { return write_tree_node(m, r, data, size, offset); },
                          [&](const element_record &e) {
                              return with_element(
                                  e, [&](auto &value) { return write_number(m, r, value, data, size, offset); });
                          },
                          [&](const type_file_record &l) {
                              return write_element_type(m, r, l.list, data, size, offset);
                          },
                          [](const chunk_link_record &) { return -EIO; },
                          [&](const region_root_record &) { return region_root_as_file(m, path); },
                          [](const world_folder_record &) { return -EISDIR; },
                          [&](snbt_file_record &s) { return write_snbt_text(s, data, size, offset); },
                      },
                      r->what);
}

int nbt_ftruncate(mount &m, const char *path, off_t size, handle_id fh)
{
    return truncate_record(m, path, use_handle(m, fh), size);
}

// A number whose text stopped before it was one was never stored: the close
// that ends it says so. SNBT text written through the handle is read in.
int nbt_flush(mount &m, handle_id fh)
{
    fs_node *r = use_handle(m, fh);
    if (std::holds_alternative<snbt_file_record>(r->what))
        return commit_snbt_text(m, r);
    bool incomplete = r->written.incomplete;
    r->written = {};
    return incomplete ? -EINVAL : 0;
}

int nbt_truncate(mount &m, const char *path, off_t size)
{
    if (m.settings.read_only)
        return -EROFS;
    record_ptr r;
    if (int result = lookup_path(m, path, r))
        return result;
    return truncate_record(m, path, r.get(), size);
}
