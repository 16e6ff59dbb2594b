// Region files in memory through the library's region functions: every slot
// listed, read (also into one reused buffer), parsed and scanned. The ways of decoding a chunk agree,
// and under AddressSanitizer any read outside the input fails the run.
#include "fuzz_check.h"

namespace {

nbt_scan_action count_tag(const nbt_scan_tag *, void *aux)
{
    ++*static_cast<uint64_t *>(aux);
    return NBT_SCAN_CONTINUE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No name: the fuzzer has no external chunk files.
    nbt_region *region = nbt_region_open_memory(data, size, nullptr, nullptr);
    if (!region) {
        if (size >= NBT_REGION_CHUNKS * 8)
            fuzz::fail("a region with its whole header is refused");
        return 0;
    }
    struct buffer reused = {};
    for (uint32_t i = 0; i < NBT_REGION_CHUNKS; i++) {
        nbt_chunk_info info;
        if (!nbt_region_chunk(region, i, &info))
            continue;
        if (info.index != i || info.has_position)
            fuzz::fail("a chunk is listed with another index or a position");
        struct buffer b = nbt_region_read(region, i);
        nbt_status read = b.data ? STATUS_OK : nbt_status(errno);
        nbt_status into = nbt_region_read_into(region, i, &reused);
        if (into != read && into != STATUS_NO_MEMORY && read != STATUS_NO_MEMORY)
            fuzz::fail("reading into a reused buffer and reading disagree");
        // An empty chunk leaves the reused buffer without storage.
        if (into == STATUS_OK && b.data && (reused.len != b.len || (b.len && memcmp(reused.data, b.data, b.len) != 0)))
            fuzz::fail("reading into a reused buffer gives other bytes");
        nbt_node *tree = nbt_region_parse(region, i);
        nbt_status parsed = tree ? STATUS_OK : nbt_status(errno);
        uint64_t tags = 0;
        nbt_status scanned = nbt_region_scan(region, i, count_tag, &tags);
        if (info.status != STATUS_OK && (b.data || tree || scanned == STATUS_OK))
            fuzz::fail("a damaged chunk is decoded");
        if (read != STATUS_OK && (tree || scanned == STATUS_OK) && read != STATUS_NO_MEMORY)
            fuzz::fail("a chunk that cannot be read is parsed or scanned");
        if (parsed != scanned && parsed != STATUS_NO_MEMORY && scanned != STATUS_NO_MEMORY)
            fuzz::fail("parsing and scanning a chunk disagree");
        if (tree && tags != nbt_size(tree))
            fuzz::fail("the scan reported other than one tag per node");
        free(b.data);
        nbt_free(tree);
    }
    free(reused.data);
    nbt_region_close(region);
    return 0;
}
