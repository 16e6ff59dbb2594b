/*
 * Reads the --format choice into a tree_form, refuses --compact with the text dump, and prints a
 * tree in the chosen form. The text dump goes straight to standard output through the library.
 * SNBT and JSON come back as a heap string, built with indent 0 for compact or 2 for pretty, which
 * is printed with a newline and then freed.
 */
#include "tree_form.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tool {

const char *const tree_form_help = "  --format=text  the indented text dump (the default)\n"
                                   "  --format=snbt  SNBT, the game's text form, pretty\n"
                                   "  --format=json  JSON, pretty\n"
                                   "  --compact      SNBT or JSON on one line\n";

bool choose_format(const char *program, const char *name, tree_form &form)
{
    static const struct {
        const char *name;
        tree_format format;
    } formats[] = {{"text", tree_format::text}, {"snbt", tree_format::snbt}, {"json", tree_format::json}};
    for (const auto &f : formats) {
        // Names must match exactly, case included.
        if (strcmp(name, f.name) == 0) {
            form.format = f.format;
            return true;
        }
    }
    fprintf(stderr, "%s: unknown format '%s': text, snbt or json\n", program, name);
    return false;
}

bool form_is_valid(const char *program, const tree_form &form)
{
    // Only this pairing of options is refused.
    if (form.compact && form.format == tree_format::text) {
        fprintf(stderr, "%s: --compact needs --format=snbt or --format=json\n", program);
        return false;
    }
    return true;
}

nbt_status print_tree(const nbt_node *tree, const tree_form &form)
{
    if (form.format == tree_format::text)
        return nbt_dump_ascii_file(tree, stdout);
    // An indent of 0 puts everything on one line.
    int indent = form.compact ? 0 : 2;
    char *text = form.format == tree_format::snbt ? nbt_dump_snbt(tree, indent) : nbt_dump_json(tree, indent);
    if (!text)
        return nbt_status(errno);
    fputs(text, stdout);
    putchar('\n');
    free(text);
    return STATUS_OK;
}

} // namespace tool
