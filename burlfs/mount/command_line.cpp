#include "mount/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "burl_version.h"
#include "file_kind.h"
#include "mount/retired_options.h"

namespace {

constexpr int usage_status = 255;

// Calls visit on each item of a comma-separated list until it returns true;
// whether one did. A trailing comma ends the list.
template <class Visit> bool any_item(std::string_view list, Visit visit)
{
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (visit(item))
            return true;
    }
    return false;
}

void usage(const char *program, FILE *err)
{
    fprintf(err, "Usage: %s [-o <fs-options>] [-fnrvw] <nbt-file> <mount-point>\n", program);
}

// What --help prints after the usage line; burlfs(8) says more.
const char *const help_text =
    "       %s -u [-lf] <mount-point>\n"
    "Mounts an NBT file, a region file with -o region, or a world folder\n"
    "(every NBT file and region folder in it) as a file system.\n"
    "\n"
    "  -f             stay in the foreground, the log on standard error\n"
    "  -r, -w         mount read-only, read-write (the default)\n"
    "  -v, --verbose  copy the log to standard error\n"
    "  -n             ignored\n"
    "  -o OPTIONS     comma-separated mount options:\n"
    "      ro, rw, force, region, typeprefix, umask=OCTAL, writefile=PATH,\n"
    "      compression=gzip|zlib|none|lz4, chunksymlink=hidden|visible,\n"
    "      maxinflate=SIZE, maxnodes=COUNT, maxmemory=SIZE,\n"
    "      arraybyteorder=host|big|little, endian=big|little,\n"
    "      and any option of FUSE\n"
    "  -u DIR         unmount DIR and wait until the file is saved;\n"
    "                 -l detaches at once, -f forces\n"
    "  -h             print the usage line on standard error and exit\n"
    "  --help         print this help and exit\n"
    "  -V, --version  print the version and exit\n";

bool host_is_big_endian()
{
    const uint16_t probe = 1;
    return *reinterpret_cast<const unsigned char *>(&probe) == 0;
}

// A positive decimal count with an optional K, M or G (powers of 1024).
bool parse_amount(std::string_view text, uint64_t &out)
{
    int shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K': shift = 10; break;
        case 'M': shift = 20; break;
        case 'G': shift = 30; break;
        default: break;
        }
    }
    if (shift != 0)
        text.remove_suffix(1);
    uint64_t n = 0;
    if (text.empty())
        return false;
    for (char c : text) {
        uint64_t digit = uint64_t(c - '0');
        if (c < '0' || c > '9' || n > (UINT64_MAX - digit) / 10)
            return false;
        n = n * 10 + digit;
    }
    if (n == 0 || n > (UINT64_MAX >> shift))
        return false;
    out = n << shift;
    return true;
}

// The options without a value; whether item is one.
bool flag_option(std::string_view item, mount_settings &s)
{
    if (item == "ro")
        s.read_only = 1;
    else if (item == "rw")
        s.read_only = 0;
    else if (item == "typeprefix")
        s.use_type_prefix = 1;
    else if (item == "force")
        s.force = 1;
    else if (item == "region")
        s.region_mode = 1;
    else
        return false;
    return true;
}

// The setters of options with a value give -1, or the status to exit with
// after saying what is wrong.

int set_compression(std::string_view v, mount_settings &s, FILE *err)
{
    s.compression = region::writable_codec(v);
    if (s.compression)
        return -1;
    fprintf(err, "Compression type %.*s is not supported\n", int(v.size()), v.data());
    return usage_status;
}

int set_chunk_links(std::string_view v, mount_settings &s, FILE *err)
{
    if (v == "hidden" || v == "visible") {
        s.chunk_links_visible = v == "visible";
        return -1;
    }
    fprintf(err, "Invalid argument '%.*s' for 'chunksymlink', it can only be 'hidden' or 'visible'\n", int(v.size()),
            v.data());
    return usage_status;
}

int set_byte_order(std::string_view v, mount_settings &s, FILE *err)
{
    if (v == "host") {
        s.swap_array_bytes = 0;
    } else if (v == "big" || v == "little") {
        s.swap_array_bytes = (v == "big") != host_is_big_endian();
    } else {
        fprintf(err, "Invalid argument '%.*s' for 'arraybyteorder', it can only be 'host', 'big' or 'little'\n",
                int(v.size()), v.data());
        return usage_status;
    }
    return -1;
}

// The byte order an NBT file is read in, where detection would find both.
int set_endian(std::string_view v, mount_settings &s, FILE *err)
{
    if (std::optional<nbt_byte_order> order = file_kind::byte_order_named(v)) {
        s.byte_order = *order;
        return -1;
    }
    fprintf(err, "Invalid argument '%.*s' for 'endian', it can only be 'big' or 'little'\n", int(v.size()),
            v.data());
    return usage_status;
}

