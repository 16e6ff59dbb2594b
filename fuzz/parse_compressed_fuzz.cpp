// gzip, zlib or uncompressed NBT data. The library must decide as zlib and
// the plain parser do on the same bytes; accepted trees also survive both
// compressed forms.
#include <vector>

#include <zlib.h>

#include "fuzz_check.h"

namespace {

void check_compressed(const nbt_node *tree, nbt_compression c)
{
    struct buffer packed = nbt_dump_compressed(tree, c);
    if (!packed.data)
        fuzz::fail("a parsed tree cannot be compressed");
    nbt_node *back = nbt_parse_compressed(packed.data, packed.len);
    free(packed.data);
    if (!back)
        fuzz::fail("compressed output cannot be loaded");
    fuzz::check_round_trip(back);
}

// zlib's streaming inflate of the first gzip member or zlib stream, then the
// plain parser; NULL with STATUS_ZLIB when zlib fails.
nbt_node *by_zlib(const uint8_t *data, size_t size)
{
    z_stream s{};
    if (inflateInit2(&s, 15 + 32) != Z_OK)
        fuzz::fail("inflateInit2");
    s.next_in = const_cast<Bytef *>(data);
    s.avail_in = uInt(size);
    std::vector<uint8_t> out;
    uint8_t step[16384];
    int r;
    do {
        s.next_out = step;
        s.avail_out = sizeof step;
        r = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), step, step + (sizeof step - s.avail_out));
    } while (r == Z_OK);
    inflateEnd(&s);
    if (r != Z_STREAM_END) {
        errno = STATUS_ZLIB;
        return nullptr;
    }
    return nbt_parse(out.data(), out.size());
}

// The reference reading: uncompressed data starts with a tag type (a root
// string may also look like a zlib header: left out), anything else is for
// zlib.
void check_against_reference(const uint8_t *data, size_t size, const nbt_node *tree, int status)
{
    if (size > 0 && data[0] == TAG_STRING)
        return;
    bool plain = size > 0 && data[0] >= TAG_BYTE && data[0] <= TAG_LONG_ARRAY;
    nbt_node *ref = plain ? nbt_parse(data, size) : by_zlib(data, size);
    int ref_status = ref ? STATUS_OK : errno;
    if (ref_status != status)
        fuzz::fail("status differs from zlib's or the plain parser's");
    if (tree && !fuzz::same_tree(tree, ref))
        fuzz::fail("tree differs from zlib's or the plain parser's");
    nbt_free(ref);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    nbt_node *tree = nbt_parse_compressed(data, size);
    int status = tree ? STATUS_OK : errno;
    check_against_reference(data, size, tree, status);
    // The bytes unpacked alone parse to the same tree.
    struct buffer unpacked = {};
    nbt_status unpacking = nbt_uncompress_into(data, size, nullptr, &unpacked);
    if (unpacking == STATUS_OK) {
        nbt_node *again = nbt_parse(unpacked.data, unpacked.len);
        if (tree && again && !fuzz::same_tree(tree, again))
            fuzz::fail("the unpacked bytes parse to another tree");
        if (tree && !again && errno != STATUS_NO_MEMORY)
            fuzz::fail("the unpacked bytes of a loadable input do not parse");
        nbt_free(again);
    } else if (tree && unpacking != STATUS_NO_MEMORY) {
        fuzz::fail("a loadable input cannot be unpacked");
    }
    free(unpacked.data);
    if (!tree)
        return 0;
    check_compressed(tree, COMPRESSION_GZIP);
    check_compressed(tree, COMPRESSION_ZLIB);
    fuzz::check_round_trip(tree);
    return 0;
}
