// Open file descriptors whose node another process removes, replaces or
// moves, and element descriptors of a shrinking array: reads and writes
// through them give ESTALE, moved nodes keep working.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "mount_test_support.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

nbt_node *sample_tree()
{
    return tb::compound("", {
        tb::i32("n", 5), tb::i32("m", 6),
        tb::compound("c", {tb::str("s", "text"), tb::compound("deep", {tb::i32("v", 1)})}),
        tb::list("l", TAG_INT, {tb::i32(nullptr, 10), tb::i32(nullptr, 11)}),
        tb::ints("a", {1, 2, 3}),
    });
}

// Read and write results through an fd: -errno on failure.
struct through {
    ssize_t read, write;
};

through use(int fd)
{
    char buf[32];
    ssize_t r = pread(fd, buf, sizeof buf, 0);
    ssize_t r_err = r < 0 ? -errno : r;
    ssize_t w = pwrite(fd, "1\n", 2, 0);
    ssize_t w_err = w < 0 ? -errno : w;
    return {r_err, w_err};
}

// hard_remove: libfuse passes a removal of an open file on at once instead
// of hiding the file under another name until it is closed.
const char *const hard_remove = "hard_remove,attr_timeout=0,entry_timeout=0";

struct handle_case {
    const char *name;
    const char *options;
    const char *opened;
    const char *other; // what another process runs; "@" is the mount root
    through result;    // of use() afterwards
    const char *saved; // tree_text of the saved file
};

void PrintTo(const handle_case &c, std::ostream *os) { *os << c.name; }

constexpr through stale{-ESTALE, -ESTALE};

const handle_case handle_cases[] = {
    {"removed", hard_remove, "n", "rm @/n", stale, "{m=6,c={s='text',deep={v=1}},l=list:int32[10,11],a=<1,2,3>}"},
    {"replaced", hard_remove, "n", "mv @/m @/n", stale, "{n=6,c={s='text',deep={v=1}},l=list:int32[10,11],a=<1,2,3>}"},
    {"inside_removed_tree", hard_remove, "c/deep/v", "rm -r @/c", stale, "{n=5,m=6,l=list:int32[10,11],a=<1,2,3>}"},
    {"list_item_replaced", hard_remove, "l/0", "mv @/l/1 @/l/0", stale,
     "{n=5,m=6,c={s='text',deep={v=1}},l=list:int32[11],a=<1,2,3>}"},
    {"last_element_removed", hard_remove, "a/2", "rm @/a/2", stale,
     "{n=5,m=6,c={s='text',deep={v=1}},l=list:int32[10,11],a=<1,2>}"},
    {"element_of_shrinking_array", hard_remove, "a/1", "rm @/a/2 @/a/1", stale,
     "{n=5,m=6,c={s='text',deep={v=1}},l=list:int32[10,11],a=<1>}"},
    // A moved node keeps working: "5\n" is read, "1\n" written.
    {"moved_node_keeps_working", "hard_remove", "n", "mv @/n @/c/moved && mv @/c/moved @/l/2", {2, 2},
     "{m=6,c={s='text',deep={v=1}},l=list:int32[10,11,1],a=<1,2,3>}"},
    // burlfs asks for hard_remove itself: no file is kept under a hidden
    // name until its close.
    {"removed_without_options", "", "c/s", "rm @/c/s", stale,
     "{n=5,m=6,c={deep={v=1}},l=list:int32[10,11],a=<1,2,3>}"},
    {"list_item_removed_without_options", "", "l/0", "rm @/l/0", stale,
     "{n=5,m=6,c={s='text',deep={v=1}},l=list:int32[11],a=<1,2,3>}"},
    // n and int32:n name one node: the rename changes nothing, and the
    // descriptor keeps working ("5\n" is read, "1\n" written).
    {"renamed_onto_its_other_name", "", "n", "mv @/int32:n @/n && mv @/n @/int32:n", {2, 2},
     "{n=1,m=6,c={s='text',deep={v=1}},l=list:int32[10,11],a=<1,2,3>}"},
    {"list_item_renamed_onto_its_other_name", "", "l/1", "mv @/l/01 @/l/1", {3, 2},
     "{n=5,m=6,c={s='text',deep={v=1}},l=list:int32[10,1],a=<1,2,3>}"},
};

class HandleMount : public mt::MountTest {};
class OpenHandle : public mt::MountTestWith<handle_case> {};

TEST_P(OpenHandle, ReadsAndWritesAfterAnotherProcessActs)
{
    const auto &c = GetParam();
    tb::tree_ptr tree(sample_tree());
    mt::mounted fs;
    std::vector<std::string> args;
    if (*c.options)
        args = {"-o", c.options};
    ASSERT_TRUE(fs.start(mt::nbt_file(tree.get()), args));
    int fd = open(fs.at(c.opened).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    sh(fs, c.other);
    through u = use(fd);
    EXPECT_EQ(u.read, c.result.read);
    EXPECT_EQ(u.write, c.result.write);
    EXPECT_EQ(close(fd), 0);
    fs.finish();
    tb::tree_ptr saved = saved_tree(fs);
    ASSERT_TRUE(saved);
    EXPECT_EQ(tree_text(saved.get()), c.saved);
}

INSTANTIATE_TEST_SUITE_P(Handles, OpenHandle, testing::ValuesIn(handle_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The kernel itself ends the listing of a directory that was removed
// (glibc reads the ENOENT it gives as the end); burlfs is not asked.
TEST_F(HandleMount, DirectoryOfRemovedCompound)
{
    tb::tree_ptr tree(sample_tree());
    mt::mounted fs;
    ASSERT_TRUE(fs.start(mt::nbt_file(tree.get()), {"-o", "hard_remove"}));
    DIR *d = opendir(fs.at("c/deep").c_str());
    ASSERT_TRUE(d);
    EXPECT_EQ(mt::tool({"rm", "-r", fs.at("c")}).status, 0);
    errno = 0;
    EXPECT_EQ(readdir(d), nullptr);
    EXPECT_EQ(errno, 0);
    closedir(d);
    fs.finish();
}

} // namespace
