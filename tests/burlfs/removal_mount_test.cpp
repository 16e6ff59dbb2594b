// rm removes exactly what it names in lists and arrays: the entries after a
// removed one keep their positions until the directory is listed again, or
// something is created in it or renamed into or out of it.
#include "shell_cases.h"
#include "tree_builder.h"

namespace {

using maker = std::function<nbt_node *(const char *name)>;

nbt_node *ints_list(const char *name, int count)
{
    nbt_node *l = tb::list(name, TAG_INT);
    for (int i = 0; i < count; i++)
        tb::append(l, tb::i32(nullptr, 10 + i));
    return l;
}

// A compound holding the list l of 10, 11, ... 16.
maker with_list()
{
    return [](const char *n) { return tb::compound(n, {ints_list("l", 7)}); };
}

maker with_array()
{
    return [](const char *n) { return tb::compound(n, {tb::ints("a", {10, 11, 12, 13, 14}), tb::i32("k", 1)}); };
}

// Lists of lists and of compounds inside compounds, arrays beside them.
maker nested()
{
    return [](const char *n) {
        return tb::compound(n, {
            tb::compound("c", {
                tb::list("ll", TAG_LIST, {ints_list(nullptr, 3), ints_list(nullptr, 0), ints_list(nullptr, 2)}),
                tb::list("lc", TAG_COMPOUND, {tb::compound(nullptr, {ints_list("x", 4)}), tb::compound(nullptr)}),
                tb::longs("la", {1, 2, 3}),
                tb::list("empty", TAG_STRING),
            }),
            tb::i32("k", 1),
        });
    };
}

const char *listing = "ls -U @";
const char *list_items = "ls -aU @/l; cat @/l/*";

const mt::shell_case removal_cases[] = {
    {"all_items", with_list(), "rm @/l/*", 0, "", list_items, ".type\n", "{l=list:int32[]}"},
    {"two_items", with_list(), "rm @/l/3 @/l/5", 0, "", list_items, ".type\n0\n1\n2\n3\n4\n10\n11\n12\n14\n16\n",
     "{l=list:int32[10,11,12,14,16]}"},
    {"removed_position_is_gone", with_list(), "rm @/l/3 && ! test -e @/l/3 && test \"$(cat @/l/4 @/l/6)\" = \"$(printf '14\\n16')\"",
     0, "", "ls @/l > /dev/null; cat @/l/3", "14\n", "{l=list:int32[10,11,12,14,15,16]}"},
    {"listing_renumbers", with_list(), "rm @/l/3 && ls @/l > /dev/null && rm @/l/3", 0, "", list_items,
     ".type\n0\n1\n2\n3\n4\n10\n11\n12\n15\n16\n", "{l=list:int32[10,11,12,15,16]}"},
    {"removing_twice_fails", with_list(), "rm @/l/3 @/l/3", 1, "No such file or directory", list_items,
     ".type\n0\n1\n2\n3\n4\n5\n10\n11\n12\n14\n15\n16\n", "{l=list:int32[10,11,12,14,15,16]}"},
    // Until the list is listed, a position names what it named before.
    {"write_after_removal", with_list(), "rm @/l/0 @/l/1 && echo 9 > @/l/5", 0, "", list_items,
     ".type\n0\n1\n2\n3\n4\n12\n13\n14\n9\n16\n", "{l=list:int32[12,13,14,9,16]}"},
    // Creating closes the gaps: the new item goes at the end.
    {"create_after_removal", with_list(), "rm @/l/6 && echo 9 > @/l/6", 0, "", list_items,
     ".type\n0\n1\n2\n3\n4\n5\n6\n10\n11\n12\n13\n14\n15\n9\n", "{l=list:int32[10,11,12,13,14,15,9]}"},
    // A rename finds its source by the positions before and its target by
    // the positions after the gaps close.
    {"rename_after_removal", with_list(), "rm @/l/0 && mv @/l/6 @/l/0", 0, "", list_items,
     ".type\n0\n1\n2\n3\n4\n16\n12\n13\n14\n15\n", "{l=list:int32[16,12,13,14,15]}"},
    {"whole_list", with_list(), "rm -r @/l", 0, "", listing, "", "{}"},
    {"type_file_alone", with_list(), "rm @/l/.type", 0, "", "cat @/l/.type", "int32\n",
     "{l=list:int32[10,11,12,13,14,15,16]}"},
    {"compound_holding_lists", nested(), "rm -r @/c", 0, "", listing, "k\n", "{k=1}"},
    {"lists_inside_kept_compound", nested(), "rm -r @/c/*", 0, "", "ls -A @/c", "", "{c={},k=1}"},
    {"items_of_a_list_of_lists", nested(), "rm -r @/c/ll/0 @/c/ll/2", 0, "", "ls @/c/ll; cat @/c/ll/0/.type", "0\nint32\n",
     "{c={ll=list:list[list:int32[]],lc=list:compound[{x=list:int32[10,11,12,13]},{}],la=L<1,2,3>,"
     "empty=list:string[]},k=1}"},
    {"array_elements", with_array(), "rm @/a/1 @/a/3", 0, "", "ls @/a; cat @/a/*", "0\n1\n2\n10\n12\n14\n",
     "{a=<10,12,14>,k=1}"},
    {"all_array_elements", with_array(), "rm @/a/*", 0, "", "ls @/a", "", "{a=<>,k=1}"},
    {"whole_array", with_array(), "rm -r @/a", 0, "", listing, "k\n", "{k=1}"},
    {"type_file_is_no_directory", with_list(), "rmdir @/l/.type", 1, "Not a directory", "cat @/l/.type",
     "int32\n", "{l=list:int32[10,11,12,13,14,15,16]}"},
};

class Removal : public mt::ShellCases<removal_cases> {};

TEST_P(Removal, ShellTools) { mt::run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rm, Removal, testing::ValuesIn(removal_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
