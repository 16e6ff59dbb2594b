// burlprint: prints the tree of one NBT file (gzip, zlib or uncompressed,
// big- or little-endian, with or without a level.dat header) as text, SNBT or
// JSON; "-" is standard input.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "burl_version.h"
#include "file_kind.h"
#include "tool_cli.h"
#include "tree_form.h"
#include "zoviru.h"

namespace {

const char *const usage = "Usage: %s [--format=text|snbt|json] [--compact] [--endian=big|little] <nbt-file>\n";
const char *const help_intro = "Prints the tree of an NBT file as text; - reads standard input.\n\n";
const char *const help_end = "  --endian=ORDER read the NBT as big or little-endian, not as detected\n"
                             "  --help         print this help and exit\n"
                             "  --version      print the version and exit\n";

// The byte order named by an --endian value; false after a message.
bool choose_order(const char *program, const char *name, nbt_byte_order &order)
{
    std::optional<nbt_byte_order> named = file_kind::byte_order_named(name);
    if (!named) {
        fprintf(stderr, "%s: Unknown byte order '%s': big or little\n", program, name);
        return false;
    }
    order = *named;
    return true;
}

// The options before the path; the index of the first argument after them,
// or 0 after a message.
int read_options(int argc, char **argv, const char *program, tool::tree_form &form, nbt_byte_order &order)
{
    int i = 1;
    for (; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--compact") == 0) {
            form.compact = true;
        } else if (strncmp(arg, "--format=", 9) == 0) {
            if (!tool::choose_format(program, arg + 9, form))
                return 0;
        } else if (strncmp(arg, "--endian=", 9) == 0) {
            if (!choose_order(program, arg + 9, order))
                return 0;
        } else {
            break;
        }
    }
    return tool::form_is_valid(program, form) ? i : 0;
}

// The tree of the input, read in order (or as detected), or null after the
// message.
nbt_node *load(const char *program, const char *path, nbt_byte_order order)
{
    bool from_stdin = strcmp(path, "-") == 0;
    FILE *fp = from_stdin ? stdin : fopen(path, "rb");
    if (!fp) {
        perror(path);
        return nullptr;
    }
    std::vector<unsigned char> data;
    bool read = tool::read_all(fp, data);
    if (!from_stdin)
        fclose(fp);
    const char *why = nullptr;
    std::string not_nbt;
    nbt_node *tree = nullptr;
    nbt_form form;
    if (!read) {
        why = nbt_error_to_string(STATUS_IO);
    } else if ((tree = nbt_parse_compressed_form(data.data(), data.size(), order, nullptr, &form))) {
        // Bytes after the tree are served, not hidden: the user is told how many.
        if (form.trailing > 0)
            fputs(file_kind::trailing_warning(program, path, form.trailing).c_str(), stderr);
    } else {
        nbt_status status = nbt_status(errno);
        not_nbt = file_kind::not_nbt_reason(data.data(), data.size(), data.size(), status, "print it with burlchunks");
        why = not_nbt.empty() ? nbt_error_to_string(status) : not_nbt.c_str();
    }
    if (!tree) {
        // The library's messages end with a newline; this one does not.
        const char *end = why[0] && why[strlen(why) - 1] == '\n' ? "" : "\n";
        fprintf(stderr, "%s: Failed to load '%s', %s%s", program, path, why, end);
    }
    return tree;
}

} // namespace

int main(int argc, char **argv)
{
    const char *program = tool::program_name(argc, argv, "burlprint");
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printf(usage, program);
        fputs(help_intro, stdout);
        fputs(tool::tree_form_help, stdout);
        fputs(help_end, stdout);
        return tool::finish_output(program, 0);
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("burlprint %s\n", BURL_VERSION);
        return tool::finish_output(program, 0);
    }
    tool::tree_form form;
    nbt_byte_order order = NBT_ANY_ENDIAN;
    int first = read_options(argc, argv, program, form, order);
    if (first == 0)
        return 255;
    // The path's command line starts where the options end.
    const char *path = tool::single_path(argc - first + 1, argv + first - 1, program, usage);
    if (!path)
        return 255;
    nbt_node *tree = load(program, path, order);
    if (!tree)
        return 1;
    nbt_status s = tool::print_tree(tree, form);
    nbt_free(tree);
    if (s != STATUS_OK) {
        // What was printed before the failure stays on standard output.
        fprintf(stderr, "%s: Failed to stringify NBT data from '%s', %s\n", program, path,
                nbt_error_to_string(s));
        return tool::finish_output(program, 1);
    }
    return tool::finish_output(program, 0);
}
