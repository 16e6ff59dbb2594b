// Whole files in any form: gzip, zlib or none around big- or little-endian
// NBT, with or without a level.dat header. Whatever is read in a form loads
// back in it; with its byte order given, the same reading is made; the scan
// in that order agrees with the parser.
#include "fuzz_check.h"

namespace {

bool same_form(const nbt_form &a, const nbt_form &b)
{
    return a.container == b.container && a.byte_order == b.byte_order && a.has_header == b.has_header &&
           a.header_version == b.header_version && a.trailing == b.trailing;
}

nbt_scan_action count_tag(const struct nbt_scan_tag *, void *aux)
{
    ++*static_cast<uint64_t *>(aux);
    return NBT_SCAN_CONTINUE;
}

// Whether the tree writes back to the very NBT bytes it was read from: the
// node model cuts names and strings at a NUL byte, and bytes written from
// such a tree may then read as another form (a level.dat header, the other
// byte order) as detection prefers.
bool kept_every_byte(const nbt_node *tree, const nbt_form &form, const uint8_t *data, size_t size)
{
    struct buffer inside = {};
    bool same = false;
    if (nbt_uncompress_into(data, size, nullptr, &inside) == STATUS_OK) {
        size_t skip = form.has_header ? 8 : 0;
        struct buffer bin = nbt_dump_binary_order(tree, form.byte_order);
        same = bin.data && inside.len >= skip && inside.len - skip == bin.len &&
               memcmp(inside.data + skip, bin.data, bin.len) == 0;
        free(bin.data);
    }
    free(inside.data);
    return same;
}

// Written in its form, a tree that took all the data loads back in that form:
// the bytes inside the container are those that were read.
void check_written_back(const nbt_node *tree, const nbt_form &form)
{
    struct buffer file = nbt_dump_form(tree, &form);
    if (!file.data)
        fuzz::fail("a tree read in a form cannot be written in it");
    nbt_form again;
    nbt_node *back = nbt_parse_compressed_form(file.data, file.len, NBT_ANY_ENDIAN, nullptr, &again);
    if (!back || !same_form(form, again) || !fuzz::same_tree(tree, back))
        fuzz::fail("a tree written in its form loads back otherwise");
    nbt_free(back);
    free(file.data);
}

// Little-endian bytes of the tree scan to as many tags as it has nodes.
void check_scan(const nbt_node *tree)
{
    struct buffer little = nbt_dump_binary_order(tree, NBT_LITTLE_ENDIAN);
    if (!little.data)
        fuzz::fail("a tree cannot be written little-endian");
    uint64_t tags = 0;
    if (nbt_scan_order(little.data, little.len, NBT_LITTLE_ENDIAN, nullptr, count_tag, &tags) != STATUS_OK ||
        tags != nbt_size(tree))
        fuzz::fail("the little-endian scan disagrees with the parser");
    free(little.data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    nbt_form form;
    nbt_node *tree = nbt_parse_compressed_form(data, size, NBT_ANY_ENDIAN, nullptr, &form);
    if (!tree) {
        if (errno != STATUS_CORRUPT && errno != STATUS_ZLIB && errno != STATUS_LIMIT && errno != STATUS_NO_MEMORY)
            fuzz::fail("load failed with an unexpected status");
        return 0;
    }
    nbt_form forced;
    nbt_node *again = nbt_parse_compressed_form(data, size, form.byte_order, nullptr, &forced);
    if (!again || !same_form(form, forced) || forced.ambiguous || !fuzz::same_tree(tree, again))
        fuzz::fail("the byte order found, given, reads otherwise");
    nbt_free(again);
    if (form.trailing == 0 && kept_every_byte(tree, form, data, size))
        check_written_back(tree, form);
    check_scan(tree);
    fuzz::check_round_trip(tree);
    return 0;
}
