// burlprint: prints the tree of one NBT file (gzip, zlib or, where the
// library reads it, uncompressed) as text; "-" is standard input.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "burl_version.h"
#include "file_kind.h"
#include "tool_cli.h"
#include "zoviru.h"

namespace {

const char *const help_text = "Usage: %s <nbt-file>\n"
                              "Prints the tree of an NBT file as text; - reads standard input.\n"
                              "\n"
                              "  --help     print this help and exit\n"
                              "  --version  print the version and exit\n";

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
        printf(help_text, program);
        return tool::finish_output(program, 0);
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("burlprint %s\n", BURL_VERSION);
        return tool::finish_output(program, 0);
    }
    const char *path = tool::single_path(argc, argv, program, "Usage: %s <nbt-file>\n");
    if (!path)
        return 255;
    nbt_node *tree = load(program, path);
    if (!tree)
        return 1;
    nbt_status s = nbt_dump_ascii_file(tree, stdout);
    nbt_free(tree);
    if (s != STATUS_OK) {
        // What was printed before the failure stays on standard output.
        fprintf(stderr, "%s: Failed to stringify NBT data from '%s', %s\n", program, path,
                nbt_error_to_string(s));
        return tool::finish_output(program, 1);
    }
    return tool::finish_output(program, 0);
}
