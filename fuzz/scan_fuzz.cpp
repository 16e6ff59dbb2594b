// Uncompressed NBT data scanned in place: the scanner accepts exactly what
// the parser accepts, reports one tag per node of its tree, and every value
// it hands out lies inside the input.
#include "fuzz_check.h"

namespace {

struct walk {
    const uint8_t *begin, *end;
    uint64_t tags = 0;
};

nbt_scan_action check_tag(const nbt_scan_tag *tag, void *aux)
{
    auto &w = *static_cast<walk *>(aux);
    w.tags++;
    if (tag->value < w.begin || tag->value > w.end || tag->size > size_t(w.end - tag->value))
        fuzz::fail("a value reaches outside the input");
    for (size_t i = 0; i <= tag->depth; i++) {
        const nbt_path_element &e = tag->path[i];
        if (e.name && (reinterpret_cast<const uint8_t *>(e.name) < w.begin ||
                       e.name_length > size_t(w.end - reinterpret_cast<const uint8_t *>(e.name))))
            fuzz::fail("a name reaches outside the input");
        if (!e.name && (i == 0 || e.index < 0))
            fuzz::fail("a list element without its position");
    }
    return NBT_SCAN_CONTINUE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    walk w{data, data + size};
    nbt_status scanned = nbt_scan(data, size, nullptr, check_tag, &w);
    nbt_node *tree = nbt_parse(data, size);
    nbt_status parsed = tree ? STATUS_OK : nbt_status(errno);
    if (parsed != STATUS_NO_MEMORY && scanned != parsed)
        fuzz::fail("scanner and parser disagree on the data");
    if (tree && w.tags != nbt_size(tree))
        fuzz::fail("the scan reported other than one tag per node");
    nbt_free(tree);
    return 0;
}
