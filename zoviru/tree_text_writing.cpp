/*
 * Turns a tree into text by a recursive walk in which layout places brackets, commas, line breaks
 * and indentation, and hands keys, strings, numbers, array elements and array prefixes to the
 * dialect's function pointers. write_tree_text builds the whole text in a std::string and only
 * then copies it into a malloc'ed block. A tree fault is thrown as unwritable and a memory failure
 * as std::bad_alloc; both are caught at the top and turned into an errno status, so partial text
 * is never returned. The fraction, integer and wrapping-compound helpers are shared with the
 * dialects.
 */
#include "tree_text_writing.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "text_forms.h"
#include "tree_walk.h"

namespace zoviru {

namespace {

// Thrown inside the writer for a tree that cannot be written.
struct unwritable {};

// One instance per write: the output being built, the indent width and the dialect it calls back.
struct layout {
    std::string &out;
    int indent;
    const text_dialect &dialect;

    // With indent 0 nothing is written, keeping the text on one line; otherwise a newline and
    // depth*indent spaces, e.g. depth 2 with indent 4 gives 8 spaces.
    void new_line(unsigned depth)
    {
        if (indent == 0)
            return;
        out += '\n';
        out.append(size_t(depth) * size_t(indent), ' ');
    }

    template <class Array, class Each> void array(nbt_type type, const Array &a, Each each)
    {
        if (a.length < 0 || (a.length > 0 && !a.data))
            throw unwritable{};
        out += '[';
        out += dialect.array_prefix(type);
        for (int32_t i = 0; i < a.length; i++) {
            if (i > 0)
                out += ',';
            // With indentation, a space follows each comma and a non-empty prefix ("[I; 1, 2]");
            // after an empty prefix out.back() is '[', so the first element follows directly.
            // Compact output is "[I;1,2]".
            if (indent > 0 && (i > 0 || out.back() == ';'))
                out += ' ';
            each(a.data[i]);
        }
        out += ']';
    }

    // named selects braces with keys (compound) or brackets (list); unwrap writes each wrapping
    // compound's value in its place. The closing bracket gets its own line only after a child, so
    // empty containers stay "{}" or "[]".
    void children(const nbt_node *node, unsigned depth, bool named, bool unwrap)
    {
        const struct list_head *head = &node->payload.tag_list->entry;
        out += named ? '{' : '[';
        bool any = false;
        for (const struct list_head *pos = head->next; pos != head; pos = pos->next) {
            const nbt_node *child = entry_node(pos);
            if (any)
                out += ',';
            any = true;
            new_line(depth + 1);
            if (named) {
                if (!child->name)
                    throw unwritable{};
                dialect.key(out, child->name);
                out += indent > 0 ? ": " : ":";
            }
            // wrapped_value is null for a non-wrapper, which is then written as it is even under
            // unwrap.
            value(unwrap && wrapped_value(child) ? wrapped_value(child) : child, depth + 1);
        }
        if (any)
            new_line(depth);
        out += named ? '}' : ']';
    }

