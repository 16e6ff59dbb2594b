/*
 * Turns the text of a node marked as loose into the value of a target node, and keeps the set of
 * such marks by node address. A string target takes the stored bytes unchanged. Number and
 * byte-array targets take the shown form: a number must parse whole, and a byte array is resized
 * to the text's length and filled with it.
 */
#include "loose_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "modified_utf8.h"
#include "tree_cells.h"
#include "tree_edit.h"
#include "value_text.h"
#include "mount.h"

namespace {

// The whole text, less white space at its end, must be one number.
template <class T> int settle_number(const std::string &text, T &target)
{
    size_t end = text.size();
    // Trailing white space is dropped, then the number must fill what is left: "12 \n" gives 12,
    // "12x" gives -EINVAL.
    while (end > 0 && posix_space(text[end - 1]))
        end--;
    if (end == 0)
        return -EINVAL;
    T value;
    int taken = parse_written_number(text.data(), end, 0, value);
    if (taken < 0)
        return taken;
    if (size_t(taken) != end)
        return -EINVAL;
    target = value;
    return 0;
}

int settle_string(const char *text, char *&target)
{
    // Copying before freeing leaves target unchanged when memory runs out.
    char *copy = strdup(text);
    if (!copy)
        return -ENOMEM;
    free(target);
    target = copy;
    return 0;
}

int settle_bytes(mount &m, const std::string &text, nbt_node *target)
{
    if (int result = resize_array(m, target, text.size()))
        return result;
    if (!text.empty())
        memcpy(target->payload.tag_byte_array.data, text.data(), text.size());
    return 0;
}

} // namespace

bool note_loose_text(loose_text_marks &loose, const nbt_node *node)
{
    try {
        // A node that is already marked stays marked, and the call still returns true.
        loose.emplace(node, true);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool is_loose_text(const loose_text_marks &loose, const nbt_node *node) { return loose.count(node) != 0; }

int settle_loose_text(mount &m, const nbt_node *loose, nbt_node *target)
{
    const char *stored = loose->payload.tag_string;
    auto &p = target->payload;
    if (target->type == TAG_STRING)
        return settle_string(stored, p.tag_string);
    std::string text = to_shown(stored);
    switch (target->type) {
    case TAG_BYTE: return settle_number(text, p.tag_byte);
    case TAG_SHORT: return settle_number(text, p.tag_short);
    case TAG_INT: return settle_number(text, p.tag_int);
    case TAG_LONG: return settle_number(text, p.tag_long);
    case TAG_FLOAT: return settle_number(text, p.tag_float);
    case TAG_DOUBLE: return settle_number(text, p.tag_double);
    case TAG_BYTE_ARRAY: return settle_bytes(m, text, target);
    // Any other type, such as a compound or a list, is refused with -EISDIR.
    default: return -EISDIR;
    }
}

void forget_loose_within(loose_text_marks &loose, const nbt_node *root) { erase_within(loose, root); }
