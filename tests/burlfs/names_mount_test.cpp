// Every name a compound child can have is listed as an entry that opens that
// child and no other: names that cannot be file names are escaped, names that
// look escaped are escaped in turn, and every other name is shown as it is.
#include <algorithm>

#include "mount_test_support.h"
#include "shell_cases.h"
#include "tree_builder.h"

namespace {

// 300 characters is more than the 255 that cut_name_fits allows a listed name. It is therefore
// listed cut: 237 x's, then %#, then 16 hex digits, 237+2+16=255.
const std::string long_name(300, 'x');
const std::string emoji_stored = "\xED\xA0\xBD\xED\xB8\x80"; // U+1F600 in Modified UTF-8
// The listing shows this form, and opening it reaches the child stored as emoji_stored.
const std::string emoji = "\xF0\x9F\x98\x80";                // and in UTF-8

nbt_node *names_tree()
{
    // The cases' expected listings follow this child order, because ls -U does not sort. Fourteen
    // children give fourteen lines in every_listed_name_opens.
    return tb::compound("", {tb::compound("c", {
        tb::str("a/b", "slash"),
        tb::i32("", 1),
        tb::i32(".", 2),
        tb::i32("..", 3),
        tb::str("%2F", "looks escaped"),
        tb::str("%", "percent"),
        tb::str("50%", "fifty"),
        tb::str("%41", "no escape"),
        tb::str("n\xC0\x80ul", "nul"),
        tb::str("%2525", "twice"),
        tb::i32(long_name.c_str(), 4),
        tb::str("a%#0123456789abcdef", "looks cut"),
        tb::str(emoji_stored.c_str(), "smile"),
        tb::str("minecraft:stone", "colon"),
    })});
}

// The cut spelling of the long name, with its hash replaced, as sed shows it.
const char *mark_cut = " | sed -E 's/^((int32:)?x+)%#[0-9a-f]{16}$/\\1%#HASH/'";

// Builds the x runs of the cut name, for example xs(237).
std::string xs(size_t n) { return std::string(n, 'x'); }

class NamesTools : public mt::SharedMountWith<mt::tool_case> {
protected:
    static void SetUpTestSuite()
    {
        // The tree is serialized by nbt_file (gzip by default) before tree_ptr frees it at the end
        // of this scope.
        tb::tree_ptr tree(names_tree());
        mount_shared(mt::nbt_file(tree.get()), {"-r"});
    }
};

// Cases with status 1 check that spellings the listing does not show open nothing: lowercase %2f,
// A for %41, and a cut name with the wrong hash. every_listed_name_opens reads back each listed
// name in order, so each child must open its own value. cut_name_with_other_hash uses 237 x's, so
// it has the exact shape of the real cut name.
const mt::tool_case names_cases[] = {
    {"listed_escaped", {"sh", "-c", std::string("ls -U @/c") + mark_cut},
     "a%2Fb\n%\n%2E\n%2E%2E\n%252F\n%25\n50%\n%41\nn%00ul\n%252525\n" + xs(237) + "%#HASH\n"
     "a%25#0123456789abcdef\n" + emoji + "\nminecraft:stone\n"},
    {"every_listed_name_opens",
     {"sh", "-c", "cd @/c && ls -U | while IFS= read -r n; do cat -- \"$n\"; done"},
     "slash\n1\n2\n3\nlooks escaped\npercent\nfifty\nno escape\nnul\ntwice\n4\nlooks cut\nsmile\ncolon\n"},
    {"listing_the_root_works", {"ls", "-U", "@"}, "c\n"},
    {"cut_name_fits", {"sh", "-c", "ls @/c | awk '{ print length($0) }' | sort -n | tail -1"}, "255\n"},
    {"slash_by_escape", {"cat", "@/c/a%2Fb"}, "slash\n"},
    {"empty_name", {"cat", "@/c/%"}, "1\n"},
    {"empty_name_prefixed", {"cat", "@/c/int32:%"}, "1\n"},
    {"dot", {"cat", "@/c/%2E"}, "2\n"},
    {"escaped_looking_name", {"cat", "@/c/%252F"}, "looks escaped\n"},
    {"lowercase_escape_is_a_name", {"cat", "@/c/%2f"}, "", 1},
    {"percent_alone_escaped", {"cat", "@/c/%25"}, "percent\n"},
    {"plain_percent", {"cat", "@/c/50%"}, "fifty\n"},
    {"unneeded_escape_is_a_name", {"cat", "@/c/%41"}, "no escape\n"},
    {"unneeded_escape_not_decoded", {"cat", "@/c/A"}, "", 1},
    {"nul", {"cat", "@/c/n%00ul"}, "nul\n"},
    {"escape_of_an_escape", {"cat", "@/c/%252525"}, "twice\n"},
    {"name_like_a_cut_one", {"cat", "@/c/a%25#0123456789abcdef"}, "looks cut\n"},
    {"cut_name_with_other_hash", {"cat", "@/c/" + xs(237) + "%#0000000000000000"}, "", 1},
    {"supplementary_character", {"cat", "@/c/" + emoji}, "smile\n"},
    {"supplementary_character_prefixed", {"cat", "@/c/string:" + emoji}, "smile\n"},
};

TEST_P(NamesTools, Output) { mt::expect_tool(GetParam(), fs->root()); }

// The lambda names each test after its case, so case names must be unique and valid test-name
// characters.
INSTANTIATE_TEST_SUITE_P(Mount, NamesTools, testing::ValuesIn(names_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// With type prefixes the prefix takes room from the name.
class PrefixedNamesTools : public mt::SharedMountWith<mt::tool_case> {
protected:
    static void SetUpTestSuite()
    {
        tb::tree_ptr tree(names_tree());
        mount_shared(mt::nbt_file(tree.get()), {"-r", "-o", "typeprefix"});
    }
};

// The int32: prefix takes 6 characters from the cut name: 6+231+2+16=255. every_listed_name_opens
// still enters @/c without its compound: prefix and reaches all fourteen children.
const mt::tool_case prefixed_names_cases[] = {
    {"listed_escaped", {"sh", "-c", std::string("ls -U @/compound:c") + mark_cut},
     "string:a%2Fb\nint32:%\nint32:%2E\nint32:%2E%2E\nstring:%252F\nstring:%25\nstring:50%\nstring:%41\n"
     "string:n%00ul\nstring:%252525\nint32:" + xs(231) + "%#HASH\nstring:a%25#0123456789abcdef\nstring:" + emoji +
     "\nstring:minecraft:stone\n"},
    {"every_listed_name_opens",
     {"sh", "-c", "cd @/c && ls -U | while IFS= read -r n; do cat -- \"$n\"; done"},
     "slash\n1\n2\n3\nlooks escaped\npercent\nfifty\nno escape\nnul\ntwice\n4\nlooks cut\nsmile\ncolon\n"},
};

TEST_P(PrefixedNamesTools, Output) { mt::expect_tool(GetParam(), fs->root()); }

INSTANTIATE_TEST_SUITE_P(Mount, PrefixedNamesTools, testing::ValuesIn(prefixed_names_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Names given to new and renamed entries are read back the same way.
using maker = std::function<nbt_node *(const char *name)>;

// The pairs are copied into strings because the initializer_list array and names such as
// std::string(300, 'y').c_str() die with the case's full-expression, while the maker runs later.
maker holding(std::initializer_list<std::pair<const char *, int32_t>> children)
{
    std::vector<std::pair<std::string, int32_t>> kept(children.begin(), children.end());
    return [kept](const char *n) {
        nbt_node *c = tb::compound(n);
        for (const auto &[name, value] : kept)
            tb::append(c, tb::i32(name.c_str(), value));
        return c;
    };
}

// The listing most name changes are checked with: the mount root, unsorted.
const char *listing = "ls -U @";

// Creating by an escaped spelling stores the name with one level of escape removed: %252F stores
// %2F, and %2E%2E stores "..". A name shaped like a cut one is refused with File name too long and
// leaves {}. In rename_onto_cut, @/y* expands to the single cut entry, and mv replaces it, so the
// 300-y child ends up holding 3.
const mt::shell_case name_change_cases[] = {
    {"create_slash", holding({}), "echo 5 > @/int32:a%2Fb", 0, "", listing, "a%2Fb\n", "{a/b=5}"},
    {"create_nul", holding({}), "echo 5 > @/int32:n%00", 0, "", listing, "n%00\n", "{n\xC0\x80=5}"},
    {"create_empty_name", holding({}), "echo 5 > @/int32:%", 0, "", listing, "%\n", "{=5}"},
    {"create_dot_dot", holding({}), "mkdir @/compound:%2E%2E", 0, "", listing, "%2E%2E\n", "{..={}}"},
    {"create_unneeded_escape", holding({}), "echo 5 > @/int32:%41", 0, "", listing, "%41\n", "{%41=5}"},
    {"create_escaped_escape", holding({}), "echo 5 > @/int32:%252F", 0, "", listing, "%252F\n", "{%2F=5}"},
    {"create_supplementary", holding({}), "echo 5 > @/int32:\xF0\x9F\x98\x80", 0, "", listing, emoji + "\n",
     "{" + emoji_stored + "=5}"},
    {"create_cut_refused", holding({}), "touch @/int32:xxxxxxxxxxxxxxxxxxxx%#0123456789abcdef", 1, "File name too long",
     listing, "", "{}"},
    {"rename_to_escaped", holding({{"v", 1}}), "mv @/v @/%2E", 0, "", listing, "%2E\n", "{.=1}"},
    {"rename_from_escaped", holding({{"a/b", 1}}), "mv @/a%2Fb @/ab", 0, "", listing, "ab\n", "{ab=1}"},
    {"remove_escaped", holding({{"a/b", 1}, {"", 2}, {"k", 3}}), "rm @/a%2Fb @/%", 0, "", listing, "k\n", "{k=3}"},
    {"remove_cut", holding({{std::string(300, 'y').c_str(), 1}, {"k", 3}}), "rm @/y*", 0, "", listing, "k\n",
     "{k=3}"},
    {"rename_onto_cut", holding({{std::string(300, 'y').c_str(), 1}, {"k", 3}}), "for f in @/y*; do mv @/k \"$f\"; done",
     0, "", "cat @/y*", "3\n", "{" + std::string(300, 'y') + "=3}"},
};

// burlfind prints each tag by the path the mount shows it at: every name of
// the tree above, a list's items, and a name that needs its type prefix.
class NamesFound : public mt::SharedMount {
protected:
    // Besides the names tree, the list's item shows up as items/0/id. The child int32:odd already
    // starts like a type prefix, so it must be shown as string:int32:odd.
    static void SetUpTestSuite()
    {
        tb::tree_ptr tree(names_tree());
        // List items carry no name, hence the nullptr.
        tb::append(tree.get(), tb::list("items", TAG_COMPOUND, {tb::compound(nullptr, {tb::str("id", "a")})}));
        tb::append(tree.get(), tb::str("int32:odd", "prefixed"));
        mount_shared(mt::nbt_file(tree.get()), {"-r"});
    }
};

// Splits text at newlines and rejoins the lines sorted, each ending in "\n"; for example, "b\na\n"
// gives "a\nb\n".
std::string sorted_lines(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
    }
    // std::string compares bytes, which matches the LC_ALL=C sort of the find listing.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

TEST_F(NamesFound, BurlfindPrintsTheMountsPaths)
{
    // find lists every path below the root except .type entries, cut -c3- drops the leading "./",
    // and the C-locale sort matches sorted_lines.
    std::string listed = sh(*fs, "cd @ && find . -mindepth 1 ! -name .type | cut -c3- | LC_ALL=C sort");
    // burlfind reads the file itself, not the mount, yet must print exactly the set of paths the
    // mount shows.
    proc::result found = mt::tool({BURLFIND, "-q", fs->file()});
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(sorted_lines(found.out), listed);
    EXPECT_NE(listed.find("string:int32:odd\n"), std::string::npos);
    EXPECT_NE(listed.find("items/0/id\n"), std::string::npos);
}

class NameChanges : public mt::ShellCases<name_change_cases> {};

TEST_P(NameChanges, ShellTools) { mt::run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Names, NameChanges, testing::ValuesIn(name_change_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
