// Translation of mount(8)'s helper arguments into burlfs's command line.
#include "mount_args.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <sys/wait.h>

namespace mount_nbt {

namespace {

// Options that mount(8) interprets itself and still hands its helpers.
constexpr std::array<std::string_view, 10> mount_only = {
    "defaults", "auto", "noauto", "nofail", "user", "nouser", "users", "owner", "group", "_netdev",
};

// substr clamps to the length of s, so a string shorter than the prefix just compares unequal.
bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// Matches the names in mount_only exactly, and x-, X- and comment= items by prefix only;
// filter_options drops any item that matches.
bool is_mount_only(std::string_view item)
{
    return std::find(mount_only.begin(), mount_only.end(), item) != mount_only.end() ||
           starts_with(item, "x-") || starts_with(item, "X-") || starts_with(item, "comment=");
}

// Splits an option list at the commas outside double quotes and removes the
// quotes. Sets quoted_comma when a comma lay inside quotes.
std::vector<std::string> split_options(const std::string &list, std::vector<bool> &quoted_comma)
{
    // Starts with one empty item, so an empty list gives one empty item and "a,,b" gives "a", ""
    // and "b". quoted_comma always has the same size as items.
    std::vector<std::string> items(1);
    quoted_comma.assign(1, false);
    bool quoted = false;
    for (char c : list) {
        // Quotes switch quoting and are not copied. For a,"b,c",d the items are a, b,c (flagged)
        // and d. An unmatched quote keeps the rest of the list quoted.
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            items.emplace_back();
            quoted_comma.push_back(false);
        } else {
            if (c == ',')
                quoted_comma.back() = true;
            items.back() += c;
        }
    }
    return items;
}

bool has_item(const std::vector<std::string> &items, std::string_view prefix)
{
    return std::any_of(items.begin(), items.end(),
                       [&](const std::string &i) { return starts_with(i, prefix); });
}

plan refused(std::string message)
{
    plan p;
    p.what = action::refuse;
    p.message = std::move(message);
    return p;
}

} // namespace

// Stops at the first item that had a quoted comma, or that is remount, and sets message only then.
// Every other item that is neither empty nor mount-only is appended to kept in order. kept is not
// cleared, so repeated -o lists add up.
bool filter_options(const std::string &list, std::vector<std::string> &kept, std::string &message)
{
    std::vector<bool> quoted_comma;
    std::vector<std::string> items = split_options(list, quoted_comma);
    for (size_t i = 0; i < items.size(); i++) {
        const std::string &item = items[i];
        if (quoted_comma[i]) {
            message = "option '" + item + "' holds a comma, which burlfs cannot take";
            return false;
        }
        if (item == "remount") {
            message = "remounting is not supported; unmount and mount again";
            return false;
        }
        if (!item.empty() && !is_mount_only(item))
            kept.push_back(item);
    }
    return true;
}