int set_amount(std::string_view name, std::string_view v, uint64_t &amount, FILE *err)
{
    if (parse_amount(v, amount))
        return -1;
    fprintf(err, "Invalid argument '%.*s' for '%.*s', it must be a positive number, optionally followed by K, M or G\n",
            int(v.size()), v.data(), int(name.size()), name.data());
    return usage_status;
}

// The option name=v if it is one of burlfs's: -1, or the status to exit
// with; nothing when it is not.
std::optional<int> value_option(std::string_view name, std::string_view v, mount_settings &s, FILE *err)
{
    if (name == "umask") {
        s.fs_umask = uint16_t(strtoul(std::string(v).c_str(), nullptr, 8) & 0777);
    } else if (name == "writefile") {
        s.write_file = std::string(v);
    } else if (name == "compression") {
        return set_compression(v, s, err);
    } else if (name == "chunksymlink") {
        return set_chunk_links(v, s, err);
    } else if (name == "arraybyteorder") {
        return set_byte_order(v, s, err);
    } else if (name == "endian") {
        return set_endian(v, s, err);
    } else if (uint64_t *amount = name == "maxinflate" ? &s.limits.max_inflated
                                  : name == "maxnodes"  ? &s.limits.max_nodes
                                  : name == "maxmemory" ? &s.memory_budget
                                                        : nullptr) {
        return set_amount(name, v, *amount, err);
    } else {
        return std::nullopt;
    }
    return -1;
}

// Handles one item; returns -1, or the status to exit with. What is not an
// option of burlfs goes on to FUSE in passed.
int mount_option(std::string_view item, mount_settings &s, std::string &passed, FILE *err)
{
    if (flag_option(item, s) || retired_fuse_option(item))
        return -1;
    size_t equals = item.find('=');
    if (equals != std::string_view::npos) {
        if (auto status = value_option(item.substr(0, equals), item.substr(equals + 1), s, err))
            return *status;
    }
    if (!passed.empty())
        passed += ',';
    passed += item;
    return -1;
}

void out_of_memory(const char *what, FILE *err)
{
    fprintf(err, "%s: %s\n", what, strerror(ENOMEM));
}

} // namespace

int parse_extended_options(std::string_view list, command_line &cl, FILE *err)
{
    std::string passed;
    try {
        // An empty item holds no option and is not passed on.
        int status = -1;
        if (any_item(list, [&](std::string_view item) {
                return !item.empty() && (status = mount_option(item, cl.settings, passed, err)) >= 0;
            }))
            return status;
        if (passed.empty())
            return -1;
    } catch (const std::bad_alloc &) {
        out_of_memory("parse_extended_options: realloc", err);
        return 1;
    }
    cl.fuse_options.push_back("-o");
    cl.fuse_options.push_back(passed);
    return -1;
}

