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
#include "zoviru.h"

namespace {

const char *const usage = "Usage: %s [--format=text|snbt|json] [--compact] <nbt-file>\n";
const char *const help_text = "Prints the tree of an NBT file as text; - reads standard input.\n"
                              "\n"
                              "  --format=text  the indented text dump (the default)\n"
                              "  --format=snbt  SNBT, the game's text form, pretty\n"
                              "  --format=json  JSON, pretty\n"
                              "  --compact      SNBT or JSON on one line\n"
                              "  --help         print this help and exit\n"
                              "  --version      print the version and exit\n";

enum class format { text, snbt, json };

// The options before the path; the index of the first argument after them,
// or 0 after a message.
int read_options(int argc, char **argv, const char *program, format &chosen, bool &compact)
{
    int i = 1;
    for (; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--compact") == 0) {
            compact = true;
        } else if (strncmp(arg, "--format=", 9) == 0) {
            const char *name = arg + 9;
            if (strcmp(name, "text") == 0) {
                chosen = format::text;
            } else if (strcmp(name, "snbt") == 0) {
                chosen = format::snbt;
            } else if (strcmp(name, "json") == 0) {
                chosen = format::json;
            } else {
                fprintf(stderr, "%s: unknown format '%s': text, snbt or json\n", program, name);
                return 0;
            }
        } else {
            break;
        }
    }
    if (compact && chosen == format::text) {
        fprintf(stderr, "%s: --compact needs --format=snbt or --format=json\n", program);
        return 0;
    }
    return i;
}

// Writes the tree in the chosen form; the status.
nbt_status print(const nbt_node *tree, format chosen, bool compact)
{
    if (chosen == format::text)
        return nbt_dump_ascii_file(tree, stdout);
    int indent = compact ? 0 : 2;
    char *text = chosen == format::snbt ? nbt_dump_snbt(tree, indent) : nbt_dump_json(tree, indent);
    if (!text)
        return nbt_status(errno);
    fputs(text, stdout);
    putchar('\n');
    free(text);
    return STATUS_OK;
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
        fputs(help_text, stdout);
        return tool::finish_output(program, 0);
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("burlprint %s\n", BURL_VERSION);
        return tool::finish_output(program, 0);
    }
    format chosen = format::text;
    bool compact = false;
    int first = read_options(argc, argv, program, chosen, compact);
    if (first == 0)
        return 255;
    // The path's command line starts where the options end.
    const char *path = tool::single_path(argc - first + 1, argv + first - 1, program, usage);
    if (!path)
        return 255;
    nbt_node *tree = load(program, path);
    if (!tree)
        return 1;
    nbt_status s = print(tree, chosen, compact);
    nbt_free(tree);
    if (s != STATUS_OK) {
        // What was printed before the failure stays on standard output.
        fprintf(stderr, "%s: Failed to stringify NBT data from '%s', %s\n", program, path,
                nbt_error_to_string(s));
        return tool::finish_output(program, 1);
    }
    return tool::finish_output(program, 0);
}
