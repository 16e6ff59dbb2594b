#include "snbt_numbers.h"

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <new>
#include <string>

namespace zoviru {

__extension__ using u128 = unsigned __int128;

namespace {

int digit_value(char c, int base)
{
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    return v < base ? v : -1;
}

// The digits of base at the start of s, with "_" allowed between two digits;
// their count in *length. False when an "_" stands elsewhere.
bool scan_digits(std::string_view s, int base, size_t *length)
{
    size_t i = 0;
    while (i < s.size() && (digit_value(s[i], base) >= 0 || s[i] == '_'))
        i++;
    // Underscores at the end belong to no digit pair.
    if (i > 0 && (s[0] == '_' || s[i - 1] == '_'))
        return false;
    *length = i;
    return true;
}

nbt_type integer_type(char c)
{
    switch (c) {
    case 'b': case 'B': return TAG_BYTE;
    case 's': case 'S': return TAG_SHORT;
    case 'i': case 'I': return TAG_INT;
    case 'l': case 'L': return TAG_LONG;
    default: return TAG_END;
    }
}

unsigned bits_of(nbt_type type) { return type == TAG_BYTE ? 8 : type == TAG_SHORT ? 16 : type == TAG_INT ? 32 : 64; }

// strtod and strtof in the C locale, whatever the process's locale. It is
// made once for the process; a failure to make it is not kept, so that a
// later call tries again.
locale_t c_locale()
{
    static std::atomic<locale_t> kept{locale_t(0)};
    locale_t c = kept.load();
    if (c)
        return c;
    c = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    if (!c)
        throw std::bad_alloc();
    locale_t expected = locale_t(0);
    if (!kept.compare_exchange_strong(expected, c)) {
        freelocale(c);
        c = expected;
    }
    return c;
}

const char *read_fraction(std::string_view token, bool is_float, snbt_number *out)
{
    std::string clean;
    for (char c : token)
        if (c != '_')
            clean += c;
    locale_t c = c_locale();
    char *end;
    if (is_float) {
        out->type = TAG_FLOAT;
        out->single = strtof_l(clean.c_str(), &end, c);
        if (std::isinf(out->single))
            return "number out of range of float";
    } else {
        out->type = TAG_DOUBLE;
        out->fraction = strtod_l(clean.c_str(), &end, c);
        if (std::isinf(out->fraction))
            return "number out of range of double";
    }
    return *end ? "invalid number" : nullptr;
}

// Takes the sign and the "0x" or "0b" of a base from the front of s; the
// base.
int take_sign_and_base(std::string_view &s, bool &negative)
{
    negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digit_value(s[2], 16) >= 0)
        base = 16;
    else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B') && digit_value(s[2], 2) >= 0)
        base = 2;
    if (base != 10)
        s.remove_prefix(2);
    return base;
}

// A decimal fraction: digits, ".", digits, an exponent, "f" or "d", in a
// form with a digit before or after the point. s is token without its
// sign, starting with digits digits. Whether the token is settled here,
// read into out or with its failure in error; false for an integer.
bool read_if_fraction(std::string_view token, std::string_view s, size_t digits, snbt_number *out,
                      const char *&error)
{
    size_t i = digits;
    bool point = false, exponent = false;
    error = "misplaced \"_\" in a number";
    if (i < s.size() && s[i] == '.') {
        point = true;
        size_t more;
        if (!scan_digits(s.substr(i + 1), 10, &more))
            return true;
        if (digits == 0 && more == 0) {
            error = "invalid number";
            return true;
        }
        i += 1 + more;
    }
    if (digits + point > 0 && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        exponent = true;
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            j++;
        size_t more;
        if (!scan_digits(s.substr(j), 10, &more) || more == 0) {
            error = "invalid exponent";
            return true;
        }
        i = j + more;
    }
    bool suffix = i + 1 == s.size() && (s[i] == 'f' || s[i] == 'F' || s[i] == 'd' || s[i] == 'D');
    if ((point || exponent || (suffix && digits > 0)) && (i == s.size() || suffix)) {
        std::string_view body = token.substr(0, token.size() - (suffix ? 1 : 0));
        error = read_fraction(body, suffix && (s[i] == 'f' || s[i] == 'F'), out);
        return true;
    }
    error = point || exponent || digits == 0 ? "invalid number" : nullptr;
    return error != nullptr;
}

// An integer's suffix: an optional "u" or "s" before a type letter.
const char *read_integer_suffix(std::string_view rest, bool &is_unsigned, nbt_type &type)
{
    if (rest.size() == 2 && integer_type(rest[1]) != TAG_END &&
        (rest[0] == 'u' || rest[0] == 'U' || rest[0] == 's' || rest[0] == 'S')) {
        is_unsigned = rest[0] == 'u' || rest[0] == 'U';
        type = integer_type(rest[1]);
    } else if (rest.size() == 1 && integer_type(rest[0]) != TAG_END) {
        type = integer_type(rest[0]);
    } else if (!rest.empty()) {
        return "invalid number";
    }
    return nullptr;
}

const char *read_magnitude(std::string_view digits, int base, u128 &magnitude)
{
    magnitude = 0;
    for (char c : digits) {
        if (c == '_')
            continue;
        magnitude = magnitude * unsigned(base) + unsigned(digit_value(c, base));
        if (magnitude > UINT64_MAX)
            return "number out of range of its type";
    }
    return nullptr;
}

const char *store_integer(u128 magnitude, bool negative, bool is_unsigned, nbt_type type, snbt_number *out)
{
    unsigned bits = bits_of(type);
    u128 top = u128(1) << bits;
    if (is_unsigned) {
        if (negative && magnitude != 0)
            return "negative unsigned number";
        if (magnitude >= top)
            return "number out of range of its type";
        // Unsigned values above the signed range are stored two's complement.
        out->integer = magnitude >= top / 2 ? int64_t(magnitude - top) : int64_t(magnitude);
    } else {
        if (magnitude > (negative ? top / 2 : top / 2 - 1))
            return "number out of range of its type";
        out->integer = negative ? -int64_t(magnitude - 1) - 1 : int64_t(magnitude);
        if (negative && magnitude == 0)
            out->integer = 0;
    }
    out->type = type;
    return nullptr;
}

} // namespace

const char *read_snbt_number(std::string_view token, nbt_type plain_type, snbt_number *out)
{
    std::string_view s = token;
    bool negative = false;
    int base = take_sign_and_base(s, negative);
    size_t digits;
    if (!scan_digits(s, base, &digits))
        return "misplaced \"_\" in a number";
    const char *error = nullptr;
    if (base == 10 && read_if_fraction(token, s, digits, out, error))
        return error;
    bool is_unsigned = base != 10;
    nbt_type type = plain_type;
    u128 magnitude = 0;
    if ((error = read_integer_suffix(s.substr(digits), is_unsigned, type)) ||
        (error = read_magnitude(s.substr(0, digits), base, magnitude)))
        return error;
    return store_integer(magnitude, negative, is_unsigned, type, out);
}

} // namespace zoviru