namespace {

// Handles the letters of one option argument; next is the first argument
// not yet used, which letters that take a value consume.
int letter_options(const char *program, const char *arg, int argc, char *const *argv, int &next,
                   command_line &cl, FILE *out, FILE *err)
{
    for (const char *p = arg + 1; *p; p++) {
        switch (char c = *p) {
        case 'f':
            cl.fuse_options.push_back("-f");
            cl.log_to_stderr = true;
            break;
        case 'n':
            break;
        case 'r':
            cl.settings.read_only = 1;
            break;
        case 'w':
            cl.settings.read_only = 0;
            break;
        case 'v':
            cl.log_to_stderr = true;
            break;
        case 'o':
            if (next >= argc) {
                fprintf(err, "%s: Option '-o' requires an argument\n", program);
                return usage_status;
            }
            if (int status = parse_extended_options(argv[next++], cl, err); status >= 0)
                return status;
            break;
        case 't':
        case 'F':
            if (next >= argc) {
                fprintf(err, "%s: Option '-%c' requires an argument\n", program, c);
                return usage_status;
            }
            if (strcmp(argv[next++], "nbt") != 0) {
                fprintf(err, "%s: The file system type may only be specified as 'nbt'\n", program);
                return usage_status;
            }
            break;
        case 'h':
            usage(program, err);
            return 0;
        case 'V':
            fprintf(out, "burlfs %s\n", BURL_VERSION);
            return 0;
        default:
            fprintf(err, "%s: Invalid option '-%c'\n", program, c);
            usage(program, err);
            return usage_status;
        }
    }
    return -1;
}

int long_option(const char *program, const char *arg, command_line &cl, FILE *out, FILE *err)
{
    if (strcmp(arg, "--verbose") == 0) {
        cl.log_to_stderr = true;
        return -1;
    }
    if (strcmp(arg, "--help") == 0) {
        usage(program, out); // asked for: standard output
        fprintf(out, help_text, program);
        return 0;
    }
    if (strcmp(arg, "--version") == 0) {
        fprintf(out, "burlfs %s\n", BURL_VERSION);
        return 0;
    }
    fprintf(err, "%s: Invalid option '%s'\n", program, arg);
    return usage_status;
}

int scan(int argc, char *const *argv, command_line &cl, FILE *out, FILE *err)
{
    const char *program = argc > 0 && argv[0] ? argv[0] : "burlfs";
    if (argc < 2) {
        usage(program, err);
        return usage_status;
    }
    bool options_ended = false;
    int positional = 0;
    for (int i = 1; i < argc;) {
        const char *arg = argv[i];
        int next = i + 1;
        if (!options_ended && arg[0] == '-' && arg[1] != '\0') {
            int status = -1;
            if (strcmp(arg, "--") == 0)
                options_ended = true;
            else if (arg[1] == '-')
                status = long_option(program, arg, cl, out, err);
            else
                status = letter_options(program, arg, argc, argv, next, cl, out, err);
            if (status >= 0)
                return status;
        } else if (positional == 0) {
            cl.nbt_file = arg;
            positional++;
        } else if (positional == 1) {
            cl.mount_point = arg;
            positional++;
        } else {
            usage(program, err);
            return usage_status;
        }
        i = next;
    }
    if (positional < 2) {
        usage(program, err);
        return usage_status;
    }
    // A folder given for the file is a world: its NBT files and region folders.
    struct stat st;
    cl.settings.world_mode = stat(cl.nbt_file.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // The game stores only region chunks in LZ4.
    if (cl.settings.compression && region::entry_of(*cl.settings.compression).region_only &&
        !cl.settings.region_mode && !cl.settings.world_mode) {
        fprintf(err, "Compression type %s is supported for region files only\n",
                region::codec_name(*cl.settings.compression));
        return usage_status;
    }
    // A world saves each of its files into itself.
    if (cl.settings.world_mode && cl.settings.write_file) {
        fprintf(err, "Option writefile is supported for single files only, not for a world\n");
        return usage_status;
    }
    // Region chunks are big-endian, as the game writes them.
    if (cl.settings.byte_order != NBT_ANY_ENDIAN && cl.settings.region_mode) {
        fprintf(err, "Option endian is supported for NBT files only\n");
        return usage_status;
    }
    return -1;
}

} // namespace

int scan_command_line(int argc, char *const *argv, command_line &cl, FILE *out, FILE *err)
{
    try {
        return scan(argc, argv, cl, out, err);
    } catch (const std::bad_alloc &) {
        out_of_memory("realloc", err);
        return 1;
    }
}

namespace {

// Whether the comma-separated list holds the item name (or, with a value,
// an item that starts with name).
bool has_option(std::string_view list, std::string_view name, bool with_value)
{
    return any_item(list, [&](std::string_view item) {
        return with_value ? item.substr(0, name.size()) == name : item == name;
    });
}

} // namespace

std::vector<std::string> fuse_argument_vector(const command_line &cl)
{
    std::vector<std::string> v;
    v.push_back(cl.nbt_file);
    // The kernel keeps names, attributes and contents for a day, in effect
    // for good: every change made through the mount tells it what went
    // stale (fuse/fuse_adapter.cpp).
    // The type "fuse.nbt" in the mount table, unless a subtype is given,
    // leads umount(8) to the helper that waits for the save; libfuse would
    // take the subtype from the file's name.
    // Placed first, so that options given on the command line still win.
    // With allow_other, the kernel checks the modes shown, as for any other
    // file system (default_permissions).
    bool subtype_given = false, others_allowed = false;
    for (const std::string &o : cl.fuse_options) {
        subtype_given = subtype_given || has_option(o, "subtype=", true);
        others_allowed = others_allowed || has_option(o, "allow_other", false);
    }
    std::string first = "entry_timeout=86400,attr_timeout=86400";
    if (!subtype_given)
        first += ",subtype=nbt";
    if (others_allowed)
        first += ",default_permissions";
    v.push_back("-o");
    v.push_back(first);
    v.insert(v.end(), cl.fuse_options.begin(), cl.fuse_options.end());
    if (cl.settings.read_only) {
        v.push_back("-o");
        v.push_back("ro");
    }
    v.push_back(cl.mount_point);
    return v;
}
