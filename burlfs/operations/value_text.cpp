#include "operations/value_text.h"

#include <strings.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

#include "type_names.h"

namespace {

// conv (strtol or strtoul, base 0) over a NUL-terminated copy of text; stop
// is the number of characters it consumed. errno is left as it was.
template <class T, class Convert> void convert(std::string_view text, T &out, size_t &stop, Convert conv)
{
    std::string copy(text);
    char *end = nullptr;
    int saved = errno;
    out = conv(copy.c_str(), &end, 0);
    errno = saved;
    stop = size_t(end - copy.c_str());
}

// strtoll or strtoull with base 0 into T, as parse_written_number describes;
// false when the number is outside T's range. end is set as strtoll sets it.
template <class T> bool parse_integer(const char *text, char *&end, T &value)
{
    using unsigned_type = std::make_unsigned_t<T>;
    const char *p = text;
    while (posix_space(*p))
        p++;
    errno = 0;
    if (*p == '-') {
        long long v = strtoll(text, &end, 0);
        if (errno == ERANGE || v < std::numeric_limits<T>::min())
            return false;
        value = T(v);
    } else { // strtoull would take "-1" as the largest value: only unsigned texts come here
        unsigned long long v = strtoull(text, &end, 0);
        if (errno == ERANGE || v > std::numeric_limits<unsigned_type>::max())
            return false;
        value = T(unsigned_type(v));
    }
    return true;
}

// Whether strtof or strtod kept the value that text spells up to end: true
// unless a finite text overflowed to an infinity or a text with a nonzero
// digit underflowed to zero. "inf" and "nan" stand for themselves, and a
// value that rounds to a subnormal or to the least one keeps a value.
template <class F> bool float_fits(const char *text, const char *end, F value)
{
    if (value != 0 && !std::isinf(value))
        return true;
    const char *p = text;
    while (posix_space(*p))
        p++;
    if (*p == '+' || *p == '-')
        p++;
    if (std::isinf(value))
        return strncasecmp(p, "inf", 3) == 0;
    bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (hex)
        p += 2;
    // The digits before the exponent decide whether the text names zero.
    for (; p < end && *p != (hex ? 'p' : 'e') && *p != (hex ? 'P' : 'E'); p++)
        if (*p != '0' && *p != '.')
            return false;
    return true;
}

} // namespace

bool posix_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool format_scalar(const nbt_node *node, number_text &out)
{
    const auto &p = node->payload;
    switch (node->type) {
    case TAG_BYTE: return shown_integer(p.tag_byte, out);
    case TAG_SHORT: return shown_integer(p.tag_short, out);
    case TAG_INT: return shown_integer(p.tag_int, out);
    case TAG_LONG: return shown_integer(p.tag_long, out);
    case TAG_FLOAT: return shown_real(p.tag_float, out);
    case TAG_DOUBLE: return shown_real(p.tag_double, out);
    default: return false;
    }
}

bool format_element(const nbt_node *array, int32_t index, number_text &out)
{
    if (array->type == TAG_INT_ARRAY) {
        const auto &a = array->payload.tag_int_array;
        return index >= 0 && index < a.length && shown_integer(a.data[index], out);
    }
    if (array->type == TAG_LONG_ARRAY) {
        const auto &a = array->payload.tag_long_array;
        return index >= 0 && index < a.length && shown_integer(a.data[index], out);
    }
    return false;
}

std::string_view element_type_text(const nbt_node *list)
{
    const nbt_node *record = list->payload.tag_list->data;
    std::string_view name = type_name(record->type);
    return name.empty() ? "invalid" : name;
}

bool parse_whole_number(std::string_view text, long &out)
{
    size_t stop = 0;
    convert(text, out, stop, strtol);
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
    bool fits = true;
    if constexpr (std::is_same_v<T, float>) {
        value = strtof(text.c_str(), &end);
        fits = float_fits(text.c_str(), end, value);
    } else if constexpr (std::is_same_v<T, double>) {
        value = strtod(text.c_str(), &end);
        fits = float_fits(text.c_str(), end, value);
    } else
        fits = parse_integer(text.c_str(), end, value);
    errno = saved;
    if (end == text.c_str())
        return -EINVAL;
    int taken = int(size);
    if (*end != '\0') {
        if (!posix_space(*end))
            return -EINVAL;
        taken = int(end - text.c_str()) + 1;
    }
    return fits ? taken : -ERANGE;
}

template int parse_written_number(const char *, size_t, off_t, int8_t &);
template int parse_written_number(const char *, size_t, off_t, int16_t &);
template int parse_written_number(const char *, size_t, off_t, int32_t &);
template int parse_written_number(const char *, size_t, off_t, int64_t &);
template int parse_written_number(const char *, size_t, off_t, float &);
template int parse_written_number(const char *, size_t, off_t, double &);
