/*
 * Parses the unmount helper's arguments into an unmount_plan and builds two argument lists from
 * it: one for burlfs -u and one for umount -i. translate_unmount accepts single letters grouped
 * after one dash, collects the words that are not options, and settles help and version before it
 * counts those words, so -h needs no mount point.
 */
#include "umount_args.h"

#include <string_view>

namespace mount_nbt {

namespace {

// A plan whose what is still the default, refuse, carrying message.
unmount_plan refused(std::string message)
{
    unmount_plan p;
    p.message = std::move(message);
    return p;
}

} // namespace

unmount_plan translate_unmount(const std::vector<std::string> &argv)
{
    unmount_plan p;
    std::vector<std::string> positional;
    bool help = false, version = false;
    for (size_t i = 0; i < argv.size(); i++) {
        const std::string &arg = argv[i];
        // A lone "-" is also taken as a positional argument.
        if (arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        // Only these two long options are recognised whole; any other word starting with "--"
        // fails at its second dash as an invalid option.
        if (arg == "--help" || arg == "--version") {
            (arg == "--help" ? help : version) = true;
            continue;
        }
        // Each letter after the dash is handled in turn: "-lv" gives the flags "-l" and "-v".
        for (char letter : std::string_view(arg).substr(1)) {
            switch (letter) {
            case 'f':
            case 'l':
            case 'n':
            case 'r':
            case 'v':
                p.flags.push_back(std::string("-") + letter);
                break;
            case 'h':
                help = true;
                break;
            case 'V':
                version = true;
                break;
            case 'N':
            case 't':
                // -N and -t each consume the next whole argument, even inside a group: "-vN
                // /proc/1/ns/mnt" gives the flag -v and that namespace. The type given with -t is
                // skipped.
                if (++i >= argv.size())
                    return refused(std::string("option '-") + letter + "' requires an argument");
                if (letter == 'N')
                    p.ns = argv[i];
                break;
            default:
                return refused(std::string("invalid option '-") + letter + "'");
            }
        }
    }
    if (help || version) {
        // Help takes precedence over version when both are given.
        p.what = help ? action::help : action::version;
        return p;
    }
    // Exactly one positional argument, the mount point, is accepted.
    if (positional.size() != 1)
        return refused(positional.empty() ? "the mount point is needed" : "too many arguments");
    p.what = action::run;
    p.target = positional[0];
    return p;
}

std::vector<std::string> burlfs_unmount_args(const unmount_plan &p)
{
    std::vector<std::string> args{"-u"};
    for (const std::string &f : p.flags)
        if (f == "-l" || f == "-f")
            args.push_back(f);
    args.push_back("--");
    args.push_back(p.target);
    return args;
}

std::vector<std::string> plain_umount_args(const unmount_plan &p)
{
    // umount's -i makes it call no umount.TYPE helper, so this helper is not run again. "--" keeps
    // a target that begins with a dash from being read as an option.
    std::vector<std::string> args{"-i"};
    args.insert(args.end(), p.flags.begin(), p.flags.end());
    args.push_back("--");
    args.push_back(p.target);
    return args;
}

} // namespace mount_nbt
