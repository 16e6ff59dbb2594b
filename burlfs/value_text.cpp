/*
 * Turns NBT scalar payloads and int or long array elements into newline-ended decimal text held in
 * a fixed number_text buffer, and parses text back into numbers. Formatting returns false instead
 * of leaving truncated text. Each parser restores errno after its strtol-family call, so an
 * overflow's ERANGE never reaches callers, and success is judged only by how many characters were
 * consumed.
 */
#include "value_text.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "type_names.h"

namespace {

// A result equal to or above the buffer size means the text and its NUL did not fit.
template <class... A> bool print(number_text &out, const char *format, A... a)
{
    int n = snprintf(out.text, sizeof out.text, format, a...);
    if (n < 0 || size_t(n) >= sizeof out.text)
        return false;
    out.length = size_t(n);
    return true;
}

// conv (strtol or strtoul, base 0) over a NUL-terminated copy of text; stop
// is the number of characters it consumed. errno is left as it was.
template <class T, class Convert> void convert(std::string_view text, T &out, size_t &stop, Convert conv)
{
    // A string_view need not end in NUL, hence the copy; with base 0, "0x1F" reads as hex and stop
    // becomes 4.
    std::string copy(text);
    char *end = nullptr;
    int saved = errno;
    out = conv(copy.c_str(), &end, 0);
    errno = saved;
    stop = size_t(end - copy.c_str());
}

bool posix_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

bool format_scalar(const nbt_node *node, number_text &out)
{
    const auto &p = node->payload;
    switch (node->type) {
    case TAG_BYTE: return print(out, "%hhd\n", p.tag_byte);
    case TAG_SHORT: return print(out, "%d\n", int(p.tag_short));
    case TAG_INT: return print(out, "%d\n", int(p.tag_int));
    case TAG_LONG: return print(out, "%lld\n", (long long)p.tag_long);
    // %f gives six decimals: 1.5 prints as "1.500000\n", nine bytes.
    case TAG_FLOAT: return print(out, "%f\n", double(p.tag_float));
    case TAG_DOUBLE: return print(out, "%f\n", p.tag_double);
    default: return false;
    }
}

bool format_element(const nbt_node *array, int32_t index, number_text &out)
{
    if (array->type == TAG_INT_ARRAY) {
        const auto &a = array->payload.tag_int_array;
        // The bounds test short-circuits, so an index outside 0..length-1 never reads data.
        return index >= 0 && index < a.length && print(out, "%d\n", int(a.data[index]));
    }
    if (array->type == TAG_LONG_ARRAY) {
        const auto &a = array->payload.tag_long_array;
        return index >= 0 && index < a.length && print(out, "%lld\n", (long long)a.data[index]);
    }
    return false;
}

std::string_view element_type_text(const fs_node *list_type)
{
    const nbt_node *record = list_type->node->payload.tag_list->data;
    std::string_view name = type_name(record->type);
    // A type with no name shows as "invalid".
    return name.empty() ? "invalid" : name;
}

bool parse_whole_number(std::string_view text, long &out)
{
    size_t stop = 0;
    convert(text, out, stop, strtol);
    // Empty text consumes zero characters, which would otherwise match its zero size.
    return !text.empty() && stop == text.size();
}

bool parse_whole_unsigned(std::string_view text, unsigned long &out)
{
    return parse_leading_unsigned(text, out) == text.size();
}

size_t parse_leading_unsigned(std::string_view text, unsigned long &out)
{
    size_t stop = 0;
    convert(text, out, stop, strtoul);
    return stop;
}

template <class T> int parse_written_number(const char *data, size_t size, off_t offset, T &value)
{
    if (offset != 0)
        return -EINVAL;
    std::string text(data, size);
    char *end = nullptr;
    int saved = errno;
    if constexpr (std::is_same_v<T, float>)
        value = strtof(text.c_str(), &end);
    else if constexpr (std::is_same_v<T, double>)
        value = strtod(text.c_str(), &end);
    else
        value = T(strtoll(text.c_str(), &end, 0)); // held at the 64-bit limits; cut to the width
    errno = saved;
    // Text with no number, such as "x", consumes nothing.
    if (end == text.c_str())
        return -EINVAL;
    if (*end == '\0')
        return int(size);
    if (!posix_space(*end))
        return -EINVAL;
    // One whitespace character after the number is counted too: "42\n" of size 3 returns 3, while
    // "42\n9" also returns 3, leaving the last byte unconsumed.
    return int(end - text.c_str()) + 1;
}

template int parse_written_number(const char *, size_t, off_t, int8_t &);
template int parse_written_number(const char *, size_t, off_t, int16_t &);
template int parse_written_number(const char *, size_t, off_t, int32_t &);
template int parse_written_number(const char *, size_t, off_t, int64_t &);
template int parse_written_number(const char *, size_t, off_t, float &);
template int parse_written_number(const char *, size_t, off_t, double &);
