// The constructors and editing functions: what each builds, what each
// refuses, and that a refusal changes nothing. Trees are compared through
// their binary form, so a block the writer would not accept shows.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "tree_builder.h"

namespace {

// The node's binary form in hex, the one view these tests compare.
std::string hex_of(const nbt_node *tree)
{
    auto bin = tb::binary(tree);
    return tb::to_hex(bin.data(), bin.size());
}

// Hex text as hex_of spells it.
std::string spelled(const char *hex)
{
    // Parsing and reprinting the expected hex drops the spaces the tables use to group bytes for
    // reading.
    auto bytes = tb::hex(hex);
    return tb::to_hex(bytes.data(), bytes.size());
}

// A root is written as its type byte, a two-byte name length, the name bytes and the payload; an
// empty list adds its element type and a four-byte count.
struct new_node_case {
    nbt_type type;
    const char *name;
    size_t name_length;
    const char *binary; // the node written as a root
};

// Every type from TAG_BYTE to TAG_LONG_ARRAY, each new node with a zero or empty payload.
const new_node_case new_node_cases[] = {
    {TAG_BYTE, "b", 1, "01 0001 62 00"},
    {TAG_SHORT, "s", 1, "02 0001 73 0000"},
    {TAG_INT, "count", 5, "03 0005 636f756e74 00000000"},
    {TAG_LONG, "", 0, "04 0000 0000000000000000"},
    {TAG_FLOAT, "f", 1, "05 0001 66 00000000"},
    {TAG_DOUBLE, "d", 1, "06 0001 64 0000000000000000"},
    {TAG_BYTE_ARRAY, "ba", 2, "07 0002 6261 00000000"},
    {TAG_STRING, "str", 3, "08 0003 737472 0000"},
    {TAG_LIST, "l", 1, "09 0001 6c 00 00000000"},
    {TAG_COMPOUND, "c", 1, "0a 0001 63 00"},
    {TAG_INT_ARRAY, "ia", 2, "0b 0002 6961 00000000"},
    {TAG_LONG_ARRAY, "la", 2, "0c 0002 6c61 00000000"},
    // Only name_length bytes are taken, whatever follows them.
    {TAG_INT, "ab-not-this", 2, "03 0002 6162 00000000"},
};

TEST(NewNode, EveryTypeEmpty)
{
    for (const auto &c : new_node_cases) {
        // Preset to a failure code, so the check below proves that success sets errno to
        // STATUS_OK.
        errno = STATUS_CORRUPT;
        tb::tree_ptr n(nbt_new_node(c.type, c.name, c.name_length));
        ASSERT_NE(n, nullptr) << c.binary;
        EXPECT_EQ(errno, STATUS_OK) << c.binary;
        EXPECT_EQ(n->type, c.type);
        EXPECT_EQ(hex_of(n.get()), spelled(c.binary));
        EXPECT_EQ(strlen(n->name), c.name_length);
        if (c.type == TAG_LIST) {
            // A new list carries an element-type record of type TAG_END, written as the 00 before
            // its zero count.
            EXPECT_EQ(n->payload.tag_list->data->type, TAG_END);
        }
        if (c.type == TAG_STRING) {
            EXPECT_STREQ(n->payload.tag_string, "");
        }
        if (c.type == TAG_INT_ARRAY) {
            EXPECT_EQ(n->payload.tag_int_array.data, nullptr);
        }
    }
}

TEST(NewNode, UnnamedAndRefusedTypes)
{
    // With a null name the length is ignored and the node is unnamed.
    tb::tree_ptr item(nbt_new_node(TAG_DOUBLE, nullptr, 7));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->name, nullptr);
    EXPECT_EQ(item->payload.tag_double, 0.0);
    // Values outside the tag range, 0 included, give a null result and STATUS_CORRUPT in errno.
    for (int type : {0, 13, -1, 100}) {
        errno = STATUS_OK;
        EXPECT_EQ(nbt_new_node(nbt_type(type), "x", 1), nullptr) << type;
        EXPECT_EQ(errno, STATUS_CORRUPT) << type;
    }
}

TEST(SetName, ReplacesAndClears)
{
    tb::tree_ptr n(tb::i32("old", 5));
    errno = 1234;
    // Only the first three bytes of "newer" are taken.
    EXPECT_EQ(nbt_set_name(n.get(), "newer", 3), STATUS_OK);
    EXPECT_STREQ(n->name, "new");
    EXPECT_EQ(nbt_set_name(n.get(), nullptr, 0), STATUS_OK);
    EXPECT_EQ(n->name, nullptr);
    EXPECT_EQ(nbt_set_name(n.get(), "", 0), STATUS_OK);
    EXPECT_STREQ(n->name, "");
    EXPECT_EQ(nbt_set_name(nullptr, "a", 1), STATUS_CORRUPT);
    EXPECT_EQ(errno, 1234) << "the editing functions leave errno alone";
}

