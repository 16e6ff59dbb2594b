// A read-only mount of an NBT file, looked at with the shell tools a user
// would use.
#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "mount_test_support.h"
#include "tree_builder.h"

namespace {

nbt_node *sample_tree()
{
    return tb::compound("", {
        tb::i8("b", -5),
        tb::i16("s", 300),
        tb::i32("n", 42),
        tb::i64("l", -9000000000),
        tb::f32("f", 1.5f),
        tb::f64("d", -0.125),
        tb::str("str", "hello world"),
        tb::str("empty", ""),
        tb::bytes("ba", {'A', 'B', 'C', '\n'}),
        tb::ints("ia", {1, 2, 3}),
        tb::longs("la", {5, 6}),
        tb::list("lst", TAG_STRING, {tb::str(nullptr, "x"), tb::str(nullptr, "y")}),
        tb::list("nums", TAG_INT, {tb::i32(nullptr, 10), tb::i32(nullptr, 11), tb::i32(nullptr, 12)}),
        tb::compound("c", {tb::str("a:b", "colon"), tb::i32("z", 9)}),
        tb::list("lc", TAG_COMPOUND, {tb::compound(nullptr)}),
        // Palette keys, and a real name that reads as a prefixed one.
        tb::compound("pal", {tb::i32("minecraft:stone_bricks", 3), tb::i32("int32:x", 4), tb::str("int:y", "z")}),
    });
}

void mount_sample(const std::vector<std::string> &args)
{
    tb::tree_ptr tree(sample_tree());
    mt::SharedMount::mount_shared(mt::nbt_file(tree.get()), args);
}

class ReadOnlyTools : public mt::SharedMountWith<mt::tool_case> {
protected:
    static void SetUpTestSuite() { mount_sample({"-r"}); }
};

const std::string ids = std::to_string(getuid()) + " " + std::to_string(getgid());

const mt::tool_case read_only_cases[] = {
    {"list_root_in_order", {"ls", "-U", "@"}, "b\ns\nn\nl\nf\nd\nstr\nempty\nba\nia\nla\nlst\nnums\nc\nlc\npal\n"},
    {"list_list_with_type_file", {"ls", "-aU", "@/nums"}, ".type\n0\n1\n2\n"},
    {"list_array_ascending", {"ls", "-U", "@/ia"}, "0\n1\n2\n"},
    // A name with a colon is listed as it stands unless the text before the
    // colon names a type.
    {"list_name_with_colon", {"ls", "-U", "@/c"}, "a:b\nz\n"},
    {"list_palette", {"ls", "-U", "@/pal"}, "minecraft:stone_bricks\nint32:int32:x\nint:y\n"},
    {"every_listed_name_opens", {"sh", "-c", "cd @/pal && ls -U | while read -r n; do cat \"$n\"; done"},
     "3\n4\nz\n"},
    {"list_list_of_compounds", {"ls", "-aU", "@/lc"}, ".type\n0\n"},
    {"list_file_itself", {"ls", "@/n"}, "@/n\n"},
    {"cat_int8", {"cat", "@/b"}, "-5\n"},
    {"cat_int16", {"cat", "@/s"}, "300\n"},
    {"cat_int32", {"cat", "@/n"}, "42\n"},
    {"cat_int64", {"cat", "@/l"}, "-9000000000\n"},
    {"cat_float32", {"cat", "@/f"}, "1.5\n"},
    {"cat_float64", {"cat", "@/d"}, "-0.125\n"},
    {"cat_string", {"cat", "@/str"}, "hello world\n"},
    {"cat_empty_string", {"cat", "@/empty"}, "\n"},
    {"cat_byte_array", {"cat", "@/ba"}, "ABC\n"},
    {"cat_type_file", {"cat", "@/nums/.type"}, "int32\n"},
    {"cat_type_file_of_compounds", {"cat", "@/lc/.type"}, "compound\n"},
    {"cat_list_item", {"cat", "@/lst/1"}, "y\n"},
    {"cat_index_hexadecimal", {"cat", "@/nums/0x2"}, "12\n"},
    {"cat_index_octal", {"cat", "@/nums/02"}, "12\n"},
    {"cat_int_element", {"cat", "@/ia/1"}, "2\n"},
    {"cat_long_element", {"cat", "@/la/0"}, "5\n"},
    {"cat_prefixed_name", {"cat", "@/c/string:a:b"}, "colon\n"},
    {"cat_prefixed_plain_name", {"cat", "@/c/int32:z"}, "9\n"},
    {"cat_wrong_prefix", {"cat", "@/c/int8:z"}, "", 1},
    {"cat_colon_name_without_prefix", {"cat", "@/c/a:b"}, "colon\n"},
    {"cat_palette_key", {"cat", "@/pal/minecraft:stone_bricks"}, "3\n"},
    {"cat_palette_key_prefixed", {"cat", "@/pal/int32:minecraft:stone_bricks"}, "3\n"},
    {"cat_palette_key_wrong_prefix", {"cat", "@/pal/string:minecraft:stone_bricks"}, "", 1},
    {"cat_name_reading_as_prefixed", {"cat", "@/pal/int32:int32:x"}, "4\n"},
    {"cat_name_reading_as_prefixed_bare", {"cat", "@/pal/int32:x"}, "", 1},
    {"cat_prefix_not_a_type", {"cat", "@/pal/int:y"}, "z\n"},
    {"cat_index_beyond", {"cat", "@/nums/3"}, "", 1},
    {"cat_array_directory", {"cat", "@/ia"}, "", 1},
    {"dd_string_window", {"dd", "if=@/str", "bs=1", "skip=6", "count=3", "status=none"}, "wor"},
    {"dd_string_tail_blocks", {"dd", "if=@/str", "bs=4", "skip=2", "status=none"}, "rld\n"},
    {"dd_number_tail", {"dd", "if=@/n", "bs=1", "skip=1", "status=none"}, "2\n"},
    {"dd_number_beyond", {"dd", "if=@/n", "bs=1", "skip=3", "status=none"}, ""},
    {"dd_byte_array_window", {"dd", "if=@/ba", "bs=1", "skip=1", "count=2", "status=none"}, "BC"},
    {"dd_type_file_window", {"dd", "if=@/lst/.type", "bs=1", "skip=2", "count=3", "status=none"}, "rin"},
    {"stat_value", {"stat", "-c", "%a %s %h %F", "@/n"}, "444 3 1 regular file\n"},
    {"stat_owner", {"stat", "-c", "%u %g", "@/c/z"}, ids + "\n"},
    {"stat_compound", {"stat", "-c", "%a %s %h %F", "@/c"}, "555 3 1 directory\n"},
    {"stat_list_size_counts_nodes", {"stat", "-c", "%s", "@/lc"}, "2\n"},
    {"stat_int_array", {"stat", "-c", "%a %s %F", "@/ia"}, "555 12 directory\n"},
    {"stat_long_array", {"stat", "-c", "%s", "@/la"}, "16\n"},
    {"stat_element", {"stat", "-c", "%a %s %F", "@/la/1"}, "444 2 regular file\n"},
    {"stat_type_file", {"stat", "-c", "%s", "@/nums/.type"}, "6\n"},
    {"stat_float", {"stat", "-c", "%s", "@/f"}, "4\n"},
    {"stat_times_are_the_epoch", {"stat", "-c", "%Y %X %Z", "@/n"}, "0 0 0\n"},
    {"readlink_of_a_value", {"readlink", "@/n"}, "", 1},
    {"below_a_value", {"ls", "@/n/x"}, "", 2},
};

TEST_P(ReadOnlyTools, Output) { mt::expect_tool(GetParam(), fs->root()); }

INSTANTIATE_TEST_SUITE_P(Mount, ReadOnlyTools, testing::ValuesIn(read_only_cases),
                         [](const auto &info) { return std::string(info.param.name); });

class ReadOnlyMount : public mt::SharedMount {
protected:
    static void SetUpTestSuite() { mount_sample({"-o", "ro"}); }
};

// Every file reads exactly as long as its reported size, so tools that trust
// the size read whole values.
TEST_F(ReadOnlyMount, SizesEqualWhatReadingGives)
{
    size_t files = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(fs->root())) {
        if (!e.is_regular_file())
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.size(), e.file_size()) << e.path();
        files++;
    }
    EXPECT_EQ(files, 27u);
}

