/*
 * Drives burlfs mounts for tests. A mounted object writes bytes into its scratch directory, starts
 * burlfs on that file at the mnt subdirectory, and on finish waits for the process and checks its
 * exit status and log. SharedMount keeps one such object in a static field for a whole suite. sh
 * and expect_tool run shell tools with each "@" replaced by the mount root.
 */
#include "mount_test_support.h"

#include <cerrno>
#include <cstdlib>

#include "region_builder.h"

namespace mt {

bool mounted::start(const std::vector<uint8_t> &bytes, const std::vector<std::string> &args, const std::string &name)
{
    std::string file = dir_ / name;
    rb::write_file(file, bytes);
    return start_file(file, args);
}

bool mounted::start_file(const std::string &file, const std::vector<std::string> &args)
{
    file_ = file;
    // The address-space limit is handed to the mount before start runs, so limit_address_space
    // only counts when called before start_file.
    fs_ = std::make_unique<mf::mount>(BURLFS_PATH, file, dir_ / "mnt", args);
    fs_->limit_address_space(address_space_);
    if (!fs_->start()) {
        // Dropping the handle on failure keeps up() false and turns a later finish into a no-op.
        fs_.reset();
        return false;
    }
    return true;
}

mf::outcome mounted::finish(int status, const std::vector<std::string> &allowed)
{
    // Nothing mounted (never started, failed start, or already finished) yields a default outcome
    // without any checks, so a second finish does nothing.
    if (!fs_)
        return {};
    mf::outcome o = fs_->finish();
    // After this, root() and at() dereference a null handle and must not be called.
    fs_.reset();
    if (status != any_status) {
        EXPECT_EQ(o.status, status) << o.log;
    }
    // Any log line matching neither the usual lines nor the allowed patterns fails the test, which
    // prints the whole log.
    std::vector<std::string> bad = mf::unexpected_lines(o.log, allowed);
    EXPECT_TRUE(bad.empty()) << "unexpected messages:\n" << o.log;
    return o;
}

void SharedMount::mount_shared(const std::vector<uint8_t> &bytes, const std::vector<std::string> &args,
                               const std::string &name)
{
    std::string why;
    // The reason is dropped and fs stays null; SetUp then skips or fails through MountTest::SetUp.
    if (!mf::fuse_usable(why))
        return;
    fs = std::make_unique<mounted>();
    if (!fs->start(bytes, args, name))
        fs.reset();
}

mf::outcome SharedMount::unmount_shared(const std::vector<std::string> &allowed, std::vector<uint8_t> *saved)
{
    mf::outcome o;
    if (fs) {
        // The shared mount must exit with status 0. The file is read only after burlfs has exited,
        // so saved holds the file as burlfs left it.
        o = fs->finish(0, allowed);
        if (saved)
            *saved = rb::read_file(fs->file());
    }
    // Resetting even when fs was already null lets TearDownTestSuite follow an explicit
    // unmount_shared without a second finish.
    fs.reset();
    return o;
}

nbt_node *parse_saved(const std::vector<uint8_t> &bytes) { return nbt_parse_compressed(bytes.data(), bytes.size()); }

void MountTest::SetUp() { BURL_REQUIRE_MOUNTS(); }

std::string MountTest::sh(const mounted &fs, const std::string &command)
{
    proc::result r = tool({"bash", "-c", substitute(command, fs.root())});
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    return r.out;
}

tb::tree_ptr MountTest::saved_tree(const mounted &fs)
{
    tb::tree_ptr saved(parse_saved(rb::read_file(fs.file())));
    // errno is read right after the failed parse and shown through nbt_status.
    EXPECT_TRUE(saved) << fs.file() << ": " << nbt_error_to_string(nbt_status(errno));
    return saved;
}

void SharedMount::SetUp()
{
    MountTest::SetUp();
    // Stopping here after a skip or fatal failure keeps the missing mount from being reported a
    // second time.
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(fs) << "the shared mount did not come up";
}

proc::result tool(const std::vector<std::string> &argv)
{
    // argv.at(0) throws std::out_of_range for an empty argv; the remaining items become the
    // arguments.
    return proc::run(argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()));
}

proc::result burlfs(const std::vector<std::string> &args, const std::string &cwd)
{
    proc::options o;
    o.argv0 = "burlfs";
    o.cwd = cwd;
    return proc::run(BURLFS_PATH, args, o);
}

proc::result burlfs_within(int seconds, const std::vector<std::string> &args)
{
    // timeout sends KILL after seconds. bash binds BURLFS_PATH to $0 and args to $@, and exec -a
    // replaces the shell with burlfs under argument zero "burlfs", so timeout's child is burlfs
    // itself.
    std::vector<std::string> argv{"-s", "KILL", std::to_string(seconds), "bash", "-c", "exec -a burlfs \"$0\" \"$@\"",
                                  BURLFS_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return proc::run("timeout", argv);
}

const char *burlfs_program() { return BURLFS_PATH; }

std::vector<uint8_t> nbt_file(const nbt_node *tree, nbt_compression c) { return rb::compressed(tree, c); }

void PrintTo(const tool_case &c, std::ostream *os) { *os << c.name; }

std::string substitute(std::string text, const std::string &root)
{
    // The next search starts past the inserted root, so an "@" inside root is never replaced
    // again; for example, "@/c" with root "/m" becomes "/m/c".
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + root.size()))
        text.replace(at, 1, root);
    return text;
}

void expect_tool(const tool_case &c, const std::string &root)
{
    std::vector<std::string> argv;
    for (const auto &a : c.argv)
        argv.push_back(substitute(a, root));
    proc::result r = tool(argv);
    // The expected output is substituted too, so cases can name paths under the root.
    EXPECT_EQ(r.out, substitute(c.out, root));
    EXPECT_EQ(r.status, c.status) << r.err;
}

} // namespace mt
