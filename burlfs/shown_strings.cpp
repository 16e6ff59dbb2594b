#include "shown_strings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modified_utf8.h"
#include "save_limits.h"

namespace {

int replace(char *&s, const std::string &shown)
{
    std::string stored = to_stored(shown);
    if (stored.size() > max_string_bytes)
        return -EFBIG;
    auto *copy = static_cast<char *>(malloc(stored.size() + 1));
    if (!copy)
        return -ENOMEM;
    memcpy(copy, stored.c_str(), stored.size() + 1);
    free(s);
    s = copy;
    return 0;
}

} // namespace

bool string_write_converts(const char *s, std::string_view data)
{
    return !shown_as_stored(s) || !stored_as_shown(data);
}

int write_shown(char *&s, std::string_view data, size_t offset)
{
    std::string shown = to_shown(s);
    if (offset > shown.size() + 1)
        return 0;
    if (offset == shown.size() + 1)
        shown += '\n';
    shown.resize(offset);
    shown.append(data);
    return replace(s, shown);
}

int truncate_shown(char *&s, size_t size)
{
    std::string shown = to_shown(s);
    if (size >= shown.size())
        return 0;
    shown.resize(size);
    return replace(s, shown);
}
