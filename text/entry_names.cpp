/*
 * Maps stored names of compound children to directory entry spellings and back. whole_spelling
 * converts a stored name to UTF-8 and escapes it when needs_escape says so; entry_spelling then
 * cuts a spelling that does not fit and appends the cut mark and a hash of the stored bytes;
 * compound_entry may put a type prefix in front. Going back, stored_name unescapes only spellings
 * that escape itself would produce, so names like 50% pass unchanged. A cut spelling cannot be
 * reversed: spelled_by matches it against a candidate stored name, and new_entry_name refuses it.
 */
#include "entry_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <xxhash.h>

#include "modified_utf8.h"
#include "type_names.h"

namespace {

// A cut spelling ends in these 2 bytes plus hash_digits, an 18-byte tail.
constexpr std::string_view cut_mark = "%#";
constexpr size_t hash_digits = 16;

bool upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Meant only for digits that upper_hex has already accepted.
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

bool cannot_be_file_name(std::string_view name)
{
    // Names over entry_name_max count too, so their %, / and NUL bytes are escaped before
    // entry_spelling cuts them.
    return name.empty() || name == "." || name == ".." || name == snbt_file_name ||
           name.find('/') != std::string_view::npos ||
           name.find('\0') != std::string_view::npos || name.size() > entry_name_max;
}

std::string escape(std::string_view name)
{
    // The whole-name cases come first; per-byte escaping alone would leave ".", ".." and ".snbt"
    // unchanged.
    if (name.empty())
        return "%";
    if (name == "." || name == "..")
        return name.size() == 1 ? "%2E" : "%2E%2E";
    if (name == snbt_file_name)
        return "%2E" + std::string(name.substr(1));
    std::string out;
    out.reserve(name.size() + 6);
    for (char c : name) {
        if (c == '%' || c == '/' || c == '\0') {
            char code[4];
            // Only %, / and NUL reach this line, so the code is always "%" and two digits: "a/b"
            // becomes "a%2Fb".
            snprintf(code, sizeof code, "%%%02X", unsigned(static_cast<unsigned char>(c)));
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// The name that spelling would be the escape of, if it decodes at all.
std::optional<std::string> unescape(std::string_view spelling)
{
    // A spelling without any % is never an escape, so it returns nullopt and is read literally.
    if (spelling == "%")
        return std::string();
    if (spelling.find('%') == std::string_view::npos)
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < spelling.size(); i++) {
        if (spelling[i] != '%') {
            out += spelling[i];
            continue;
        }
        // A truncated code such as "ab%2" fails, and so do lower-case digits, since escape writes
        // only %02X.
        if (i + 2 >= spelling.size() || !upper_hex(spelling[i + 1]) || !upper_hex(spelling[i + 2]))
            return std::nullopt;
        out += char(hex_value(spelling[i + 1]) * 16 + hex_value(spelling[i + 2]));
        i += 2;
    }
    return out;
}

bool needs_escape(std::string_view name);

// Whether name is exactly the escaped spelling of a name that is shown
// escaped; such a name must be escaped itself to keep the two apart.
bool reads_as_escaped(std::string_view name)
{
    auto original = unescape(name);
    // The round trip must give back the exact spelling: "%41" decodes to "A", but escape("A") is
    // "A", so "%41" is shown as it is; "%252F" decodes to "%2F", which itself needs escaping, so
    // "%252F" is shown as "%25252F".
    return original && escape(*original) == name && needs_escape(*original);
}

// Whether a shown name (UTF-8) is shown escaped. The recursion through
// reads_as_escaped ends, since unescaping shortens the name, and stays
// shallow, since longer names stop at the first test.
bool needs_escape(std::string_view name)
{
    return cannot_be_file_name(name) || is_cut_spelling(name) || reads_as_escaped(name);
}

std::string hash_text(std::string_view stored)
{
    char digits[hash_digits + 1];
    // The hash covers the stored bytes rather than the spelling; it is zero-padded to exactly 16
    // lower-case digits.
    snprintf(digits, sizeof digits, "%016llx", (unsigned long long)XXH3_64bits(stored.data(), stored.size()));
    return digits;
}

// The part of a spelling that fits in room bytes, not cutting a %XX or a
// UTF-8 character in two.
std::string_view fitting_start(std::string_view spelling, size_t room)
{
    size_t end = std::min(room, spelling.size());
    // When end falls inside a UTF-8 character, it backs up to that character's lead byte; no check
    // is needed when end is already at the end of the spelling.
    while (end > 0 && end < spelling.size() && (spelling[end] & 0xC0) == 0x80)
        end--;
    // A % in the last one or two bytes starts a code that would be split: with room 4, "ab%2F"
    // gives "ab%2", which is cut back to "ab".
    if (end >= 1 && spelling[end - 1] == '%')
        end -= 1;
    else if (end >= 2 && spelling[end - 2] == '%')
        end -= 2;
    return spelling.substr(0, end);
}

// The spelling of a stored name before any cut.
std::string whole_spelling(std::string_view stored)
{
    // Escaping is decided on the UTF-8 form, because the shown form is the one a file name has to
    // satisfy.
    std::string shown = to_shown(stored);
    if (needs_escape(shown))
        return escape(shown);
    return shown;
}

} // namespace

std::string entry_spelling(std::string_view stored, size_t room)
{
    std::string spelling = whole_spelling(stored);
    if (spelling.size() <= room)
        return spelling;
    size_t tail = cut_mark.size() + hash_digits;
    // With room 255 and a 300-byte spelling, at most 237 bytes are kept, followed by the 18-byte
    // tail.
    std::string cut(fitting_start(spelling, room > tail ? room - tail : 0));
    return cut.append(cut_mark).append(hash_text(stored));
}

std::string compound_entry(std::string_view stored, int type, bool type_prefix)
{
    // Without a requested prefix, the bare spelling is used unless split_type_prefix would take it
    // for a prefixed name.
    if (!type_prefix) {
        std::string entry = entry_spelling(stored, entry_name_max);
        if (!split_type_prefix(entry))
            return entry;
    }
    std::string_view name = type_name(type);
    if (name.empty())
        return {};
    std::string entry(name);
    entry += ':';
    // The prefix and its colon take room from the spelling, so a k-byte type name leaves 254 - k
    // bytes for it.
    return entry.append(entry_spelling(stored, entry_name_max - entry.size()));
}

bool is_cut_spelling(std::string_view spelling)
{
    size_t tail = cut_mark.size() + hash_digits;
    // For example, "abc%#" followed by 16 lower-case hex digits counts as cut, while a capital hex
    // digit or a missing mark does not.
    if (spelling.size() < tail || spelling.substr(spelling.size() - tail, cut_mark.size()) != cut_mark)
        return false;
    for (char c : spelling.substr(spelling.size() - hash_digits))
        if (!lower_hex(c))
            return false;
    return true;
}

bool spelled_by(std::string_view cut_spelling, const char *stored)
{
    size_t tail = cut_mark.size() + hash_digits;
    // Callers pass only spellings that is_cut_spelling accepts; the size - tail arithmetic relies
    // on that.
    std::string_view start = cut_spelling.substr(0, cut_spelling.size() - tail);
    if (cut_spelling.substr(cut_spelling.size() - hash_digits) != hash_text(stored))
        return false;
    std::string spelling = whole_spelling(stored);
    // The hash alone is not enough: the name's own whole spelling must also be longer than the
    // kept start and begin with it.
    return spelling.size() > start.size() && std::string_view(spelling).substr(0, start.size()) == start;
}

std::string stored_name(std::string_view spelling)
{
    // *unescape is used only after reads_as_escaped has confirmed that it decodes; a spelling
    // longer than any entry is taken literally.
    if (spelling.size() <= entry_name_max && reads_as_escaped(spelling))
        return to_stored(*unescape(spelling));
    return to_stored(spelling);
}

int new_entry_name(std::string_view spelling, std::string &out)
{
    // No stored name can be recovered from a hash, so a cut spelling only ever finds a child that
    // already exists.
    if (is_cut_spelling(spelling))
        return -ENAMETOOLONG;
    out = stored_name(spelling);
    return 0;
}