    void value(const nbt_node *node, unsigned depth)
    {
        const auto &p = node->payload;
        switch (node->type) {
        case TAG_BYTE:
        case TAG_SHORT:
        case TAG_INT:
        case TAG_LONG:
        case TAG_FLOAT:
        case TAG_DOUBLE: dialect.number(out, node); break;
        case TAG_STRING:
            if (!p.tag_string)
                throw unwritable{};
            dialect.string(out, p.tag_string);
            break;
        case TAG_BYTE_ARRAY:
            array(TAG_BYTE_ARRAY, p.tag_byte_array,
                  [&](unsigned char v) { dialect.element(out, TAG_BYTE_ARRAY, int8_t(v)); });
            break;
        case TAG_INT_ARRAY:
            array(TAG_INT_ARRAY, p.tag_int_array, [&](int32_t v) { dialect.element(out, TAG_INT_ARRAY, v); });
            break;
        case TAG_LONG_ARRAY:
            array(TAG_LONG_ARRAY, p.tag_long_array, [&](int64_t v) { dialect.element(out, TAG_LONG_ARRAY, v); });
            break;
        case TAG_LIST:
        case TAG_COMPOUND:
            // The root is depth 0, so a container nested deeper than NBT_MAX_DEPTH is refused,
            // which also bounds the recursion.
            if (depth >= NBT_MAX_DEPTH + 1 || !p.tag_list)
                throw unwritable{};
            children(node, depth, node->type == TAG_COMPOUND, node->type == TAG_LIST && written_unwrapped(node));
            break;
        // TAG_END and any unknown type cannot be written.
        default: throw unwritable{};
        }
    }
};

// The ".0" is added only when the digits hold neither '.' nor 'e', so 1 becomes "1.0" and still
// reads back as a fraction.
template <class F> void append_shortest(std::string &out, F v, const nonfinite_names &names)
{
    if (std::isnan(v)) {
        out += names.nan;
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? names.minus_infinity : names.infinity;
        return;
    }
    char text[64];
    char *end = text_forms::exact(text, text + sizeof text, v);
    out.append(text, end);
    if (!memchr(text, '.', size_t(end - text)) && !memchr(text, 'e', size_t(end - text)))
        out += ".0";
}

// A wrapper is a compound with exactly one child whose name is the empty string; the first test
// rejects an empty ring, the second more than one child.
bool is_wrapper(const nbt_node *node)
{
    if (node->type != TAG_COMPOUND || !node->payload.tag_compound)
        return false;
    const struct list_head *head = &node->payload.tag_compound->entry;
    if (head->next == head || head->next->next != head)
        return false;
    const char *name = entry_node(head->next)->name;
    return name && name[0] == '\0';
}

} // namespace

void append_fraction(std::string &out, double v, const nonfinite_names &names) { append_shortest(out, v, names); }
void append_fraction(std::string &out, float v, const nonfinite_names &names) { append_shortest(out, v, names); }

void append_integer(std::string &out, int64_t v)
{
    char text[24];
    // 24 bytes hold any int64_t, the longest being the 20 characters of -9223372036854775808.
    out.append(text, std::to_chars(text, text + sizeof text, v).ptr);
}

const nbt_node *wrapped_value(const nbt_node *element)
{
    return is_wrapper(element) ? entry_node(element->payload.tag_compound->entry.next) : nullptr;
}

// Needs every element to be a compound, at least one wrapper, and types after unwrapping that
// differ. Example: [{"":1},{a:2}] gives INT then COMPOUND, so it is written [1,{a:2}]; an empty
// list or uniform types give false.
bool written_unwrapped(const nbt_node *list)
{
    bool any_wrapper = false, mixed = false;
    nbt_type first = TAG_END;
    const struct list_head *head = &list->payload.tag_list->entry;
    for (const struct list_head *pos = head->next; pos != head; pos = pos->next) {
        const nbt_node *element = entry_node(pos);
        const nbt_node *inner = wrapped_value(element);
        if (element->type != TAG_COMPOUND)
            return false;
        // A compound inside a wrapper comes back unwrapped unless it is a
        // wrapper itself.
        if (inner && inner->type == TAG_COMPOUND && !is_wrapper(inner))
            return false;
        any_wrapper = any_wrapper || inner;
        nbt_type type = (inner ? inner : element)->type;
        if (first == TAG_END)
            first = type;
        mixed = mixed || type != first;
    }
    return any_wrapper && mixed;
}

char *write_tree_text(const nbt_node *tree, int indent, const text_dialect &dialect) noexcept
{
    // Checked before any allocation, so these errors leave nothing to release.
    if (!tree || indent < 0 || indent > max_indent) {
        errno = STATUS_CORRUPT;
        return nullptr;
    }
    try {
        std::string out;
        layout{out, indent, dialect}.value(tree, 0);
        char *text = static_cast<char *>(malloc(out.size() + 1));
        if (!text) {
            errno = STATUS_NO_MEMORY;
            return nullptr;
        }
        // Copies the terminating NUL as well, hence size()+1.
        memcpy(text, out.c_str(), out.size() + 1);
        errno = STATUS_OK;
        return text;
    } catch (const unwritable &) {
        errno = STATUS_CORRUPT;
    } catch (const std::bad_alloc &) {
        errno = STATUS_NO_MEMORY;
    }
    return nullptr;
}

} // namespace zoviru
