// mount.nbt: the helper that mount(8) runs for the file-system type "nbt".
// It turns mount(8)'s arguments into burlfs's command line (mount_args.h),
// runs burlfs from the bin directory beside its own sbin directory, and
// reports burlfs's result in mount(8)'s exit statuses.
#include <cstdio>
#include <string>

#include "burl_version.h"
#include "mount_args.h"
#include "run_burlfs.h"

namespace {

// What --help prints after the usage line; mount.nbt(8) says more.
const char *const help_text =
    "The helper that mount(8) runs for the file-system type nbt: it runs burlfs\n"
    "with the file, the mount point and the options that burlfs takes.\n"
    "\n"
    "  -s             ignored (sloppy)\n"
    "  -f             do nothing (fake)\n"
    "  -n, -v         handed on; -v copies burlfs's log to standard error\n"
    "  -o OPTIONS     burlfs's mount options; those for mount(8) alone are dropped\n"
    "  -t nbt         the type\n"
    "  -N NAMESPACE   enter that mount namespace first\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n";

int run(const char *prog, const mount_nbt::plan &p)
{
    if (!p.ns.empty() && !mount_nbt::enter_namespace(prog, p.ns))
        return mount_nbt::exit_failure;
    return mount_nbt::run_burlfs(prog, p.args);
}

} // namespace

int main(int argc, char **argv)
{
    const char *prog = argc > 0 ? argv[0] : "mount.nbt";
    mount_nbt::plan p = mount_nbt::translate(std::vector<std::string>(argv + (argc > 0), argv + argc));
    switch (p.what) {
    case mount_nbt::action::help:
        std::printf(mount_nbt::usage, prog);
        std::fputs(help_text, stdout);
        return 0;
    case mount_nbt::action::version:
        std::printf("mount.nbt %s\n", BURL_VERSION);
        return 0;
    case mount_nbt::action::fake:
        return 0;
    case mount_nbt::action::refuse:
        std::fprintf(stderr, "%s: %s\n", prog, p.message.c_str());
        std::fprintf(stderr, mount_nbt::usage, prog);
        return mount_nbt::exit_usage;
    case mount_nbt::action::run:
        break;
    }
    return run(prog, p);
}
