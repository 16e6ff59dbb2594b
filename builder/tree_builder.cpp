/*
 * Builds nodes with the library's own constructor and edits trees by working directly on the
 * list_head rings of lists and compounds. Each library status goes through check, so memory
 * failures throw std::bad_alloc and refusals throw std::invalid_argument. The typed makers call
 * node and then fill in the payload. append falls back to append_unchecked when the library
 * refuses a child, which lets tests build invalid trees. The ring helpers walk or splice cells
 * without validation, and random_tree and nested build whole trees from these same pieces.
 */
#include "tree_builder.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace tb {

namespace {

// The library's answer to an edit: memory failures throw as C++ allocations
// do, and a refusal is the test's mistake.
void check(nbt_status status, const char *what)
{
    if (status == STATUS_NO_MEMORY)
        throw std::bad_alloc();
    if (status != STATUS_OK)
        throw std::invalid_argument(what);
}

// Resizes first, so array.data holds v.size() elements. The copy is skipped for an empty vector,
// whose data() may be null.
template <class Array, class Vec> void fill_array(nbt_node *n, Array &array, const Vec &v)
{
    check(nbt_array_resize(n, v.size()), "array too long");
    if (!v.empty())
        memcpy(array.data, v.data(), v.size() * sizeof *array.data);
}

// Tests also build what the library refuses to: lists of mixed types and
// children of no tag type, for the writers and walks to refuse in turn. Such
// a child gets its cell in a compound of its own, under a tag type for the
// call, and the cell is then moved to parent.
void append_unchecked(nbt_node *parent, nbt_node *child)
{
    // The holder is freed when this scope ends; by then the cell has been moved out, so only the
    // empty holder goes.
    tree_ptr holder(node(TAG_COMPOUND, nullptr));
    nbt_type type = child->type;
    // The child poses as a Byte only for the append call and gets its own type back right after,
    // whatever the outcome.
    child->type = TAG_BYTE;
    nbt_status status = nbt_list_append(holder.get(), child);
    child->type = type;
    check(status, "append to no list or compound");
    // The new cell is the holder's tail (entry.prev). The holder is a compound, yet it is read
    // through tag_list, just as parent is, whichever kind parent is.
    struct list_head *entry = holder->payload.tag_list->entry.prev;
    list_unlink(entry);
    list_append(entry, &parent->payload.tag_list->entry);
}

} // namespace

nbt_node *node(nbt_type type, const char *name)
{
    // The library makes nodes of tag types only; a node of another type, as
    // tests make for the writers to refuse, gets its type over a payload that
    // owns no block.
    bool real = type >= TAG_BYTE && type <= TAG_LONG_ARRAY;
    nbt_node *n = nbt_new_node(real ? type : TAG_BYTE, name, name ? strlen(name) : 0);
    if (!n)
        throw std::bad_alloc();
    n->type = type;
    return n;
}

nbt_node *i8(const char *name, int8_t v) { auto *n = node(TAG_BYTE, name); n->payload.tag_byte = v; return n; }
nbt_node *i16(const char *name, int16_t v) { auto *n = node(TAG_SHORT, name); n->payload.tag_short = v; return n; }
nbt_node *i32(const char *name, int32_t v) { auto *n = node(TAG_INT, name); n->payload.tag_int = v; return n; }
nbt_node *i64(const char *name, int64_t v) { auto *n = node(TAG_LONG, name); n->payload.tag_long = v; return n; }
nbt_node *f32(const char *name, float v) { auto *n = node(TAG_FLOAT, name); n->payload.tag_float = v; return n; }
nbt_node *f64(const char *name, double v) { auto *n = node(TAG_DOUBLE, name); n->payload.tag_double = v; return n; }

nbt_node *str(const char *name, const std::string &v)
{
    auto *n = node(TAG_STRING, name);
    set_string(n, v);
    return n;
}

nbt_node *bytes(const char *name, const std::vector<uint8_t> &v)
{
    auto *n = node(TAG_BYTE_ARRAY, name);
    fill_array(n, n->payload.tag_byte_array, v);
    return n;
}

nbt_node *ints(const char *name, const std::vector<int32_t> &v)
{
    auto *n = node(TAG_INT_ARRAY, name);
    fill_array(n, n->payload.tag_int_array, v);
    return n;
}

nbt_node *longs(const char *name, const std::vector<int64_t> &v)
{
    auto *n = node(TAG_LONG_ARRAY, name);
    fill_array(n, n->payload.tag_long_array, v);
    return n;
}

