// LZ4 block streams as region chunks of compression type 4 hold them. Any
// input decodes without reading outside it, never past the limit; whatever
// decodes, encodes again to a stream that decodes to the same bytes.
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "lz4_blocks.h"

namespace {

// Larger than any chunk the fuzzer's inputs grow into, small enough to keep
// every run fast.
constexpr uint64_t limit = uint64_t(4) << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> out;
    region::lz4_error e = region::lz4_blocks_decode(data, size, out, limit);
    if (e != region::lz4_error::none)
        return 0;
    if (out.size() > limit)
        fuzz::fail("a stream decoded past the limit");
    std::vector<unsigned char> again = region::lz4_blocks_encode(out.data(), out.size());
    std::vector<unsigned char> back;
    if (region::lz4_blocks_decode(again.data(), again.size(), back, limit) != region::lz4_error::none)
        fuzz::fail("an encoded stream does not decode");
    if (back != out)
        fuzz::fail("an encoded stream decodes to other bytes");
    return 0;
}