// A listing gives each entry's type, as stat shows it, so that walks (find,
// grep -r) need no stat of every entry.
TEST_F(ReadOnlyMount, ListingsGiveTheTypesStatShows)
{
    size_t entries = 0;
    std::vector<std::string> dirs{fs->root()};
    while (!dirs.empty()) {
        std::string dir = dirs.back();
        dirs.pop_back();
        DIR *d = opendir(dir.c_str());
        ASSERT_TRUE(d) << dir;
        while (dirent *e = readdir(d)) {
            std::string path = dir + "/" + e->d_name;
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(DTTOIF(e->d_type), st.st_mode & S_IFMT) << path;
            if (S_ISDIR(st.st_mode))
                dirs.push_back(path);
            entries++;
        }
        closedir(d);
    }
    EXPECT_EQ(entries, 35u); // every entry of the sample
}

TEST_F(ReadOnlyMount, RefusesEveryChange)
{
    for (const char *p : {"n", "nums/.type", "ia/0"})
        EXPECT_NE(mt::tool({"sh", "-c", "echo 1 > " + fs->at(p)}).status, 0) << p;
    EXPECT_EQ(mt::tool({"mkdir", fs->at("compound:x")}).status, 1);
    EXPECT_NE(mt::tool({"rm", fs->at("n")}).status, 0);
    proc::result r = mt::tool({"truncate", "-s", "0", fs->at("str")});
    EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
}

