// burlprint: prints the tree of one NBT file (gzip, zlib or, where the
// library reads it, uncompressed) as text, SNBT or JSON; "-" is standard
// input.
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

const char *const usage = "Usage: %s [--format=text|snbt|json] [--compact] <nbt-file>\n";
const char *const help_intro = "Prints the tree of an NBT file as text; - reads standard input.\n\n";
const char *const help_end = "  --help         print this help and exit\n"
                             "  --version      print the version and exit\n";

// The options before the path; the index of the first argument after them,
// or 0 after a message.
int read_options(int argc, char **argv, const char *program, tool::tree_form &form)
{
    int i = 1;
    for (; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--compact") == 0) {
            form.compact = true;
        } else if (strncmp(arg, "--format=", 9) == 0) {
            if (!tool::choose_format(program, arg + 9, form))
                return 0;
        } else {
            break;
        }
    }
    return tool::form_is_valid(program, form) ? i : 0;
}

// The tree of the input, or null after the message.
nbt_node *load(const char *program, const char *path)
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
    if (!read) {
        why = nbt_error_to_string(STATUS_IO);
    } else if (!file_kind::starts_like_nbt(data.data(), data.size())) {
        not_nbt = file_kind::not_nbt;
        if (file_kind::looks_like_region(data.data(), data.size(), data.size()))
            not_nbt += file_kind::region_hint("print it with burlchunks");
        why = not_nbt.c_str();
    } else {
        tree = nbt_parse_compressed(data.data(), data.size());
        if (!tree)
            why = nbt_error_to_string(nbt_status(errno));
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
    int first = read_options(argc, argv, program, form);
    if (first == 0)
        return 255;
    // The path's command line starts where the options end.
    const char *path = tool::single_path(argc - first + 1, argv + first - 1, program, usage);
    if (!path)
        return 255;
    nbt_node *tree = load(program, path);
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
