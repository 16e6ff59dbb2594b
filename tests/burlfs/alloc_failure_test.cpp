// Every allocation of start-up scanning and of the lookups fails in turn: the
// failure is reported (exit status 1 with its message, or -ENOMEM from an
// operation), nothing crashes and nothing is left allocated.
#include <gtest/gtest.h>

#include <unistd.h>

#include "mount/command_line.h"
#include "tree/chunk_reading.h"
#include "chunk_spec.h"
#include "failing_alloc.h"
#include "in_process.h"
#include "temp_dir.h"
#include "mount_fixture.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

// Runs op with each allocation failing in turn; op returns its result, which
// is expected when nothing failed and expected or -ENOMEM otherwise.
template <class Op> void expect_enomem_or(const char *what, int expected, Op op)
{
    long failures = failing_alloc::each_failure(op, [&](bool failed, int result) {
        if (failed)
            EXPECT_TRUE(result == expected || result == -ENOMEM) << what << ": " << result;
        else
            EXPECT_EQ(result, expected) << what;
        EXPECT_EQ(failing_alloc::live(), 0) << what << ": blocks left";
    });
    EXPECT_GE(failures, 1) << what;
}

TEST(AllocFailure, Lookups)
{
    mount_settings s;
    s.use_type_prefix = 1;
    ip::installed_tree t(tb::compound("", {tb::list("l", TAG_INT, {tb::i32(nullptr, 1)}),
                                           tb::compound("c", {tb::str("x", "long enough to need the heap")}),
                                           tb::i32("a_name_too_long_for_a_short_string", 1)}),
                         s);
    // The operations are called directly, so that the test itself allocates
    // nothing while allocations fail.
    const auto &ops = ip::ops();
    struct stat st;
    expect_enomem_or("type file", 0, [&] { return ops.getattr("/l/.type", &st); });
    expect_enomem_or("nested value", 0, [&] { return ops.getattr("/compound:c/string:x", &st); });
    expect_enomem_or("open and release", 0, [&] {
        handle_id fh = 0;
        int r = ops.open("/l/0", O_RDONLY, fh);
        if (r == 0)
            ops.release(fh);
        return r;
    });
    expect_enomem_or("listing", 0, [&] {
        handle_id fh = 0;
        int r = ops.open("/", O_RDONLY, fh);
        if (r == 0) {
            auto ignore = [](const char *) {};
            r = ops.readdir("/", entry_sink(ignore), fh);
            ops.release(fh);
        }
        return r;
    });
}

TEST(AllocFailure, RegionLookups)
{
    tmp::dir dir;
    tb::tree_ptr chunk(tb::compound("", {tb::i32("v", 5), tb::bytes("b", std::vector<uint8_t>(9000, 1))}));
    rb::write_file((dir / "r.mca"), rb::build({chunk_spec(5, 2, 4, rb::compressed(chunk.get()))}));
    mount_settings s;
    s.read_only = 1;
    ip::installed_region r((dir / "r.mca"), s);
    ASSERT_TRUE(r.ok());
    struct stat st;
    expect_enomem_or("chunk link", 0, [&] { return ip::ops().getattr("/5,1", &st); });
    expect_enomem_or("chunk parse", 0, [&] {
        int result = ip::ops().getattr("/5/v", &st);
        nbt_free(ip::mounted().file().chunks[5].tree); // parse again in the next run
        ip::mounted().file().chunks[5].tree = nullptr;
        return result;
    });
}

// A load that runs out of memory releases the unchanged chunks and is tried
// once more: whichever allocation of the lookup fails, the value is served
// unless the failure lay outside the load (-ENOMEM then), and after a retry
// the chunk loaded before has gone. Nothing is left allocated but the tree.
TEST(AllocFailure, ChunkLoadIsTriedAgain)
{
    tmp::dir dir;
    tb::tree_ptr zero(tb::compound("", {tb::i32("v", 0), tb::str("s", "a string long enough for the heap")}));
    tb::tree_ptr one(tb::compound("", {tb::i32("v", 1), tb::bytes("b", std::vector<uint8_t>(9000, 1))}));
    rb::write_file((dir / "r.mca"), rb::build({chunk_spec(0, 2, 1, rb::compressed(zero.get())),
                                               chunk_spec(1, 3, 4, rb::compressed(one.get()))}));
    mount_settings s;
    s.read_only = 1;
    ip::installed_region r((dir / "r.mca"), s);
    ASSERT_TRUE(r.ok());
    const auto &ops = ip::ops();
    struct stat st;
    long served_after_retry = 0;
    for (long n = 1;; n++) {
        release_unchanged_chunks(ip::mounted(), region_chunk_count);
        ASSERT_EQ(ops.getattr("/0/v", &st), 0);
        failing_alloc::arm(n);
        int result = ops.getattr("/1/v", &st);
        bool failed = failing_alloc::failed();
        release_unchanged_chunks(ip::mounted(), 0);
        long left = failing_alloc::live();
        failing_alloc::disarm();
        EXPECT_EQ(left, 0) << n << ": blocks left";
        if (!failed) {
            EXPECT_EQ(result, 0);
            break;
        }
        EXPECT_TRUE(result == 0 || result == -ENOMEM) << n << ": " << result;
        if (result == 0 && !ip::mounted().file().chunks[0].tree)
            served_after_retry++;
    }
    EXPECT_GE(served_after_retry, 1);
}