namespace {

// What the helper's arguments say, gathered before the plan is made.
struct scanned {
    // options holds the -o items that were kept; flags holds -n and -v as given, in order.
    std::vector<std::string> positional, options, flags;
    std::string type, ns;
    bool fake = false, help = false, version = false;
};

// The value of -o, -t or -N.
bool take_value(char letter, const std::string &value, scanned &a, std::string &message)
{
    // Every -o adds to the options, while a repeated -t or -N keeps only its last value.
    if (letter == 'o')
        return filter_options(value, a.options, message);
    if (letter == 't')
        a.type = value;
    else
        a.ns = value;
    return true;
}

// The letters of the short options in argv[i]; those that take a value
// take the next argument, and i moves past it.
bool take_letters(const std::vector<std::string> &argv, size_t &i, scanned &a, std::string &message)
{
    // i moves on for each letter that takes a value, so "-ot a b" gives -o the value a and -t the
    // value b.
    for (char letter : std::string_view(argv[i]).substr(1)) {
        switch (letter) {
        case 's': // sloppy: burlfs has nothing to relax
            break;
        case 'f': a.fake = true; break;
        case 'n':
        case 'v': a.flags.push_back(std::string("-") + letter); break;
        case 'h': a.help = true; break;
        case 'V': a.version = true; break;
        case 'o':
        case 't':
        case 'N':
            if (++i >= argv.size()) {
                message = std::string("option '-") + letter + "' requires an argument";
                return false;
            }
            if (!take_value(letter, argv[i], a, message))
                return false;
            break;
        default:
            message = std::string("invalid option '-") + letter + "'";
            return false;
        }
    }
    return true;
}

bool scan(const std::vector<std::string> &argv, scanned &a, std::string &message)
{
    bool options_ended = false;
    for (size_t i = 0; i < argv.size(); i++) {
        const std::string &arg = argv[i];
        // An argument shorter than two characters, such as "-" or "", is positional, and so is
        // every argument after "--".
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            a.positional.push_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "--help") {
            a.help = true;
        } else if (arg == "--version") {
            a.version = true;
        } else if (arg[1] == '-') {
            message = "invalid option '" + arg + "'";
            return false;
        } else if (!take_letters(argv, i, a, message)) {
            return false;
        }
    }
    return true;
}

std::string join(const std::vector<std::string> &items)
{
    std::string s;
    for (const std::string &i : items)
        s += (s.empty() ? "" : ",") + i;
    return s;
}

// Adds nothing for an empty list, so no bare -o is passed. Otherwise it adds one -o with the items
// joined by commas.
void add_option_list(plan &p, const std::vector<std::string> &items)
{
    if (items.empty())
        return;
    p.args.push_back("-o");
    p.args.push_back(join(items));
}

// burlfs's command line for what was scanned.
plan run_plan(const scanned &a)
{
    plan p;
    p.what = action::run;
    p.ns = a.ns;
    // The order is flags, the user's options, the mount-table names, -t, then "--" and the two
    // positionals. The "--" keeps a source that starts with '-' from being read as an option.
    p.args = a.flags;
    add_option_list(p, a.options);
    // Names for the mount table. A source holding a comma or a backslash is
    // left out: burlfs would split it, libfuse would unescape it.
    const std::string &source = a.positional[0];
    std::vector<std::string> names;
    // fsname= or subtype= given in the user's options wins over the default for that name.
    if (!has_item(a.options, "fsname=") && source.find_first_of(",\\") == std::string::npos)
        names.push_back("fsname=" + source);
    if (!has_item(a.options, "subtype="))
        names.push_back("subtype=nbt");
    add_option_list(p, names);
    if (!a.type.empty()) {
        p.args.push_back("-t");
        p.args.push_back(a.type);
    }
    p.args.push_back("--");
    p.args.push_back(source);
    p.args.push_back(a.positional[1]);
    return p;
}

} // namespace

// The checks run in order: scan errors first, then help (ahead of version), which needs no
// positionals, then the argument count, then fake. So "-f" with one positional is still refused.
plan translate(const std::vector<std::string> &argv)
{
    scanned a;
    std::string message;
    if (!scan(argv, a, message))
        return refused(message);
    plan p;
    if (a.help || a.version) {
        p.what = a.help ? action::help : action::version;
        return p;
    }
    if (a.positional.size() != 2)
        return refused(a.positional.size() < 2 ? "the file and the mount point are needed" : "too many arguments");
    if (a.fake) {
        p.what = action::fake;
        return p;
    }
    return run_plan(a);
}

int exit_status(int wait_status) noexcept
{
    // A child killed by a signal counts as a failure. Exit code 255 maps to the usage status, and
    // any other nonzero code maps to failure.
    if (!WIFEXITED(wait_status))
        return exit_failure;
    switch (WEXITSTATUS(wait_status)) {
    case 0:
        return 0;
    case 255:
        return exit_usage;
    default:
        return exit_failure;
    }
}

} // namespace mount_nbt
