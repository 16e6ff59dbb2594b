// Characters by their Unicode names, for escapes that name a character.
#pragma once

#include <string_view>

namespace text_forms {

// The code point of the character with that name (upper case, as the Unicode
// database spells it: "LATIN SMALL LETTER E WITH ACUTE"), or -1 when the name
// is not one of those known: the ASCII and Latin-1 characters and the control
// characters NULL, ALERT, BACKSPACE, CHARACTER TABULATION, LINE FEED, LINE
// TABULATION, FORM FEED, CARRIAGE RETURN, ESCAPE and DELETE.
long character_named(std::string_view name);

} // namespace text_forms
