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

namespace {

std::unordered_map<const nbt_node *, bool> loose_texts;

// The whole text, less white space at its end, must be one number.
template <class T> int settle_number(const std::string &text, T &target)
{
    size_t end = text.size();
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

int settle_string(const char *text, nbt_node *target)
{
    return nbt_set_string(target, text, strlen(text)) == STATUS_OK ? 0 : -ENOMEM;
}

int settle_bytes(const std::string &text, nbt_node *target)
{
    if (int result = resize_array(target, text.size()))
        return result;
    if (!text.empty())
        memcpy(target->payload.tag_byte_array.data, text.data(), text.size());
    return 0;
}

} // namespace

bool note_loose_text(const nbt_node *node)
{
    try {
        loose_texts.emplace(node, true);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool is_loose_text(const nbt_node *node) { return loose_texts.count(node) != 0; }

int settle_loose_text(const nbt_node *loose, nbt_node *target)
{
    const char *stored = loose->payload.tag_string;
    auto &p = target->payload;
    if (target->type == TAG_STRING)
        return settle_string(stored, target);
    std::string text = to_shown(stored);
    switch (target->type) {
    case TAG_BYTE: return settle_number(text, p.tag_byte);
    case TAG_SHORT: return settle_number(text, p.tag_short);
    case TAG_INT: return settle_number(text, p.tag_int);
    case TAG_LONG: return settle_number(text, p.tag_long);
    case TAG_FLOAT: return settle_number(text, p.tag_float);
    case TAG_DOUBLE: return settle_number(text, p.tag_double);
    case TAG_BYTE_ARRAY: return settle_bytes(text, target);
    default: return -EISDIR;
    }
}

void forget_loose_within(const nbt_node *root) { erase_within(loose_texts, root); }

void forget_all_loose() noexcept { loose_texts.clear(); }
