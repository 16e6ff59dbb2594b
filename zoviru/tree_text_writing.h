// The layout shared by the SNBT and JSON writers: compounds, lists and arrays
// nested with an indent or on one line. A dialect writes what differs: keys,
// strings, numbers and the prefix of arrays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zoviru.h"

namespace zoviru {

struct text_dialect {
    void (*key)(std::string &out, std::string_view name);
    void (*string)(std::string &out, std::string_view stored);
    // A byte, short, int, long, float or double node.
    void (*number)(std::string &out, const nbt_node *node);
    // One element of an array of the given type.
    void (*element)(std::string &out, nbt_type array, int64_t value);
    // Written after "[" of an array ("B;" or nothing).
    const char *(*array_prefix)(nbt_type array);
};

// Largest indent accepted; a larger one is the caller's error.
constexpr int max_indent = 16;

// The tree as text in a new malloc'ed NUL-terminated string (release with
// free), indent spaces per level or all on one line for 0. NULL on failure
// with the status in errno: STATUS_CORRUPT for a NULL tree, an indent out of
// 0..max_indent, a node of no known type, a string without its value or
// nesting deeper than NBT_MAX_DEPTH; STATUS_NO_MEMORY.
char *write_tree_text(const nbt_node *tree, int indent, const text_dialect &dialect) noexcept;

// What a dialect writes for the values that have no number text.
struct nonfinite_names {
    const char *nan;
    const char *infinity;
    const char *minus_infinity;
};

// The shortest text that reads back to exactly v, with a "." or an exponent
// so that it does not read as an integer ("1.0", "1.5e-07", "-0.0"); NaN and
// the infinities by their names.
void append_fraction(std::string &out, double v, const nonfinite_names &names);
void append_fraction(std::string &out, float v, const nonfinite_names &names);

// v in decimal.
void append_integer(std::string &out, int64_t v);

// Whether a list of compounds is written with the elements of its wrapping
// compounds (those holding only the key "") in their place: when reading that
// text wraps them again, giving the same list.
bool written_unwrapped(const nbt_node *list);

// The value a wrapping compound holds: its only child, named "".
const nbt_node *wrapped_value(const nbt_node *element);

} // namespace zoviru
