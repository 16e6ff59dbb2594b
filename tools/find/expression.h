// The expression of a burlfind command line, as find(1) reads its own:
// tests and actions joined by "!", "-a" (or nothing), "-o" and parentheses,
// "!" binding tightest and "-o" loosest.
#pragma once

#include <regex.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zoviru.h"

namespace find {

enum class test_kind {
    name,        // the tag's name as the mount spells it (fnmatch)
    path,        // its path as printed (fnmatch)
    type,        // its type
    value,       // the shown text of a string or number (fnmatch)
    regex,       // its path, whole, as an extended regular expression
    value_regex, // the shown value, whole, likewise
    lt, le, gt, ge, eq, // a number against the operand
    count_lt, count_gt, count_eq, // the elements of a list or array
    chunk,       // in chunk X,Z
    within,      // in a chunk of the box X1,Z1,X2,Z2
};

enum class action_kind { print, print0, print_value, print_chunk, printf_text, count };

// A compiled expression, freed with its node.
struct compiled_regex {
    explicit compiled_regex(const regex_t &compiled) : re(compiled) {}
    compiled_regex(const compiled_regex &) = delete;
    compiled_regex &operator=(const compiled_regex &) = delete;
    ~compiled_regex() { regfree(&re); }
    regex_t re;
};

struct node {
    enum class kind { test, action, negation, conjunction, disjunction } what;
    test_kind test{};
    action_kind action{};
    std::string text;      // a glob or the format of -printf
    std::string literal;   // bytes every match of -value has in its chunk's data; may be empty
    bool numbers_can_match = true; // whether -value can match a number's text
    bool plain = false;    // the glob has no special characters: it matches itself alone
    bool plain_ascii = false; // and is ASCII: a string matches when its stored bytes are the text
    nbt_type type = TAG_INVALID;
    int64_t integer = 0;
    double real = 0;
    bool integral = false; // the operand is an integer, compared exactly
    int64_t box[4] = {};   // -chunk X,Z,X,Z; -within the box with x1 <= x2, z1 <= z2
    std::unique_ptr<compiled_regex> regex;
    std::unique_ptr<node> left, right;
};

struct expression {
    std::unique_ptr<node> root; // null: every tag matches
    bool has_action = false;    // without one, -print applies to every match
};

// Parses args (everything after the paths); false with a message in error.
bool parse_expression(const std::vector<std::string> &args, expression &out, std::string &error);

// Whether an argument starts the expression rather than naming a path.
bool starts_expression(const std::string &arg);

} // namespace find
