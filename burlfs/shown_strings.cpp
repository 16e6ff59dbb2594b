/*
 * Edits a string kept as a heap C string through its shown form, converting with to_shown and
 * to_stored only when the current string or the written data differs between its stored and shown
 * forms. Each edit builds the new shown text, turns it back into stored form, checks it against
 * max_string_bytes and swaps it in with a fresh malloc copy.
 */
#include "shown_strings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modified_utf8.h"
#include "save_limits.h"

namespace {

// Text that needs no conversion either way is worked on as stored, which
// spares two copies of it.
std::string shown_text(const char *s, bool convert) { return convert ? to_shown(s) : std::string(s); }

int replace(char *&s, const std::string &shown, bool convert)
{
    std::string stored = convert ? to_stored(shown) : shown;
    // The limit applies to the stored form, and on failure s is left as it was.
    if (stored.size() > max_string_bytes)
        return -EFBIG;
    auto *copy = static_cast<char *>(malloc(stored.size() + 1));
    if (!copy)
        return -ENOMEM;
    memcpy(copy, stored.c_str(), stored.size() + 1);
    // The old string is freed only once the copy exists, so a failed allocation keeps it intact.
    free(s);
    s = copy;
    return 0;
}

} // namespace

int write_shown(char *&s, std::string_view data, size_t offset)
{
    bool convert = !shown_as_stored(s) || !stored_as_shown(data);
    std::string shown = shown_text(s, convert);
    // An offset more than one past the end writes nothing and reports success.
    if (offset > shown.size() + 1)
        return 0;
    // One past the end adds a newline first: with "ab" and offset 3, the text becomes "ab\n" and
    // data follows it.
    if (offset == shown.size() + 1)
        shown += '\n';
    // Everything after offset is dropped before data is appended: "hello" with offset 2 and data
    // "X" gives "heX".
    shown.resize(offset);
    shown.append(data);
    return replace(s, shown, convert);
}

int truncate_shown(char *&s, size_t size)
{
    bool convert = !shown_as_stored(s);
    std::string shown = shown_text(s, convert);
    // Truncating never lengthens the text; a size at or past the end leaves it unchanged.
    if (size >= shown.size())
        return 0;
    shown.resize(size);
    return replace(s, shown, convert);
}