nbt_node *append(nbt_node *parent, nbt_node *child)
{
    nbt_status status = nbt_list_append(parent, child);
    // Only STATUS_CORRUPT on a list or compound parent is forced through append_unchecked. Any
    // other failure, or Corrupt on any other parent, throws through check.
    if (status == STATUS_CORRUPT && (parent->type == TAG_LIST || parent->type == TAG_COMPOUND))
        append_unchecked(parent, child);
    else
        check(status, "append to no list or compound");
    return parent;
}

nbt_node *compound(const char *name, std::initializer_list<nbt_node *> children)
{
    auto *n = node(TAG_COMPOUND, name);
    for (auto *c : children)
        append(n, c);
    return n;
}

nbt_node *list(const char *name, int element_type, std::initializer_list<nbt_node *> children)
{
    auto *n = node(TAG_LIST, name);
    // The element type is written straight into the type record, so it holds element_type
    // unchecked, even for values outside the tag range.
    n->payload.tag_list->data->type = nbt_type(element_type);
    for (auto *c : children)
        append(n, c);
    return n;
}

size_t count(const nbt_node *container)
{
    size_t n = 0;
    const struct list_head *head = &container->payload.tag_list->entry;
    // Walks the whole ring, taking time linear in the number of children; an empty container gives
    // 0 because head->next is head.
    for (const struct list_head *e = head->next; e != head; e = e->next)
        n++;
    return n;
}

struct list_head *entry_at(nbt_node *container, size_t position)
{
    // There is no bounds check: a position equal to count() returns the head sentinel itself, and
    // a larger one wraps around the ring.
    struct list_head *e = container->payload.tag_list->entry.next;
    while (position--)
        e = e->next;
    return e;
}

nbt_node *detach(struct list_head *entry)
{
    // The cell block is released with free while the node survives and goes to the caller.
    struct nbt_list *cell = list_cell(entry);
    nbt_node *n = cell->data;
    list_unlink(entry);
    free(cell);
    return n;
}

void replace(struct list_head *entry, nbt_node *node)
{
    struct nbt_list *cell = list_cell(entry);
    // The old node is freed first, so node must not be the one the cell already holds.
    nbt_free(cell->data);
    cell->data = node;
}

void set_name(nbt_node *n, const char *name)
{
    check(nbt_set_name(n, name, name ? strlen(name) : 0), "set_name of no node");
}

void set_string(nbt_node *n, const std::string &v)
{
    // Up to the first NUL, as the text of a string node reads.
    check(nbt_set_string(n, v.c_str(), strlen(v.c_str())), "set_string of a node that is no string");
}

void resize(nbt_node *array, size_t length)
{
    check(nbt_array_resize(array, length), "resize of a node that is no array");
}

std::vector<uint8_t> hex(const std::string &text)
{
    std::vector<uint8_t> out;
    int nibbles = 0, value = 0;
    // Any character that is not a hex digit is skipped, and digits pair across such gaps: "0a 00"
    // gives 0x0a, 0x00, and "0 a" also gives 0x0a.
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            continue;
        value = value * 16 + d;
        if (++nibbles == 2) {
            out.push_back(uint8_t(value));
            nibbles = value = 0;
        }
    }
    // A leftover single digit means the text had an odd digit count, so it throws rather than
    // guess the low nibble.
    if (nibbles)
        throw std::invalid_argument("odd number of hex digits");
    return out;
}

