// What the kernel may have cached never outlives a change: each case first
// looks at its node the way users do (stat, cat, ls), so that whatever the
// kernel keeps is in its cache, then changes it, and what stat, cat and ls
// show through the kernel afterwards is the new truth.
#include "shell_cases.h"
#include "tree_builder.h"

namespace {

nbt_node *ten_items(const char *n)
{
    auto item = [](int i) { return tb::i32(nullptr, 100 + i); };
    return tb::compound(n, {tb::list("l", TAG_INT, {item(0), item(1), item(2), item(3), item(4), item(5), item(6),
                                                    item(7), item(8), item(9)})});
}
nbt_node *two_dirs(const char *n)
{
    return tb::compound(n, {tb::compound("a", {tb::i32("x", 1), tb::i32("y", 22)}), tb::compound("b")});
}
nbt_node *values(const char *n) { return tb::compound(n, {tb::i32("n", 5), tb::str("s", "short")}); }
nbt_node *nested(const char *n) { return tb::compound(n, {tb::compound("a", {tb::compound("b")})}); }
nbt_node *words(const char *n)
{
    return tb::compound(n, {tb::list("w", TAG_STRING, {tb::str(nullptr, "one"), tb::str(nullptr, "two"),
                                                       tb::str(nullptr, "three")})});
}

// Fills the kernel's caches of everything below the node: names, listings,
// contents, and then every attribute (a read leaves the access time to be
// asked again, which would refresh the rest along with it).
#define LOOK                                                                                                   \
    "ls -lR @ > /dev/null && find @ -type f -exec cat {} + > /dev/null && find @ -exec stat {} + > /dev/null && "
// Whether a name is gone, as stat shows it (the checks run in the node).
#define GONE(p) "{ stat " p " 2> /dev/null || echo " p " gone; } && "

// A removed item leaves a gap in its list until the list is listed again.
const mt::shell_case stale_cases[] = {
    {"middle_of_long_list_removed", ten_items, LOOK "rm @/l/3", 0, "",
     "cd @ && ls -U l && cat l/3 l/8 && stat -c %s l/3 && " GONE("l/9") "ls l | wc -l",
     "0\n1\n2\n3\n4\n5\n6\n7\n8\n104\n109\n4\nl/9 gone\n9\n",
     "{l=list:int32[100,101,102,104,105,106,107,108,109]}"},
    {"items_removed_from_the_front", ten_items,
     LOOK "for i in 1 2 3; do rm @/l/0 && ls @/l > /dev/null && cat @/l/0 > /dev/null || exit; done", 0, "",
     "cd @ && cat l/0 l/6 && " GONE("l/7") "ls -U l | tail -n 1", "103\n109\nl/7 gone\n6\n",
     "{l=list:int32[103,104,105,106,107,108,109]}"},
    {"renamed_across_directories", two_dirs, LOOK "mv @/a/y @/b/z", 0, "",
     "cd @ && ls -U a b && cat b/z && stat -c %s b/z && " GONE("a/y") "true",
     "a:\nx\n\nb:\nz\n22\n3\na/y gone\n", "{a={x=1},b={z=22}}"},
    {"directory_moved_into_another", two_dirs, LOOK "mv @/a @/b/", 0, "",
     "cd @ && ls -U . b/a && cat b/a/y && " GONE("a/x") "true", ".:\nb\n\nb/a:\nx\ny\n22\na/x gone\n",
     "{b={a={x=1,y=22}}}"},
    {"value_grows", values, LOOK "echo a-much-longer-text > @/s", 0, "", "cd @ && cat s && stat -c %s s && ls -l | wc -l",
     "a-much-longer-text\n19\n3\n", "{n=5,s='a-much-longer-text'}"},
    {"value_truncated", values, LOOK "truncate -s 0 @/s", 0, "", "cd @ && cat s && stat -c %s s", "\n1\n",
     "{n=5,s=''}"},
    {"value_changed_through_its_other_name", values, LOOK "echo 123456 > @/int32:n", 0, "",
     "cd @ && cat n && stat -c %s n", "123456\n7\n", "{n=123456,s='short'}"},
    // A reader holds the file open while another process writes it, then
    // reads again from the start through the same descriptor.
    {"value_changed_while_another_reads", values,
     LOOK "exec 3< @/s && head -c 2 <&3 > /dev/null && echo changed-text > @/s && "
          "python3 -c 'import os; os.lseek(3, 0, 0); print(os.read(3, 100).decode(), end=\"\")' > @.read && "
          "cmp @.read @/s && rm @.read",
     0, "", "cat @/s", "changed-text\n", "{n=5,s='changed-text'}"},
    {"names_created", values, LOOK GONE("@/k") "echo 9 > @/int32:k && mkdir @/compound:d", 0, "",
     "cd @ && ls -U && cat k && stat -c %F d", "n\ns\nk\nd\n9\ndirectory\n", "{n=5,s='short',k=9,d={}}"},
    {"names_removed", two_dirs, LOOK "rm -r @/a && rmdir @/b", 0, "", "cd @ && ls -U | wc -l && " GONE("a/x") "true",
     "0\na/x gone\n", "{}"},
    // Sizes of directories count their subtrees, up to the root.
    {"sizes_above_a_change", nested, LOOK "echo 1 > @/a/b/int32:x", 0, "", "stat -c %s @ @/a @/a/b", "4\n3\n2\n",
     "{a={b={x=1}}}"},
    // The text of every directory above a change.
    {"text_above_a_change", values, LOOK "cat @/.snbt > /dev/null && echo 6 > @/n", 0, "",
     "cat @/.snbt && stat -c %s @/.snbt", "{\n  n: 6,\n  s: \"short\"\n}\n25\n", "{n=6,s='short'}"},
    // Text read in replaces what lies below it.
    {"subtree_replaced_through_its_text", values, LOOK "printf '{n: 77, s: \"longer\"}' > @/.snbt", 0, "",
     "cd @ && cat n s && stat -c %s n s", "77\nlonger\n3\n7\n", "{n=77,s='longer'}"},
    // An append starts at the end of what the name shows now, once the
    // items after a removed one have moved up.
    {"append_after_items_moved_up", words, LOOK "rm @/w/0 && ls @/w > /dev/null && echo x >> @/w/1", 0, "",
     "cat @/w/1", "three\nx\n", "{w=list:string['two','three\nx']}"},
    {"list_item_replaced_by_rename", words, LOOK "mv @/w/2 @/w/0", 0, "",
     "cd @ && ls -U w && cat w/0 w/1 && " GONE("w/2") "true", "0\n1\nthree\ntwo\nw/2 gone\n",
     "{w=list:string['three','two']}"},
};

class StaleCache : public mt::ShellCases<stale_cases> {};

TEST_P(StaleCache, NewTruthAtOnce) { mt::run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Changes, StaleCache, testing::ValuesIn(stale_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