int create_value()
{
    handle_id fh = 0;
    int r = ip::ops().create("/c/int32:fresh_value_name", 0644, fh);
    if (r == 0)
        ip::ops().release(fh);
    return r;
}

int grow_string()
{
    handle_id fh = 0;
    if (int r = ip::ops().open("/c/s", O_WRONLY, fh))
        return r;
    int r = ip::ops().write(nullptr, "more", 4, 40, fh);
    ip::ops().release(fh);
    return r < 0 ? r : 0;
}

// A compound's SNBT text written and read in at the flush of its handle.
int replace_by_text()
{
    handle_id fh = 0;
    if (int r = ip::ops().open("/c/.snbt", O_WRONLY | O_TRUNC, fh))
        return r;
    const char text[] = "{s: \"a text longer than the one before\", m: [1, 2], n: {}}";
    int r = ip::ops().write(nullptr, text, sizeof text - 1, 0, fh);
    int flushed = r < 0 ? 0 : ip::ops().flush(fh);
    ip::ops().release(fh);
    return r < 0 ? r : flushed;
}

// A change that runs out of memory reports -ENOMEM and leaves the tree as it
// was, with nothing left allocated.
TEST(AllocFailure, ChangesAreAllOrNothing)
{
    struct change {
        const char *name;
        int (*op)();
    };
    static const change changes[] = {
        {"create", create_value},
        {"mkdir list", [] { return ip::ops().mkdir("/c/list:a_list_with_a_long_name", 0755); }},
        {"rename between compounds", [] { return ip::ops().rename("/c/s", "/d/a_new_and_rather_long_name"); }},
        {"rename into list", [] { return ip::ops().rename("/c/n", "/l/1"); }},
        {"grow array", [] { return ip::ops().truncate("/a", 4096); }},
        {"create element", [] { return ip::ops().mkdir("/a/700", 0755); }},
        {"grow string", grow_string},
        {"SNBT text read in", replace_by_text},
    };
    for (const auto &c : changes) {
        long failures = 0;
        for (long n = 1;; n++) {
            ip::installed_tree t(tb::compound("", {tb::compound("c", {tb::str("s", "text"), tb::i32("n", 1)}),
                                                   tb::compound("d"), tb::list("l", TAG_INT, {tb::i32(nullptr, 2)}),
                                                   tb::ints("a", {1})}));
            std::string before = tree_text(ip::mounted().file().tree());
            failing_alloc::arm(n);
            int result = c.op();
            bool failed = failing_alloc::failed();
            failing_alloc::disarm();
            if (!failed) {
                EXPECT_EQ(result, 0) << c.name;
                break;
            }
            failures++;
            if (result == -ENOMEM) {
                EXPECT_EQ(tree_text(ip::mounted().file().tree()), before) << c.name << ": changed although it failed";
                EXPECT_EQ(failing_alloc::live(), 0) << c.name << ": blocks left";
            } else {
                EXPECT_EQ(result, 0) << c.name; // a failure it could do without
            }
        }
        EXPECT_GE(failures, 1) << c.name;
    }
}

TEST(AllocFailure, CommandLine)
{
    // The messages go to an unbuffered temporary file, made before the
    // allocations are counted.
    FILE *err = tmpfile();
    ASSERT_TRUE(err);
    setvbuf(err, nullptr, _IONBF, 0);
    std::vector<std::string> args{"burlfs", "-f", "-o", "allow_other,debug,ro,writefile=/some/long/path/w.nbt",
                                  "-o", "a,b", "file.nbt", "mount-point-with-a-long-name"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    long failures = failing_alloc::each_failure(
        [&] {
            ftruncate(fileno(err), 0);
            rewind(err);
            command_line cl;
            int status = scan_command_line(int(argv.size()), argv.data(), cl, stdout, err);
            if (status != -1)
                return status;
            try {
                return int(fuse_argument_vector(cl).size());
            } catch (const std::bad_alloc &) {
                return -2; // start-up reports this one as "malloc"
            }
        },
        [&](bool failed, int result) {
            char text[256] = {};
            rewind(err);
            size_t n = fread(text, 1, sizeof text - 1, err);
            std::string message(text, n);
            if (!failed) {
                EXPECT_EQ(result, 11);
            } else if (result != -2) {
                EXPECT_EQ(result, 1);
                EXPECT_TRUE(message == "realloc: Cannot allocate memory\n" ||
                            message == "parse_extended_options: realloc: Cannot allocate memory\n")
                    << "\"" << message << "\"";
            }
            EXPECT_EQ(failing_alloc::live(), 0);
        });
    fclose(err);
    EXPECT_GE(failures, 1);
}

} // namespace