std::string to_hex(const void *data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    auto *p = static_cast<const uint8_t *>(data);
    // Lowercase, with single spaces between bytes: {10, 255} gives "0a ff".
    for (size_t i = 0; i < len; i++) {
        if (i)
            s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::vector<uint8_t> binary(const nbt_node *tree)
{
    struct buffer b = nbt_dump_binary(tree);
    std::vector<uint8_t> out(b.data, b.data + b.len);
    free(b.data);
    return out;
}

namespace {

std::string random_name(std::mt19937 &rng)
{
    // Names are 0 to 12 bytes long, each from 1 to 255, so no NUL can cut a name short at the
    // strlen in node.
    std::uniform_int_distribution<int> len(0, 12), byte(1, 255);
    std::string s(size_t(len(rng)), ' ');
    for (auto &c : s)
        c = char(byte(rng));
    return s;
}

nbt_node *random_node(std::mt19937 &rng, int type, const char *name, unsigned depth, unsigned max_depth);

// A list of up to 6 random elements; at max_depth they are no containers.
nbt_node *random_list(std::mt19937 &rng, const char *name, unsigned depth, unsigned max_depth)
{
    std::uniform_int_distribution<int> small(0, 6), types(1, 12);
    int element = types(rng);
    // At max_depth the draw is repeated until it is neither a list nor a compound, so the list's
    // elements add no further level.
    if (depth >= max_depth)
        while (element == TAG_LIST || element == TAG_COMPOUND)
            element = types(rng);
    nbt_node *n = list(name, element);
    int count = small(rng);
    for (int i = 0; i < count; i++)
        append(n, random_node(rng, element, nullptr, depth + 1, max_depth));
    return n;
}

// A compound of up to 6 random entries; at max_depth they are no
// containers.
nbt_node *random_compound(std::mt19937 &rng, const char *name, unsigned depth, unsigned max_depth)
{
    // At max_depth only types 1 to 8 are drawn, and any list or compound among them becomes Int.
    std::uniform_int_distribution<int> small(0, 6), types(1, depth >= max_depth ? 8 : 12);
    nbt_node *n = compound(name);
    int count = small(rng);
    for (int i = 0; i < count; i++) {
        int t = types(rng);
        if (depth >= max_depth && (t == TAG_LIST || t == TAG_COMPOUND))
            t = TAG_INT;
        std::string child_name = random_name(rng);
        append(n, random_node(rng, t, child_name.c_str(), depth + 1, max_depth));
    }
    return n;
}

// A random node of the given type; containers below max_depth get children.
nbt_node *random_node(std::mt19937 &rng, int type, const char *name, unsigned depth,
                      unsigned max_depth)
{
    std::uniform_int_distribution<int> small(0, 6);
    // mt19937 yields 32 bits per call, so two calls are joined into 64 random bits; the narrower
    // types keep the low bits.
    auto bits = [&rng] { return uint64_t(rng()) << 32 | rng(); };
    switch (type) {
    case TAG_BYTE: return i8(name, int8_t(bits()));
    case TAG_SHORT: return i16(name, int16_t(bits()));
    case TAG_INT: return i32(name, int32_t(bits()));
    case TAG_LONG: return i64(name, int64_t(bits()));
    case TAG_FLOAT: {
        // Floats and doubles come from raw bits, so NaNs, infinities and subnormals all turn up.
        uint32_t u = uint32_t(bits());
        float f;
        memcpy(&f, &u, sizeof f);
        return f32(name, f);
    }
    case TAG_DOUBLE: {
        uint64_t u = bits();
        double d;
        memcpy(&d, &u, sizeof d);
        return f64(name, d);
    }
    case TAG_STRING: return str(name, random_name(rng));
    case TAG_BYTE_ARRAY: {
        // Byte arrays get 0 to 18 elements, in steps of 3.
        std::vector<uint8_t> v(size_t(small(rng)) * 3);
        for (auto &e : v) e = uint8_t(bits());
        return bytes(name, v);
    }
    case TAG_INT_ARRAY: {
        std::vector<int32_t> v(size_t(small(rng)));
        for (auto &e : v) e = int32_t(bits());
        return ints(name, v);
    }
    case TAG_LONG_ARRAY: {
        std::vector<int64_t> v(size_t(small(rng)));
        for (auto &e : v) e = int64_t(bits());
        return longs(name, v);
    }
    case TAG_LIST: return random_list(rng, name, depth, max_depth);
    case TAG_COMPOUND: return random_compound(rng, name, depth, max_depth);
    }
    // Reached only for a type outside 1 to 12.
    return nullptr;
}

} // namespace

nbt_node *random_tree(std::mt19937 &rng, unsigned max_depth)
{
    std::uniform_int_distribution<int> root_type(1, 12);
    std::string name = random_name(rng);
    // Mostly compounds, as in real files, but any type may be the root.
    int type = rng() % 4 ? TAG_COMPOUND : root_type(rng);
    return random_node(rng, type, name.c_str(), 0, max_depth);
}

// For depth 3: root → list "l" → unnamed compound → list "l" holding an unnamed Int 7. For depth
// 0, the root simply holds "v" = 7.
nbt_node *nested(unsigned depth)
{
    nbt_node *root = compound("");
    nbt_node *parent = root;
    for (unsigned level = 1; level <= depth; level++) {
        // Children of a list get no name, while children of a compound do.
        bool in_list = parent->type == TAG_LIST;
        nbt_node *child = level % 2 ? list(in_list ? nullptr : "l", TAG_COMPOUND)
                                    : compound(in_list ? nullptr : "c");
        append(parent, child);
        parent = child;
    }
    if (parent->type == TAG_COMPOUND)
        append(parent, i32("v", 7));
    else {
        // The bottom list was made with element type Compound, so its type is switched to Int
        // before the value goes in.
        parent->payload.tag_list->data->type = TAG_INT;
        append(parent, i32(nullptr, 7));
    }
    return root;
}

} // namespace tb