class PrefixedMount : public mt::SharedMountWith<mt::tool_case> {
protected:
    // Writable, so that the umask alone decides the modes shown.
    static void SetUpTestSuite() { mount_sample({"-o", "umask=022,typeprefix"}); }
};

const mt::tool_case prefixed_cases[] = {
    {"list_with_type_prefixes", {"ls", "-U", "@"},
     "int8:b\nint16:s\nint32:n\nint64:l\nfloat32:f\nfloat64:d\nstring:str\nstring:empty\nint8array:ba\n"
     "int32array:ia\nint64array:la\nlist:lst\nlist:nums\ncompound:c\nlist:lc\ncompound:pal\n"},
    {"list_compound_with_prefixes", {"ls", "-U", "@/compound:c"}, "string:a:b\nint32:z\n"},
    {"plain_names_still_resolve", {"cat", "@/c/z"}, "9\n"},
    {"palette_listed_prefixed", {"ls", "-U", "@/compound:pal"}, "int32:minecraft:stone_bricks\nint32:int32:x\nstring:int:y\n"},
    {"palette_key_whole", {"cat", "@/compound:pal/minecraft:stone_bricks"}, "3\n"},
    {"file_mode_with_umask", {"stat", "-c", "%a", "@/int32:n"}, "644\n"},
    {"directory_mode_with_umask", {"stat", "-c", "%a", "@/list:nums"}, "755\n"},
    {"element_mode_with_umask", {"stat", "-c", "%a", "@/ia/0"}, "644\n"},
};

TEST_P(PrefixedMount, Output) { mt::expect_tool(GetParam(), fs->root()); }

INSTANTIATE_TEST_SUITE_P(Mount, PrefixedMount, testing::ValuesIn(prefixed_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// What burlfs is asked while a walk is repeated: libfuse's debug log names
// every request; a statfs, which the walk never asks, marks where the repeat
// starts. Read-only and read-write mounts alike are answered by the kernel
// (a read-write mount once the times of the first reads are known: each
// read from the file system leaves its access time to be asked).
class KernelCaching : public mt::MountTestWith<const char *> {};

// Requests of the kinds that a cache of names, attributes and contents saves,
// after the marker.
size_t requests_after_marker(const std::string &log)
{
    size_t marker = log.find("opcode: STATFS");
    if (marker == std::string::npos)
        return std::string::npos;
    size_t count = 0;
    for (const char *kind : {"opcode: LOOKUP", "opcode: GETATTR", "opcode: READ ", "opcode: READDIR"})
        for (size_t at = log.find(kind, marker); at != std::string::npos; at = log.find(kind, at + 1))
            count++;
    return count;
}

TEST_P(KernelCaching, RepeatedWalkIsAnsweredByTheKernel)
{
    tb::tree_ptr tree(sample_tree());
    mt::mounted fs;
    ASSERT_TRUE(fs.start(mt::nbt_file(tree.get()), {GetParam(), "-o", "debug"}));
    const char *walk = "ls -lR @ > /dev/null && find @ -type f -exec cat {} + > /dev/null";
    sh(fs, walk);
    sh(fs, walk);
    sh(fs, std::string("stat -f @ > /dev/null && ") + walk);
    mf::outcome o = fs.finish(0, {".*"});
    size_t requests = requests_after_marker(o.log);
    ASSERT_NE(requests, std::string::npos) << o.log;
    EXPECT_EQ(requests, 0u) << o.log;
}

// A listing the kernel kept may lose pages to reclaim while a directory is
// read: the kernel then asks for the rest from where its reader stands, on a
// handle that never asked for the start.
TEST_P(KernelCaching, ListingPartlyReclaimedIsReadWhole)
{
    nbt_node *list = tb::list("l", TAG_INT, {});
    for (int i = 0; i < 5000; i++)
        tb::append(list, tb::i32(nullptr, i));
    tb::tree_ptr tree(tb::compound("", {list}));
    mt::mounted fs;
    ASSERT_TRUE(fs.start(mt::nbt_file(tree.get()), {GetParam()}));
    std::string dir = fs.root() + "/l";
    ASSERT_EQ(sh(fs, "ls @/l | wc -l"), "5000\n"); // kept by the kernel
    DIR *d = opendir(dir.c_str());
    ASSERT_TRUE(d);
    size_t count = 0;
    bool dropped = false;
    while (readdir(d)) {
        count++;
        if (!dropped) { // the first batch is read: the kernel's pages go
            std::ofstream("/proc/sys/vm/drop_caches") << "1\n";
            dropped = true;
        }
    }
    closedir(d);
    EXPECT_EQ(count, 5001u); // ".type" and the items
    fs.finish();
}

INSTANTIATE_TEST_SUITE_P(Mount, KernelCaching, testing::Values("-r", "-w"),
                         [](const auto &info) { return std::string(info.param[1] == 'r' ? "read_only" : "read_write"); });

} // namespace
