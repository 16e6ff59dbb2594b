// The hidden ".snbt" file of every list and compound directory, mounted for
// real: read as SNBT, replaced by text written through a handle (at close),
// by sed -i and by an editor that writes a new file and renames it onto
// .snbt; text that is no SNBT of the directory's kind fails the close with
// EINVAL and changes nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "chunk_spec.h"
#include "mount_test_support.h"
#include "region_builder.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

tb::tree_ptr chunk_tree()
{
    return tb::tree_ptr(tb::compound(
        "", {tb::i32("v", 1), tb::str("s", "x"),
             tb::compound("sub", {tb::i8("a", 2), tb::list("l", TAG_INT, {tb::i32(nullptr, 1), tb::i32(nullptr, 2)})})}));
}

const std::string original = "{v=1,s='x',sub={a=2,l=list:int32[1,2]}}";

std::vector<uint8_t> region_file()
{
    return rb::build({chunk_spec(0, 2, 1, rb::stored(chunk_tree().get(), 2), 2)});
}

// Chunk 0 of the region as saved.
std::string saved_chunk(const mt::mounted &fs)
{
    tb::tree_ptr back(rb::read_chunk(rb::read_file(fs.file()), 0, fs.file()));
    return back ? tree_text(back.get()) : "(none)";
}

