/*
 * Edits a string node through the text it shows, converting stored to shown and back only when
 * either side needs it; replace then checks the stored size and sets the node.
 */
#include "operations/shown_strings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modified_utf8.h"
#include "saving/save_limits.h"

namespace {

// Text that needs no conversion either way is worked on as stored, which
// spares two copies of it.
std::string shown_text(const char *s, bool convert) { return convert ? to_shown(s) : std::string(s); }

int replace(nbt_node *s, const std::string &shown, bool convert)
{
    std::string stored = convert ? to_stored(shown) : shown;
    if (stored.size() > max_string_bytes)
        return -EFBIG;
    return nbt_set_string(s, stored.data(), stored.size()) == STATUS_OK ? 0 : -ENOMEM;
}

} // namespace

int write_shown(nbt_node *s, std::string_view data, size_t offset)
{
    const char *text = s->payload.tag_string;
    bool convert = !shown_as_stored(text) || !stored_as_shown(data);
    std::string shown = shown_text(text, convert);
    if (offset > shown.size() + 1)
        return 0;
    if (offset == shown.size() + 1)
        shown += '\n';
    // Resizing to offset drops all that follows it, so each write ends the text: shown "ab",
    // offset 3, data "cd" gives "ab\ncd".
    shown.resize(offset);
    shown.append(data);
    return replace(s, shown, convert);
}

int truncate_shown(nbt_node *s, size_t size)
{
    const char *text = s->payload.tag_string;
    bool convert = !shown_as_stored(text);
    std::string shown = shown_text(text, convert);
    // The newline that reading adds is not counted, so a size at or past the text's length changes
    // nothing.
    if (size >= shown.size())
        return 0;
    shown.resize(size);
    return replace(s, shown, convert);
}