TEST(SetString, ReplacesTextOfStringsOnly)
{
    tb::tree_ptr s(tb::str("s", "before"));
    // All seven bytes, embedded zero included, are copied and a terminator added, so eight bytes
    // match even though strcmp stops at the zero.
    EXPECT_EQ(nbt_set_string(s.get(), "after\0x", 7), STATUS_OK);
    EXPECT_STREQ(s->payload.tag_string, "after");
    EXPECT_EQ(memcmp(s->payload.tag_string, "after\0x", 8), 0) << "all length bytes are copied";
    EXPECT_EQ(nbt_set_string(s.get(), nullptr, 0), STATUS_OK);
    EXPECT_STREQ(s->payload.tag_string, "");
    // A null text is accepted only with length 0; a non-string or a null node is refused and left
    // as it was.
    EXPECT_EQ(nbt_set_string(s.get(), nullptr, 1), STATUS_CORRUPT);
    tb::tree_ptr i(tb::i32("i", 3));
    EXPECT_EQ(nbt_set_string(i.get(), "x", 1), STATUS_CORRUPT);
    EXPECT_EQ(i->payload.tag_int, 3);
    EXPECT_EQ(nbt_set_string(nullptr, "x", 1), STATUS_CORRUPT);
}

struct append_case {
    const char *what;
    nbt_node *(*container)();
    nbt_type child_type;
    nbt_status status;
    // Left empty when the binary form is not compared.
    const char *after; // the container's binary form after the call
};

nbt_node *empty_compound() { return tb::compound("c"); }
nbt_node *int_list() { return tb::list("l", TAG_INT, {tb::i32(nullptr, 1)}); }
nbt_node *untyped_empty_list() { return tb::list("l", TAG_END); }
nbt_node *untyped_list_of_shorts() { return tb::append(tb::list("l", TAG_END), tb::i16(nullptr, 1)); }
nbt_node *an_int() { return tb::i32("i", 1); }
// A list whose element-type record has been freed and set to null; the append still succeeds, and
// its form is not compared.
nbt_node *list_without_record()
{
    nbt_node *l = tb::list("l", TAG_INT);
    free(l->payload.tag_list->data);
    l->payload.tag_list->data = nullptr;
    return l;
}

// After success the count grows and the new node's zero payload follows; after a refusal the form
// is as before, e.g. int_list keeps count 1. A list built untyped takes its first item's type (02
// for the short) and then refuses bytes.
const append_case append_cases[] = {
    {"compound takes any type", empty_compound, TAG_STRING, STATUS_OK, "0a 0001 63 08 0000 0000 00"},
    {"list of its type", int_list, TAG_INT, STATUS_OK, "09 0001 6c 03 00000002 00000001 00000000"},
    {"list of another type", int_list, TAG_SHORT, STATUS_CORRUPT, "09 0001 6c 03 00000001 00000001"},
    {"untyped empty list takes any", untyped_empty_list, TAG_LONG, STATUS_OK,
     "09 0001 6c 04 00000001 0000000000000000"},
    {"untyped list takes its first item's type", untyped_list_of_shorts, TAG_SHORT, STATUS_OK,
     "09 0001 6c 02 00000002 0001 0000"},
    {"untyped list refuses another", untyped_list_of_shorts, TAG_BYTE, STATUS_CORRUPT,
     "09 0001 6c 02 00000001 0001"},
    {"no container", an_int, TAG_INT, STATUS_CORRUPT, "03 0001 69 00000001"},
    {"list without element-type record", list_without_record, TAG_INT, STATUS_OK, ""},
};

TEST(ListAppend, TypesCheckedAndNothingChangedOnRefusal)
{
    for (const auto &c : append_cases) {
        tb::tree_ptr container(c.container());
        // A compound's children are named, a list's are not.
        const char *name = container->type == TAG_COMPOUND ? "" : nullptr;
        nbt_node *child = nbt_new_node(c.child_type, name, 0);
        ASSERT_NE(child, nullptr);
        errno = 4321;
        nbt_status status = nbt_list_append(container.get(), child);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(errno, 4321) << c.what;
        if (status == STATUS_OK) {
            // On success the container owns the child as its last cell; on refusal the child stays
            // the caller's and is freed here.
            EXPECT_EQ(list_cell(container->payload.tag_list->entry.prev)->data, child) << c.what;
        } else {
            nbt_free(child);
        }
        if (*c.after) {
            EXPECT_EQ(hex_of(container.get()), spelled(c.after)) << c.what;
        }
    }
}