// Opens path with flags (O_WRONLY and more) and writes text: the
// descriptor, or -1 with a test failure.
int open_and_write(const std::string &path, int flags, const std::string &text)
{
    int fd = open(path.c_str(), flags, 0644);
    EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
    if (fd >= 0 && write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        ADD_FAILURE() << "write to " << path << ": " << strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Writes text to path as a program that truncates and writes does; the
// errno of the close (0 when it succeeded).
int write_and_close(const std::string &path, const std::string &text)
{
    int fd = open_and_write(path, O_WRONLY | O_TRUNC, text);
    if (fd < 0)
        return -1;
    return close(fd) == 0 ? 0 : errno;
}

class SnbtFile : public mt::MountTest {};

// Read as SNBT, of the size stat gives, and never listed.
TEST_F(SnbtFile, ReadsTheSubtreeAndIsNotListed)
{
    mt::mounted fs;
    ASSERT_TRUE(fs.start(region_file(), {"-o", "region"}, "r.0.0.mca"));
    EXPECT_EQ(sh(fs, "cat @/0/sub/.snbt"), "{\n  a: 2b,\n  l: [\n    1,\n    2\n  ]\n}\n");
    EXPECT_EQ(sh(fs, "cat @/0/sub/l/.snbt"), "[\n  1,\n  2\n]\n");
    EXPECT_EQ(sh(fs, "stat -c %s @/0/.snbt; wc -c < @/0/.snbt"), "78\n78\n");
    EXPECT_EQ(sh(fs, "ls -a @/0 | tr '\\n' ' '; ls -a @/0/sub/l | tr '\\n' ' '"), "s sub v .type 0 1 ");
    EXPECT_EQ(sh(fs, "find @ | grep -c snbt; grep -rl a: @ | wc -l"), "0\n0\n");
    // Not a value: it cannot be removed or moved away.
    EXPECT_NE(mt::tool({"rm", fs.at("0/.snbt")}).status, 0);
    EXPECT_NE(mt::tool({"mv", fs.at("0/.snbt"), fs.at("0/t")}).status, 0);
    fs.finish();
    EXPECT_EQ(saved_chunk(fs), original);
}

struct write_case {
    const char *name;
    const char *path; // below the mount
    const char *text;
    int error;          // of the close
    const char *saved;  // chunk 0 afterwards
    const char *logged; // the reason logged, after "SNBT text not read in"
};

void PrintTo(const write_case &c, std::ostream *os) { *os << c.name; }

const write_case write_cases[] = {
    {"compound", "0/sub/.snbt", "{a: 7b, n: \"new\"}\n", 0, "{v=1,s='x',sub={a=7,n='new'}}", ""},
    {"list", "0/sub/l/.snbt", "[4, 5, 6]", 0, "{v=1,s='x',sub={a=2,l=list:int32[4,5,6]}}", ""},
    {"list_emptied", "0/sub/l/.snbt", "[]", 0, "{v=1,s='x',sub={a=2,l=list:invalid[]}}", ""},
    {"chunk_root", "0/.snbt", "{v: 9, d: 1.5d}", 0, "{v=9,d=1.5}", ""},
    {"parse_error", "0/sub/.snbt", "{a: 7b,\n  b: }", EINVAL, original.c_str(), ", line 2, column 6: "},
    {"list_for_compound", "0/sub/.snbt", "[1, 2]", EINVAL, original.c_str(),
     ": it holds a TAG_LIST where the directory is a TAG_COMPOUND"},
    {"number_for_list", "0/sub/l/.snbt", "5", EINVAL, original.c_str(),
     ": it holds a TAG_INT where the directory is a TAG_LIST"},
};

class SnbtWrite : public mt::MountTestWith<write_case> {};

// Text written and closed replaces the subtree; a failure leaves it and is
// logged with its place.
TEST_P(SnbtWrite, ReplacesAtClose)
{
    const auto &c = GetParam();
    mt::mounted fs;
    ASSERT_TRUE(fs.start(region_file(), {"-o", "region"}, "r.0.0.mca"));
    EXPECT_EQ(write_and_close(fs.at(c.path), c.text), c.error);
    mf::outcome o = fs.finish(0, {R"(burlfs\[\d+\]: SNBT text not read in.*)"});
    EXPECT_EQ(saved_chunk(fs), c.saved);
    EXPECT_EQ(o.log.find(std::string("SNBT text not read in") + c.logged) != std::string::npos, *c.logged != 0)
        << o.log;
}

INSTANTIATE_TEST_SUITE_P(SnbtFile, SnbtWrite, testing::ValuesIn(write_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Shell tools: a redirection (truncate, write, close), sed -i (a new file
// beside it renamed onto .snbt), and loose text from another directory
// renamed onto a list's .snbt; nothing else can be renamed onto it.
struct shell_case {
    const char *name;
    const char *command; // "@" is the mount root
    const char *check;   // a command whose output is shown
    const char *shown;
    const char *saved; // chunk 0 afterwards
};

void PrintTo(const shell_case &c, std::ostream *os) { *os << c.name; }

const shell_case shell_cases[] = {
    {"redirection", "printf '{a: 4b}' > @/0/sub/.snbt", "ls @/0/sub", "a\n", "{v=1,s='x',sub={a=4}}"},
    {"sed_in_place", "sed -i 's/2b/5b/; s/\"x\"/\"y\"/' @/0/.snbt", "ls @/0; cat @/0/sub/a", "s\nsub\nv\n5\n",
     "{v=1,s='y',sub={a=5,l=list:int32[1,2]}}"},
    {"loose_text_from_elsewhere", "printf '[3]' > @/0/t && mv @/0/t @/0/sub/l/.snbt && ! mv @/0/v @/0/sub/.snbt",
     "ls @/0; cat @/0/sub/l/0", "s\nsub\nv\n3\n", "{v=1,s='x',sub={a=2,l=list:int32[3]}}"},
};

class SnbtShell : public mt::MountTestWith<shell_case> {};

TEST_P(SnbtShell, EditsTheSubtree)
{
    const auto &c = GetParam();
    mt::mounted fs;
    ASSERT_TRUE(fs.start(region_file(), {"-o", "region"}, "r.0.0.mca"));
    sh(fs, c.command);
    EXPECT_EQ(sh(fs, c.check), c.shown);
    fs.finish();
    EXPECT_EQ(saved_chunk(fs), c.saved);
}

INSTANTIATE_TEST_SUITE_P(SnbtFile, SnbtShell, testing::ValuesIn(shell_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// An editor that saves into a new file, flushes it and renames it onto
// .snbt; handles open below the replaced subtree go stale, a handle on the
// directory's .snbt reads the text as it was at its open, as on a file
// replaced by a rename, and a new one reads the new text.
TEST_F(SnbtFile, EditorWritesAndRenames)
{
    mt::mounted fs;
    ASSERT_TRUE(fs.start(region_file(), {"-o", "region"}, "r.0.0.mca"));
    int below = open(fs.at("0/sub/a").c_str(), O_RDONLY);
    int text = open(fs.at("0/sub/.snbt").c_str(), O_RDONLY);
    ASSERT_GE(below, 0);
    ASSERT_GE(text, 0);
    std::string swap = fs.at("0/sub/.snbt.swp");
    int fd = open_and_write(swap, O_CREAT | O_WRONLY | O_EXCL, "{a: 3b, l: [7]}\n");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fsync(fd), 0);
    EXPECT_EQ(close(fd), 0);
    ASSERT_EQ(rename(swap.c_str(), fs.at("0/sub/.snbt").c_str()), 0) << strerror(errno);
    char buf[64];
    errno = 0;
    EXPECT_EQ(read(below, buf, sizeof buf), -1);
    EXPECT_EQ(errno, ESTALE);
    ssize_t n = pread(text, buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), "{\n  a: 2b,\n  l: [\n    1,\n    2\n  ]\n}\n");
    close(below);
    close(text);
    EXPECT_EQ(sh(fs, "ls @/0/sub; cat @/0/sub/.snbt"), "a\nl\n{\n  a: 3b,\n  l: [\n    7\n  ]\n}\n");
    fs.finish();
    EXPECT_EQ(saved_chunk(fs), "{v=1,s='x',sub={a=3,l=list:int32[7]}}");
}

// fsync reads the text in and saves it, before the close.
TEST_F(SnbtFile, FsyncReadsInAndSaves)
{
    mt::mounted fs;
    ASSERT_TRUE(fs.start(region_file(), {"-o", "region"}, "r.0.0.mca"));
    int fd = open_and_write(fs.at("0/sub/l/.snbt"), O_WRONLY | O_TRUNC, "[8, 9]");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fsync(fd), 0) << strerror(errno);
    EXPECT_EQ(saved_chunk(fs), "{v=1,s='x',sub={a=2,l=list:int32[8,9]}}");
    EXPECT_EQ(close(fd), 0);
    fs.finish();
}

// The root of an NBT file has one too; a compound child named .snbt is
// shown escaped, and one named %2Esnbt escaped in turn.
TEST_F(SnbtFile, RootOfAnNbtFileAndTheEscape)
{
    tb::tree_ptr tree(tb::compound("", {tb::str(".snbt", "hidden"), tb::str("%2Esnbt", "p")}));
    mt::mounted fs;
    ASSERT_TRUE(fs.start(mt::nbt_file(tree.get()), {}));
    EXPECT_EQ(sh(fs, "ls @; cat @/%2Esnbt @/%252Esnbt"), "%252Esnbt\n%2Esnbt\nhidden\np\n");
    EXPECT_EQ(sh(fs, "cat @/.snbt"), "{\n  .snbt: \"hidden\",\n  \"%2Esnbt\": \"p\"\n}\n");
    sh(fs, "printf '{\".snbt\": \"new\"}' > @/.snbt");
    EXPECT_EQ(sh(fs, "ls @; cat @/%2Esnbt"), "%2Esnbt\nnew\n");
    fs.finish();
    tb::tree_ptr back = saved_tree(fs);
    ASSERT_TRUE(back);
    EXPECT_EQ(tree_text(back.get()), "{.snbt='new'}");
}

} // namespace
