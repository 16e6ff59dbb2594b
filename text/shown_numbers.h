// The text a number shows: what a value file of the mount holds (the number
// and a newline) and what burlfind prints and matches (the same without it).
// Integers in decimal, floats and doubles in the shortest text that reads
// back exactly (text_forms.h), whatever the locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Room for the longest text: the shortest exact form of a double is at most
// 24 characters ("-2.2250738585072014e-308"), an int64 at most 20.
struct number_text {
    char text[32];
    size_t length; // the newline included
    std::string_view view() const { return {text, length}; }
    std::string_view number() const { return {text, length - 1}; }
};

bool shown_integer(int64_t v, number_text &out);
bool shown_real(float v, number_text &out);
bool shown_real(double v, number_text &out);
