/*
 * Writes a number and a newline into a number_text: integers by snprintf, floats and doubles by
 * text_forms::exact; length is set only when the text fits.
 */
#include "shown_numbers.h"

#include <cstdio>

#include "text_forms.h"

namespace {

template <class F> bool print_exact(number_text &out, F v)
{
    // The last byte is kept out of the range, so the newline always has room after the number.
    char *end = text_forms::exact(out.text, out.text + sizeof out.text - 1, v);
    if (!end)
        return false;
    *end = '\n';
    out.length = size_t(end - out.text) + 1;
    return true;
}

} // namespace

bool shown_integer(int64_t v, number_text &out)
{
    int n = snprintf(out.text, sizeof out.text, "%lld\n", (long long)v);
    if (n < 0 || size_t(n) >= sizeof out.text)
        return false;
    out.length = size_t(n);
    return true;
}

bool shown_real(float v, number_text &out) { return print_exact(out, v); }

bool shown_real(double v, number_text &out) { return print_exact(out, v); }