TEST(ListAppend, RefusesMissingAndSelf)
{
    tb::tree_ptr c(tb::compound("c"));
    tb::tree_ptr i(tb::i32("i", 1));
    EXPECT_EQ(nbt_list_append(nullptr, i.get()), STATUS_CORRUPT);
    EXPECT_EQ(nbt_list_append(c.get(), nullptr), STATUS_CORRUPT);
    EXPECT_EQ(nbt_list_append(c.get(), c.get()), STATUS_CORRUPT);
    // A node appended to itself and a zero-filled node of the refused type 0 are refused like null
    // arguments; the compound stays empty.
    nbt_node fake = {};
    EXPECT_EQ(nbt_list_append(c.get(), &fake), STATUS_CORRUPT) << "a child of no tag type";
    EXPECT_EQ(tb::count(c.get()), 0u);
}

TEST(ListAppend, BuildsATreeTheReadersAgreeWith)
{
    tb::tree_ptr root(nbt_new_node(TAG_COMPOUND, "", 0));
    nbt_node *list = nbt_new_node(TAG_LIST, "ids", 3);
    ASSERT_EQ(nbt_list_append(root.get(), list), STATUS_OK);
    // The appended list gets its element type set directly in its record before the string goes
    // in.
    list->payload.tag_list->data->type = TAG_STRING;
    nbt_node *item = nbt_new_node(TAG_STRING, nullptr, 0);
    ASSERT_EQ(nbt_set_string(item, "stone", 5), STATUS_OK);
    ASSERT_EQ(nbt_list_append(list, item), STATUS_OK);
    nbt_node *pos = nbt_new_node(TAG_INT_ARRAY, "pos", 3);
    // Resizing zero-fills, so only the second element needs setting to give [0,-1].
    ASSERT_EQ(nbt_array_resize(pos, 2), STATUS_OK);
    pos->payload.tag_int_array.data[1] = -1;
    ASSERT_EQ(nbt_list_append(root.get(), pos), STATUS_OK);
    char *snbt = nbt_dump_snbt(root.get(), 0);
    ASSERT_NE(snbt, nullptr);
    // Indent 0 gives compact SNBT; the root's empty name adds nothing.
    EXPECT_STREQ(snbt, "{ids:[\"stone\"],pos:[I;0,-1]}");
    free(snbt);
}

// An array maker, the length to resize to, the expected status and the array's binary form
// afterwards.
struct resize_case {
    nbt_node *(*array)();
    size_t length;
    nbt_status status;
    const char *after;
};

nbt_node *three_bytes() { return tb::bytes("", {1, 2, 3}); }
nbt_node *two_ints() { return tb::ints("", {-1, 7}); }
nbt_node *one_long() { return tb::longs("", {5}); }
nbt_node *no_longs() { return tb::longs("", {}); }
nbt_node *a_string() { return tb::str("", "x"); }

// Growing keeps the old elements and zero-fills the rest, shrinking drops the tail; INT32_MAX + 1
// and a non-array are refused, with the node unchanged.
const resize_case resize_cases[] = {
    {three_bytes, 5, STATUS_OK, "07 0000 00000005 0102030000"},
    {three_bytes, 1, STATUS_OK, "07 0000 00000001 01"},
    {three_bytes, 3, STATUS_OK, "07 0000 00000003 010203"},
    {two_ints, 3, STATUS_OK, "0b 0000 00000003 ffffffff 00000007 00000000"},
    {two_ints, 0, STATUS_OK, "0b 0000 00000000"},
    {one_long, 2, STATUS_OK, "0c 0000 00000002 0000000000000005 0000000000000000"},
    {no_longs, 1, STATUS_OK, "0c 0000 00000001 0000000000000000"},
    {two_ints, size_t(INT32_MAX) + 1, STATUS_CORRUPT, "0b 0000 00000002 ffffffff 00000007"},
    {a_string, 1, STATUS_CORRUPT, "08 0000 0001 78"},
};

TEST(ArrayResize, KeepsZeroFillsAndRefuses)
{
    for (const auto &c : resize_cases) {
        tb::tree_ptr a(c.array());
        errno = 99;
        EXPECT_EQ(nbt_array_resize(a.get(), c.length), c.status) << c.after;
        EXPECT_EQ(errno, 99);
        EXPECT_EQ(hex_of(a.get()), spelled(c.after));
        // Resizing to zero leaves no data block.
        if (c.status == STATUS_OK && c.length == 0) {
            EXPECT_EQ(a->payload.tag_int_array.data, nullptr);
        }
    }
    EXPECT_EQ(nbt_array_resize(nullptr, 1), STATUS_CORRUPT);
}

} // namespace
