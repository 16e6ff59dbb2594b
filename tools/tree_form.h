// The form in which burlprint and burlchunks print a tree: the indented text
// dump, SNBT or JSON, pretty or on one line; the options that choose it, read
// the same way by both.
#pragma once

#include "zoviru.h"

namespace tool {

enum class tree_format { text, snbt, json };

struct tree_form {
    tree_format format = tree_format::text;
    bool compact = false;
};

// The lines of the help that describe the options, each ending in a newline.
extern const char *const tree_form_help;

// Sets the format of form to the one named; false after the message on
// standard error when there is no such format.
bool choose_format(const char *program, const char *name, tree_form &form);

// Whether the options chosen go together; false after the message on
// standard error (--compact with the text dump).
bool form_is_valid(const char *program, const tree_form &form);

// Prints the tree on standard output in the form, ending with a newline;
// the status. Text so far stays on the stream after a failure; write errors
// of the stream are for the caller to check.
nbt_status print_tree(const nbt_node *tree, const tree_form &form);

} // namespace tool
