// The conversions between stored and shown text and names, case by case and
// over random bytes: every stored form comes back exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "entry_names.h"
#include "modified_utf8.h"
#include "tree_builder.h"

namespace {

// Every comparison below goes through this helper, so both sides are turned to text by the same
// tb::to_hex call; passing data and size keeps embedded NUL bytes and the bytes after them.
std::string hex(const std::string &s) { return tb::to_hex(s.data(), s.size()); }

// One row: to_shown must turn stored into exactly shown, and to_stored must turn shown back into
// exactly stored.
struct text_case {
    const char *name;
    std::string stored, shown;
};

// gtest finds this overload by argument-dependent lookup, so a failing case is printed by its name
// rather than as a dump of its strings.
void PrintTo(const text_case &c, std::ostream *os) { *os << c.name; }

// Rows whose stored and shown forms are equal are passed through unchanged: unpaired or misordered
// halves, cut sequences and bytes that are no UTF-8. A stored four-byte form or a stored 0xFF
// gains a leading 0xFF when shown, which keeps it apart from what a shown pair reads back as. The
// nul row builds its shown string with an explicit length, since a literal would end at the NUL.
const text_case text_cases[] = {
    {"ascii", "abc", "abc"},
    {"nul", "a\xC0\x80", std::string("a\0", 2)},
    {"surrogate_pair", "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
    {"last_character", "\xED\xAF\xBF\xED\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"first_supplementary", "\xED\xA0\x80\xED\xB0\x80", "\xF0\x90\x80\x80"},
    {"three_bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
    {"lone_high_surrogate", "\xED\xA0\xBD" "x", "\xED\xA0\xBD" "x"},
    {"low_before_high", "\xED\xB8\x80\xED\xA0\xBD", "\xED\xB8\x80\xED\xA0\xBD"},
    {"four_byte_form", "\xF0\x9F\x98\x80", "\xFF\xF0\x9F\x98\x80"},
    {"ff", "\xFF", "\xFF\xFF"},
    {"ff_before_pair", "\xFF\xED\xA0\xBD\xED\xB8\x80", "\xFF\xFF\xF0\x9F\x98\x80"},
    {"cut_four_byte_form", "\xF0\x9F\x98", "\xF0\x9F\x98"},
    {"c0_alone", "\xC0" "A", "\xC0" "A"},
    {"not_utf8", "\x80\xFE\xC3\x28", "\x80\xFE\xC3\x28"},
};

// The fixture adds nothing; it exists only so that the table rows can be fed in as parameters.
class ShownText : public testing::TestWithParam<text_case> {};

TEST_P(ShownText, BothWays)
{
    const auto &c = GetParam();
    // Each direction is checked on its own, so a failure tells which of the two conversions broke.
    EXPECT_EQ(hex(to_shown(c.stored)), hex(c.shown));
    EXPECT_EQ(hex(to_stored(c.shown)), hex(c.stored));
}

// The name generator turns each row's name into the test's name, so names must be unique and may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Text, ShownText, testing::ValuesIn(text_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Text as a user types it: to_stored splits the four-byte form into the two three-byte halves and
// writes a NUL as C0 80.
TEST(ShownText, WrittenTextIsStoredForTheGame)
{
    EXPECT_EQ(hex(to_stored("Hi \xF0\x9F\x98\x80")), hex("Hi \xED\xA0\xBD\xED\xB8\x80"));
    EXPECT_EQ(hex(to_stored(std::string("\0", 1))), hex("\xC0\x80"));
    // A lone FF, and FF before something else, stay FF.
    EXPECT_EQ(hex(to_stored("\xFF" "a\xFF")), hex("\xFF" "a\xFF"));
}

TEST(ShownText, RandomStoredBytesComeBack)
{
    // A fixed seed makes every run draw the same strings, so a failing string comes back on the
    // next run.
    std::mt19937 rng(16);
    // Drawing only from these bytes makes pairs, C0 80 sequences, four-byte forms and 0xFF
    // escapes, whole or cut, far more frequent than uniformly random bytes would.
    const unsigned char interesting[] = {0xC0, 0x80, 0xED, 0xA0, 0xB8, 0xBD, 0xF0, 0x9F, 0x98, 0xF4, 0x8F, 0xFF, 'a'};
    for (int round = 0; round < 20000; round++) {
        std::string stored;
        // The length is 0 to 11, so the empty string is among the rounds.
        for (size_t n = rng() % 12; n > 0; n--)
            stored += char(interesting[rng() % sizeof interesting]);
        // Only stored to shown to stored must hold: shown FF a FF reads as stored FF a FF, which
        // is shown again as FF FF a FF FF. ASSERT ends the test at the first failure instead of
        // reporting thousands.
        ASSERT_EQ(hex(to_stored(to_shown(stored))), hex(stored));
    }
}

// One row: entry_spelling must give spelling for stored, and stored_name must give stored back.
struct name_case {
    const char *name;
    std::string stored, spelling;
};

void PrintTo(const name_case &c, std::ostream *os) { *os << c.name; }

// Escapes appear only where a plain spelling would clash: with the empty name, with . or .., with
// a slash, with the hidden .snbt file, or with an escape or a cut tail. Otherwise a percent sign
// stays plain, as 50%, %41, %2f and %2E. show.
const name_case name_cases[] = {
    {"plain", "stone", "stone"},
    {"colon", "minecraft:stone", "minecraft:stone"},
    {"slash", "a/b", "a%2Fb"},
    {"empty", "", "%"},
    {"dot", ".", "%2E"},
    {"dot_dot", "..", "%2E%2E"},
    {"three_dots", "...", "..."},
    {"nul", "a\xC0\x80", "a%00"},
    {"percent_alone", "%", "%25"},
    {"percent_at_end", "50%", "50%"},
    {"unneeded_escape", "%41", "%41"},
    {"lowercase_escape", "%2f", "%2f"},
    {"looks_escaped", "%2F", "%252F"},
    {"looks_escaped_twice", "%252F", "%25252F"},
    {"looks_like_dot", "%2E", "%252E"},
    {"escape_of_a_plain_dot_name", "%2E.", "%2E."},
    // The directory's SNBT text has the name.
    {"snbt_text_name", ".snbt", "%2Esnbt"},
    {"looks_like_snbt_text_name", "%2Esnbt", "%252Esnbt"},
    {"longer_than_snbt_text_name", ".snbt.swp", ".snbt.swp"},
    {"looks_cut", "x%#0123456789abcdef", "x%25#0123456789abcdef"},
    {"cut_with_capitals_is_plain", "x%#0123456789ABCDEF", "x%#0123456789ABCDEF"},
    {"supplementary", "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
    {"longest_plain", std::string(255, 'z'), std::string(255, 'z')},
};

class EntryNames : public testing::TestWithParam<name_case> {};

TEST_P(EntryNames, SpelledAndReadBack)
{
    const auto &c = GetParam();
    // entry_name_max is the full room; the long-name test below passes a smaller room.
    EXPECT_EQ(entry_spelling(c.stored.c_str(), entry_name_max), c.spelling);
    // None of these rows yields a cut spelling; looks_cut escapes its percent sign, so its tail no
    // longer reads as a cut one.
    EXPECT_FALSE(is_cut_spelling(c.spelling));
    EXPECT_EQ(hex(stored_name(c.spelling)), hex(c.stored));
}

INSTANTIATE_TEST_SUITE_P(Names, EntryNames, testing::ValuesIn(name_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EntryNames, LongNamesAreCutAndFoundByTheirWholeName)
{
    // other differs from long_name only in its last character, which the kept prefix of 237
    // characters cannot show.
    std::string long_name(300, 'z'), other = std::string(299, 'z') + "y";
    std::string spelling = entry_spelling(long_name.c_str(), entry_name_max);
    EXPECT_EQ(spelling.size(), 255u);
    // 237 kept characters plus an 18-character tail make the 255 characters, and only the tail
    // keeps the two 300-character names apart.
    EXPECT_EQ(spelling.substr(0, 237), std::string(237, 'z'));
    EXPECT_TRUE(is_cut_spelling(spelling));
    // A cut spelling cannot be read back by stored_name, so a lookup has to compare it against a
    // whole stored name.
    EXPECT_TRUE(spelled_by(spelling, long_name.c_str()));
    EXPECT_FALSE(spelled_by(spelling, other.c_str()));
    EXPECT_NE(entry_spelling(other.c_str(), entry_name_max), spelling);
    // Less room, as after a type prefix.
    EXPECT_EQ(entry_spelling(long_name.c_str(), 200).size(), 200u);
    EXPECT_TRUE(spelled_by(entry_spelling(long_name.c_str(), 200), long_name.c_str()));
    // A plain name longer than the room is cut too.
    EXPECT_TRUE(is_cut_spelling(entry_spelling(std::string(250, 'z').c_str(), 240)));
    // The cut never splits an escape or a character.
    std::string slashes(200, '/');
    std::string cut = entry_spelling(slashes.c_str(), entry_name_max);
    // Each slash is spelled as the three characters %2F, so a cut that splits no escape leaves a
    // multiple of 3 before the 18-character tail.
    EXPECT_EQ(cut.substr(0, cut.size() - 18).size() % 3, 0u) << cut;
    std::string emojis;
    for (int i = 0; i < 100; i++)
        emojis += "\xED\xA0\xBD\xED\xB8\x80";
    cut = entry_spelling(emojis.c_str(), entry_name_max);
    // Each stored pair is spelled as four bytes, as in the surrogate_pair row, so whole characters
    // leave a multiple of 4 before the tail.
    EXPECT_EQ(cut.substr(0, cut.size() - 18).size() % 4, 0u);
}

TEST(EntryNames, NoTwoNamesShareASpelling)
{
    // Names built from the characters that matter, all spelled apart and
    // each read back.
    const char *parts[] = {"%", "2", "F", "5", "E", ".", "/", "\xC0\x80", "#", "a"};
    // names collects every name built so far, starting with the empty name, and level holds just
    // those of the current length.
    std::vector<std::string> names = {""}, level = {""};
    // Ten parts and lengths up to 4 make at most 1 + 10 + 100 + 1000 + 10000 = 11111 names.
    for (int length = 1; length <= 4; length++) {
        std::vector<std::string> next;
        for (const auto &n : level)
            for (const char *p : parts)
                next.push_back(n + p);
        names.insert(names.end(), next.begin(), next.end());
        level = std::move(next);
    }
    std::sort(names.begin(), names.end());
    // Sorting and dropping repeats keeps one name from being reported as a clash with itself.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::map<std::string, std::string> seen;
    for (const auto &n : names) {
        std::string spelling = entry_spelling(n.c_str(), entry_name_max);
        // emplace fails when the spelling is already taken, and it->second is then the earlier
        // name that holds it.
        auto [it, fresh] = seen.emplace(spelling, n);
        EXPECT_TRUE(fresh) << hex(n) << " and " << hex(it->second) << " are both " << spelling;
        EXPECT_EQ(hex(stored_name(spelling)), hex(n)) << spelling;
        // A spelling must be usable as a single directory entry: no slash, not . or .., and not
        // empty.
        EXPECT_EQ(spelling.find('/'), std::string::npos);
        EXPECT_NE(spelling, ".");
        EXPECT_NE(spelling, "..");
        EXPECT_FALSE(spelling.empty());
    }
    // The lower bound checks that the generation loop really produced names, so the test cannot
    // pass on an empty set.
    EXPECT_GT(seen.size(), 5000u);
}

} // namespace
