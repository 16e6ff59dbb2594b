// The names of compound children as directory entries, as burlfs lists
// them and burlfind prints them. A stored name is
// shown as UTF-8 (modified_utf8.h) and, when that cannot be a file name
// (empty, "." or "..", holding "/" or NUL, or too long), in an escaped
// spelling that lookups turn back:
//
// - each "%", "/" and NUL byte becomes "%" and two upper-case hexadecimal
//   digits (%25, %2F, %00); "." and ".." become %2E and %2E%2E, ".snbt"
//   (snbt_file_name) %2Esnbt; the empty name becomes a lone "%";
// - a name that is itself such a spelling of a name that needs one (%2F,
//   %, %252F) is escaped in turn, so no two names share an entry; any other
//   name, such as 50% or %41, is shown as it is;
// - a spelling longer than the room left in the entry (255 bytes, less a
//   type prefix) is cut and ends in "%#" and 16 lower-case hexadecimal
//   digits of a hash of the whole stored name. Such a spelling finds its
//   child but cannot name a new one. Names ending so are escaped as well.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

constexpr size_t entry_name_max = 255;

// The name of the hidden file of every list and compound directory that
// holds its subtree as SNBT text; a compound child of that name is shown
// escaped, as %2Esnbt.
constexpr std::string_view snbt_file_name = ".snbt";

// The spelling of a stored name in at most room bytes.
std::string entry_spelling(std::string_view stored, size_t room);
inline std::string entry_spelling(const char *stored, size_t room)
{
    return entry_spelling(std::string_view(stored), room);
}

// The entry that lists a compound child of the given type and stored name:
// its spelling, after "type:" when type_prefix asks for it or the spelling
// alone would read as a prefixed name (type_names.h). Empty for a child of no
// known type that needs the prefix, which is not listed.
std::string compound_entry(std::string_view stored, int type, bool type_prefix);

// Whether spelling is a cut one, which only the stored name it was made
// from matches (spelled_by).
bool is_cut_spelling(std::string_view spelling);
bool spelled_by(std::string_view cut_spelling, const char *stored);

// The stored name that a spelling which is not cut stands for.
std::string stored_name(std::string_view spelling);

// The stored name of a new entry spelled spelling into out; 0, or
// -ENAMETOOLONG for a cut spelling, which only names a child that exists.
int new_entry_name(std::string_view spelling, std::string &out);
