// The helper's translation of what mount(8) hands it into burlfs's command
// line: one table of argument vectors with the plan they give.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "mount_args.h"
#include "umount_args.h"

namespace {

using mount_nbt::action;
using strings = std::vector<std::string>;

// argv is what the helper receives and what is the expected action. args and ns are checked only
// for action::run, and message only for action::refuse.
struct args_case {
    const char *name;
    strings argv;
    action what;
    strings args;         // for action::run
    std::string ns;       // for action::run
    std::string message;  // a part of the message, for action::refuse
};

// Prints the case by its name in gtest messages.
void PrintTo(const args_case &c, std::ostream *os) { *os << c.name; }

// The pair the translation adds when the options name neither fsname nor subtype: the source as
// fsname, and nbt as subtype.
const strings names = {"-o", "fsname=/d/x.nbt,subtype=nbt"};

// Takes a by value, appends b and returns it, so expected vectors can be assembled from pieces.
strings operator+(strings a, const strings &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// "--", the source and the mount point end every run plan for the source "/d/x.nbt".
const strings tail = {"--", "/d/x.nbt", "/mnt"};

// noexec, nosuid and nodev are kept while nofail, _netdev, user and similar options are dropped.
// If only dropped options remain, no user -o is emitted. Two -o merge into one. Naming one of
// fsname or subtype yields a separate -o for the other alone. A source containing a comma gets no
// fsname. The -N value goes to ns, not args. -s is dropped, -n and -v are passed separately, and
// -f anywhere gives fake. Help beats version.
std::vector<args_case> cases()
{
    return {
        {"plain", {"/d/x.nbt", "/mnt", "-o", "rw"}, action::run,
         strings{"-o", "rw"} + names + tail, "", ""},
        {"read_only_region", {"/d/x.nbt", "/mnt", "-o", "ro,region"}, action::run,
         strings{"-o", "ro,region"} + names + tail, "", ""},
        {"no_options", {"/d/x.nbt", "/mnt"}, action::run, names + tail, "", ""},
        {"all_burlfs_options",
         {"/d/x.nbt", "/mnt", "-o",
          "rw,typeprefix,region,umask=022,writefile=/w,compression=zlib,chunksymlink=visible,"
          "arraybyteorder=big,allow_other"},
         action::run,
         strings{"-o", "rw,typeprefix,region,umask=022,writefile=/w,compression=zlib,"
                       "chunksymlink=visible,arraybyteorder=big,allow_other"} +
             names + tail,
         "", ""},
        {"mount_only_options_removed",
         {"/d/x.nbt", "/mnt", "-o",
          "rw,noexec,nosuid,nodev,nofail,user,users,owner,group,_netdev,defaults,auto,noauto,"
          "nouser,x-systemd.automount,X-mount.mkdir,comment=x,typeprefix"},
         action::run, strings{"-o", "rw,noexec,nosuid,nodev,typeprefix"} + names + tail, "", ""},
        {"only_mount_options", {"/d/x.nbt", "/mnt", "-o", "nofail,_netdev"}, action::run,
         names + tail, "", ""},
        {"empty_items_dropped", {"/d/x.nbt", "/mnt", "-o", ",rw,,ro,"}, action::run,
         strings{"-o", "rw,ro"} + names + tail, "", ""},
        {"quotes_removed", {"/d/x.nbt", "/mnt", "-o", "rw,writefile=\"/a b\""}, action::run,
         strings{"-o", "rw,writefile=/a b"} + names + tail, "", ""},
        {"quoted_comma_refused", {"/d/x.nbt", "/mnt", "-o", "rw,writefile=\"/a,b\""},
         action::refuse, {}, "", "comma"},
        {"remount_refused", {"/d/x.nbt", "/mnt", "-o", "ro,remount"}, action::refuse, {}, "",
         "remount"},
        {"verbose_and_nomtab_kept", {"/d/x.nbt", "/mnt", "-n", "-v", "-o", "rw"}, action::run,
         strings{"-n", "-v", "-o", "rw"} + names + tail, "", ""},
        {"sloppy_dropped", {"/d/x.nbt", "/mnt", "-s", "-o", "rw"}, action::run,
         strings{"-o", "rw"} + names + tail, "", ""},
        {"letters_combined", {"/d/x.nbt", "/mnt", "-snv", "-o", "rw"}, action::run,
         strings{"-n", "-v", "-o", "rw"} + names + tail, "", ""},
        {"fake_runs_nothing", {"/d/x.nbt", "/mnt", "-f", "-o", "rw"}, action::fake, {}, "", ""},
        {"fake_among_letters", {"/d/x.nbt", "/mnt", "-sfv", "-o", "rw"}, action::fake, {}, "",
         ""},
        {"type_handed_on", {"/d/x.nbt", "/mnt", "-o", "rw", "-t", "nbt.sub"}, action::run,
         strings{"-o", "rw"} + names + strings{"-t", "nbt.sub"} + tail, "", ""},
        {"namespace_entered", {"x.nbt", "/mnt", "-o", "rw", "-N", "/proc/7/fd/4"}, action::run,
         strings{"-o", "rw", "-o", "fsname=x.nbt,subtype=nbt", "--", "x.nbt", "/mnt"},
         "/proc/7/fd/4", ""},
        {"options_merged", {"/d/x.nbt", "/mnt", "-o", "rw", "-o", "typeprefix"}, action::run,
         strings{"-o", "rw,typeprefix"} + names + tail, "", ""},
        {"own_fsname_kept", {"/d/x.nbt", "/mnt", "-o", "rw,fsname=mine"}, action::run,
         strings{"-o", "rw,fsname=mine", "-o", "subtype=nbt"} + tail, "", ""},
        {"own_subtype_kept", {"/d/x.nbt", "/mnt", "-o", "subtype=x"}, action::run,
         strings{"-o", "subtype=x", "-o", "fsname=/d/x.nbt"} + tail, "", ""},
        {"source_with_comma_not_named", {"/d/a,ro", "/mnt", "-o", "rw"}, action::run,
         strings{"-o", "rw", "-o", "subtype=nbt", "--", "/d/a,ro", "/mnt"}, "", ""},
        {"source_like_an_option", {"--", "-x.nbt", "/mnt"}, action::run,
         strings{"-o", "fsname=-x.nbt,subtype=nbt", "--", "-x.nbt", "/mnt"}, "", ""},
        {"options_before_names", {"-o", "rw", "/d/x.nbt", "/mnt"}, action::run,
         strings{"-o", "rw"} + names + tail, "", ""},
        {"help", {"-h"}, action::help, {}, "", ""},
        {"long_help", {"/d/x.nbt", "--help"}, action::help, {}, "", ""},
        {"version", {"--version"}, action::version, {}, "", ""},
        {"version_short", {"-V", "/d/x.nbt", "/mnt"}, action::version, {}, "", ""},
        {"help_wins_over_version", {"-V", "-h"}, action::help, {}, "", ""},
        {"missing_mount_point", {"/d/x.nbt", "-o", "rw"}, action::refuse, {}, "", "needed"},
        {"third_name", {"/d/x.nbt", "/mnt", "/other"}, action::refuse, {}, "", "too many"},
        {"unknown_letter", {"/d/x.nbt", "/mnt", "-q"}, action::refuse, {}, "", "'-q'"},
        {"unknown_long_option", {"/d/x.nbt", "/mnt", "--fake"}, action::refuse, {}, "",
         "'--fake'"},
        {"option_value_missing", {"/d/x.nbt", "/mnt", "-o"}, action::refuse, {}, "",
         "'-o' requires"},
        {"namespace_value_missing", {"/d/x.nbt", "/mnt", "-N"}, action::refuse, {}, "",
         "'-N' requires"},
    };
}

class Translate : public testing::TestWithParam<args_case> {};

// Translates argv and checks the action. For run it compares the exact arguments and namespace;
// for refuse it checks only that the message contains the expected words.
TEST_P(Translate, GivesThePlan)
{
    const args_case &c = GetParam();
    mount_nbt::plan p = mount_nbt::translate(c.argv);
    // The action is compared as ints so gtest can print a mismatch, and the plan's message
    // explains why it differed.
    ASSERT_EQ(static_cast<int>(p.what), static_cast<int>(c.what)) << p.message;
    if (c.what == action::run) {
        EXPECT_EQ(p.args, c.args);
        EXPECT_EQ(p.ns, c.ns);
    }
    if (c.what == action::refuse) {
        EXPECT_NE(p.message.find(c.message), std::string::npos) << p.message;
    }
}

// Uses each case name as the test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(MountArgs, Translate, testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Places code in the second byte, as waitpid reports a normal exit: exited(1) is 256. The first
// assertion below checks that the platform decodes it that way.
int exited(int code) { return code << 8; } // a wait status as waitpid gives it

// 0 stays 0 and 255 becomes exit_usage. Other exit codes, such as 1 and 127, become exit_failure,
// as does death by a signal.
TEST(ExitStatus, MapsBurlfsResultsToMountStatuses)
{
    ASSERT_TRUE(WIFEXITED(exited(255)) && WEXITSTATUS(exited(255)) == 255);
    EXPECT_EQ(mount_nbt::exit_status(exited(0)), 0);
    EXPECT_EQ(mount_nbt::exit_status(exited(255)), mount_nbt::exit_usage);
    EXPECT_EQ(mount_nbt::exit_status(exited(1)), mount_nbt::exit_failure);
    EXPECT_EQ(mount_nbt::exit_status(exited(127)), mount_nbt::exit_failure);
    // SIGKILL alone is the wait status of a process killed by that signal, which is not a normal
    // exit.
    EXPECT_EQ(mount_nbt::exit_status(SIGKILL), mount_nbt::exit_failure); // killed
    ASSERT_FALSE(WIFEXITED(SIGKILL));
}


// The unmount helper: what umount(8) hands it, and the two command lines it
// can run (burlfs -u for a mount of burlfs, umount -i for any other).
struct unmount_case {
    const char *name;
    strings argv;
    action what;
    // The expected arguments for burlfs -u.
    strings burlfs;      // for action::run
    // The expected arguments for umount -i.
    strings plain;       // for action::run
    std::string ns;      // for action::run
    std::string message; // a part of the message, for action::refuse
};

// Prints the case by its name in gtest messages.
void PrintTo(const unmount_case &c, std::ostream *os) { *os << c.name; }

// -l and -f reach both command lines. -n, -r and -v reach only umount -i, and -t with its value is
// consumed. The -N value becomes ns. The target always follows "--", so a target named "-" is not
// read as an option.
std::vector<unmount_case> unmount_cases()
{
    return {
        {"statfs_path", {"/mnt", "-n"}, action::run, {"-u", "--", "/mnt"}, {"-i", "-n", "--", "/mnt"}, "", ""},
        {"mount_table_path", {"/mnt", "-t", "fuse.nbt"}, action::run, {"-u", "--", "/mnt"}, {"-i", "--", "/mnt"}, "", ""},
        {"lazy_force_verbose", {"/mnt", "-l", "-f", "-v"}, action::run, {"-u", "-l", "-f", "--", "/mnt"},
         {"-i", "-l", "-f", "-v", "--", "/mnt"}, "", ""},
        {"letters_combined", {"/mnt", "-nlr"}, action::run, {"-u", "-l", "--", "/mnt"},
         {"-i", "-n", "-l", "-r", "--", "/mnt"}, "", ""},
        {"namespace", {"/mnt", "-N", "/proc/1/ns/mnt"}, action::run, {"-u", "--", "/mnt"}, {"-i", "--", "/mnt"},
         "/proc/1/ns/mnt", ""},
        {"dash_named_target", {"-", "-n"}, action::run, {"-u", "--", "-"}, {"-i", "-n", "--", "-"}, "", ""},
        {"help", {"--help"}, action::help, {}, {}, "", ""},
        {"help_letter_with_target", {"/mnt", "-h"}, action::help, {}, {}, "", ""},
        {"version", {"--version"}, action::version, {}, {}, "", ""},
        {"version_letter", {"-V"}, action::version, {}, {}, "", ""},
        {"no_target", {"-n"}, action::refuse, {}, {}, "", "mount point is needed"},
        {"two_targets", {"/a", "/b"}, action::refuse, {}, {}, "", "too many"},
        {"unknown_letter", {"/mnt", "-x"}, action::refuse, {}, {}, "", "invalid option '-x'"},
        {"type_value_missing", {"/mnt", "-t"}, action::refuse, {}, {}, "", "'-t' requires"},
    };
}

class TranslateUnmount : public testing::TestWithParam<unmount_case> {};

// Both command lines are derived from the same plan, and each is compared exactly for run cases.
TEST_P(TranslateUnmount, GivesThePlan)
{
    const unmount_case &c = GetParam();
    mount_nbt::unmount_plan p = mount_nbt::translate_unmount(c.argv);
    ASSERT_EQ(static_cast<int>(p.what), static_cast<int>(c.what)) << p.message;
    if (c.what == action::run) {
        EXPECT_EQ(mount_nbt::burlfs_unmount_args(p), c.burlfs);
        EXPECT_EQ(mount_nbt::plain_umount_args(p), c.plain);
        EXPECT_EQ(p.ns, c.ns);
    }
    if (c.what == action::refuse) {
        EXPECT_NE(p.message.find(c.message), std::string::npos) << p.message;
    }
}

// Uses each case name as the test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(UmountArgs, TranslateUnmount, testing::ValuesIn(unmount_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
