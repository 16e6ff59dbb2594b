// burlseed: creates a new NBT file holding an empty root compound, or the
// tree of SNBT text, big- or little-endian, optionally as a level.dat with
// its header.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "burl_version.h"
#include "chunk_codec.h"
#include "file_kind.h"
#include "file_replace.h"
#include "tool_cli.h"
#include "zoviru.h"

namespace {

const char *const usage_line = "Usage: %s [-C {gzip|zlib|none}] [-E {big|little}] [--bedrock-level[=N]] "
                              "[-L <root-node-name>] [--snbt FILE] [-v] <path>\n";

void usage(const char *program) { fprintf(stderr, usage_line, program); }

const char *const help_text = "Creates a new NBT file holding an empty root compound, or the tree of\n"
                              "SNBT text.\n"
                              "\n"
                              "  -C KIND       compression: gzip (the default), zlib or none\n"
                              "  -E ORDER      byte order: big (the default) or little\n"
                              "  --bedrock-level[=N]\n"
                              "                write the 8-byte level.dat header of storage version N\n"
                              "                (10 by default) before little-endian NBT (unless -E big);\n"
                              "                little-endian and level.dat files are uncompressed unless\n"
                              "                -C is given\n"
                              "  -L NAME       name of the root (-N is the same; up to 65535 bytes)\n"
                              "  --snbt FILE   the tree of the SNBT text in FILE; - reads standard input\n"
                              "  -v            print the tree written on standard error\n"
                              "  -h            print the usage line on standard error and exit\n"
                              "  --help        print this help on standard output and exit\n"
                              "  -V, --version print the version and exit\n";

struct settings {
    nbt_form form = {NBT_CONTAINER_GZIP, NBT_BIG_ENDIAN, false, 0, false, 0};
    bool compression_given = false; // -C; else little-endian and level.dat files are uncompressed
    bool order_given = false;       // -E; else a level.dat is little-endian
    const char *root_name = "";
    const char *snbt_path = nullptr; // null: the empty compound
    bool verbose = false;
};

// The storage version of --bedrock-level=N: a decimal from 0 to 4294967295.
bool read_version(const char *text, uint32_t &version)
{
    if (!text)
        return true; // the version the game writes today
    char *end;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (!isdigit(static_cast<unsigned char>(text[0])) || *end || errno || v > UINT32_MAX)
        return false;
    version = uint32_t(v);
    return true;
}

// One of -C, -E and --bedrock-level; false after a message.
bool read_form_option(int opt, const char *arg, const char *program, settings &s)
{
    if (opt == 'C') {
        s.compression_given = true;
        // The forms of region chunks alone make no NBT file.
        std::optional<region::codec> c = region::writable_codec(arg);
        if (c && !region::entry_of(*c).region_only) {
            s.form.container = region::entry_of(*c).container;
            return true;
        }
        fprintf(stderr, "%s: Compression type %s is not supported\n", program, arg);
    } else if (opt == 'E') {
        s.order_given = true;
        if (std::optional<nbt_byte_order> named = file_kind::byte_order_named(arg)) {
            s.form.byte_order = *named;
            return true;
        }
        fprintf(stderr, "%s: Byte order %s is not supported: big or little\n", program, arg);
    } else {
        s.form.has_header = true;
        s.form.header_version = 10;
        if (read_version(arg, s.form.header_version))
            return true;
        fprintf(stderr, "%s: Storage version %s is not a number from 0 to 4294967295\n", program, arg);
    }
    return false;
}

// The form the options leave: a level.dat is little-endian, and it and any
// little-endian file uncompressed, unless told otherwise, as the game writes
// them.
void settle_form(settings &s)
{
    if (s.form.has_header && !s.order_given)
        s.form.byte_order = NBT_LITTLE_ENDIAN;
    bool bedrock = s.form.has_header || s.form.byte_order == NBT_LITTLE_ENDIAN;
    if (bedrock && !s.compression_given)
        s.form.container = NBT_CONTAINER_NONE;
}

// Reads the options; returns -1 to go on, or the exit status.
int read_options(int argc, char **argv, const char *program, settings &s)
{
    // "+": the first argument that is not an option ends the options, and
    // nothing is reordered.
    enum { snbt_option = 256, bedrock_option };
    static const option long_options[] = {{"help", no_argument, nullptr, 'H'},
                                          {"version", no_argument, nullptr, 'V'},
                                          {"snbt", required_argument, nullptr, snbt_option},
                                          {"bedrock-level", optional_argument, nullptr, bedrock_option},
                                          {nullptr, 0, nullptr, 0}};
    int opt;
    while ((opt = getopt_long(argc, argv, "+C:E:L:N:vhV", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'H':
            printf(usage_line, program);
            fputs(help_text, stdout);
            return tool::finish_output(program, 0);
        case 'C':
        case 'E':
        case bedrock_option:
            if (!read_form_option(opt, optarg, program, s))
                return 255;
            break;
        case 'L':
        case 'N':
            s.root_name = optarg;
            break;
        case snbt_option:
            s.snbt_path = optarg;
            break;
        case 'v':
            s.verbose = true;
            break;
        case 'h':
            usage(program);
            return 0;
        case 'V':
            printf("burlseed %s\n", BURL_VERSION);
            return tool::finish_output(program, 0);
        default: // getopt has said what is wrong
            usage(program);
            return 255;
        }
    }
    settle_form(s);
    return -1;
}

// The text of the SNBT file, "-" standard input; false after the message.
// Text beyond the binary loaders' bound is refused before more is read.
bool read_snbt(const char *path, std::vector<unsigned char> &text)
{
    bool from_stdin = strcmp(path, "-") == 0;
    FILE *fp = from_stdin ? stdin : fopen(path, "rb");
    if (!fp) {
        perror(path);
        return false;
    }
    const size_t limit = NBT_DEFAULT_MAX_INFLATED;
    bool read = tool::read_all(fp, text, limit);
    int e = errno;
    if (!from_stdin)
        fclose(fp);
    if (!read) {
        fprintf(stderr, "%s: %s\n", path, strerror(e));
        return false;
    }
    if (text.size() > limit) {
        fprintf(stderr, "%s: More than %zu bytes of text\n", path, limit);
        return false;
    }
    return true;
}

struct tree_deleter {
    void operator()(nbt_node *tree) const { nbt_free(tree); }
};
using tree_ptr = std::unique_ptr<nbt_node, tree_deleter>;

// The tree to write, its root named; null after the message. A parse error
// reads FILE:LINE:COLUMN: reason, as compilers put it.
tree_ptr make_tree(const char *program, const settings &s)
{
    if (!s.snbt_path) {
        tree_ptr tree(nbt_new_node(TAG_COMPOUND, s.root_name, strlen(s.root_name)));
        if (!tree)
            fprintf(stderr, "%s: Out of memory\n", program);
        return tree;
    }
    std::vector<unsigned char> text;
    if (!read_snbt(s.snbt_path, text))
        return nullptr;
    nbt_text_error where;
    tree_ptr tree(nbt_parse_snbt(reinterpret_cast<const char *>(text.data()), text.size(), s.root_name, nullptr,
                                 &where));
    if (tree)
        return tree;
    if (where.line > 0)
        fprintf(stderr, "%s:%zu:%zu: %s\n", s.snbt_path, where.line, where.column, where.reason);
    else
        fprintf(stderr, "%s: %s\n", s.snbt_path, where.reason);
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    const char *program = tool::program_name(argc, argv, "burlseed");
    settings s;
    if (int status = read_options(argc, argv, program, s); status >= 0)
        return status;
    if (argc - optind != 1) {
        usage(program);
        return 255;
    }
    const char *path = argv[optind];

    // The whole tree is made, and written into memory, before the file is
    // touched, so that a failure leaves an existing file as it was.
    tree_ptr tree = make_tree(program, s);
    if (!tree)
        return 1;
    std::string target = save_target(path);
    if (!can_write_file(target.c_str())) {
        perror(path);
        return 1;
    }
    if (s.verbose) {
        if (char *text = nbt_dump_ascii(tree.get())) {
            fprintf(stderr, "%s: Writing following NBT tree into '%s':\n\n%s\n", program, path, text);
            free(text);
        } else {
            fprintf(stderr, "%s: nbt_dump_ascii: %s\n", program, nbt_error_to_string(nbt_status(errno)));
        }
    }
    struct buffer b = nbt_dump_form(tree.get(), &s.form);
    tree.reset();
    if (!b.data) {
        fprintf(stderr, "%s: Failed to save NBT to %s, %s\n", program, path, nbt_error_to_string(nbt_status(errno)));
        return 1;
    }
    // The file named is the user's own: where it has other hard links it is
    // written in place. A device or pipe (/dev/stdout) takes a stream.
    struct stat st;
    bool stream = stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    int fd = stream ? -1 : open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0)
        hold_own_file(fd);
    int e = stream ? write_stream(target, b.data, b.len) : replace_file(target, b.data, b.len);
    free(b.data);
    if (e != 0) {
        fprintf(stderr, "%s: Failed to save NBT to %s, %s\n", program, path, strerror(e));
        return 1;
    }
    return 0;
}
