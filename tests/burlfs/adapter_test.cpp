// The libfuse front end, called in-process through the table libfuse is
// given: each operation reaches the core on the mount of libfuse's private
// data, with the handle, the flags and the listing translated, and its
// result comes back unchanged.
#include <gtest/gtest.h>

#include <fuse.h>

#include "fuse/fuse_adapter.h"
#include "in_process.h"
#include "tree_builder.h"
#include "tree_text.h"

// The test is linked with --wrap=fuse_get_context: outside libfuse's loop
// the context is this one, whose private data is the installed mount, as
// libfuse's would be the mount handed to it.
extern "C" fuse_context *__wrap_fuse_get_context()
{
    static fuse_context context;
    context = fuse_context{};
    context.private_data = &ip::mounted();
    return &context;
}

namespace {

nbt_node *sample_tree()
{
    return tb::compound("", {tb::i32("n", 5), tb::list("l", TAG_INT, {tb::i32(nullptr, 1), tb::i32(nullptr, 2)}),
                             tb::compound("c")});
}

int collect(void *buf, const char *name, const struct stat *, off_t, fuse_fill_dir_flags)
{
    static_cast<std::vector<std::string> *>(buf)->push_back(name);
    return 0;
}

TEST(Adapter, HandlesCarryTheCoreHandleAndFlags)
{
    ip::installed_tree t(sample_tree());
    const fuse_operations &ops = burlfs_operations();
    fuse_file_info fi{};
    fi.flags = O_RDWR;
    ASSERT_EQ(ops.open("/n", &fi), 0);
    EXPECT_NE(fi.fh, 0u);
    EXPECT_EQ(ops.write("/n", "12", 2, 0, &fi), 2);
    EXPECT_EQ(ops.flush("/n", &fi), 0);
    char buf[8] = {};
    EXPECT_EQ(ops.read("/n", buf, sizeof buf, 0, &fi), 3);
    EXPECT_STREQ(buf, "12\n");
    struct stat st;
    EXPECT_EQ(ops.getattr("/n", &st, &fi), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(ops.truncate("/n", 0, &fi), 0);
    EXPECT_EQ(ops.release("/n", &fi), 0);
    EXPECT_EQ(tree_text(ip::mounted().file().tree()), "{n=0,l=list:int32[1,2],c={}}");

    fuse_file_info read_only{};
    EXPECT_EQ(ops.open("/n", &read_only), 0);
    EXPECT_EQ(ops.release("/n", &read_only), 0);
    read_only.flags = O_RDONLY | O_TRUNC;
    EXPECT_EQ(ops.open("/n", &read_only), -EINVAL);
}

TEST(Adapter, ListingGoesThroughTheFiller)
{
    ip::installed_tree t(sample_tree());
    const fuse_operations &ops = burlfs_operations();
    fuse_file_info fi{};
    ASSERT_EQ(ops.opendir("/l", &fi), 0);
    std::vector<std::string> names;
    EXPECT_EQ(ops.readdir("/l", &names, collect, 0, &fi, fuse_readdir_flags(0)), 0);
    EXPECT_EQ(ops.releasedir("/l", &fi), 0);
    EXPECT_EQ(names, (std::vector<std::string>{".type", "0", "1"}));
    EXPECT_EQ(ops.opendir("/none", &fi), -ENOENT);
}

TEST(Adapter, PathOperationsAndCreate)
{
    ip::installed_tree t(sample_tree());
    const fuse_operations &ops = burlfs_operations();
    struct stat st;
    EXPECT_EQ(ops.getattr("/c", &st, nullptr), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(ops.mkdir("/c/list:m", 0755), 0);
    EXPECT_EQ(ops.rename("/n", "/c/n", 0), 0);
    EXPECT_EQ(ops.unlink("/l/0"), 0);
    EXPECT_EQ(ops.rmdir("/c/m"), 0);
    EXPECT_EQ(ops.truncate("/c/n", 0, nullptr), 0);
    struct timespec times[2] = {{1, 0}, {2, 0}};
    EXPECT_EQ(ops.utimens("/c", times, nullptr), 0);
    EXPECT_EQ(ops.chmod("/c", 0600, nullptr), 0);
    EXPECT_EQ(ops.chown("/none", 1, 1, nullptr), -ENOENT);
    fuse_file_info fi{};
    fi.flags = O_WRONLY | O_CREAT;
    ASSERT_EQ(ops.create("/c/int8:b", 0644, &fi), 0);
    EXPECT_EQ(ops.write("/c/int8:b", "7", 1, 0, &fi), 1);
    EXPECT_EQ(ops.release("/c/int8:b", &fi), 0);
    char link[8];
    EXPECT_EQ(ops.readlink("/c", link, sizeof link), -EINVAL);
    EXPECT_EQ(tree_text(ip::mounted().file().tree()), "{l=list:int32[2],c={n=0,b=7}}");
}

} // namespace
