// Arbitrary text read as SNBT: what reads is written (compact and pretty),
// and the text read again gives the very same tree and writes the same text.
#include <initializer_list>
#include <string>

#include "fuzz_check.h"

namespace {

// Fails the run when the writer returns NULL; otherwise it copies the text into a std::string and
// frees the C string.
std::string snbt(const nbt_node *tree, int indent)
{
    char *text = nbt_dump_snbt(tree, indent);
    if (!text)
        fuzz::fail("a tree read from text cannot be written");
    std::string s = text;
    free(text);
    return s;
}

// Compares the two trees by their binary dumps, byte for byte, so float values must match bit for
// bit and not just compare equal. A failed dump also counts as a mismatch.
void same_binary(const nbt_node *a, const nbt_node *b)
{
    struct buffer x = nbt_dump_binary(a), y = nbt_dump_binary(b);
    if (!x.data || !y.data || x.len != y.len || memcmp(x.data, y.data, x.len) != 0)
        fuzz::fail("text read back gives another tree");
    free(x.data);
    free(y.data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    struct nbt_text_error error;
    nbt_node *tree = nbt_parse_snbt(reinterpret_cast<const char *>(data), size, "", nullptr, &error);
    if (!tree) {
        if (errno != STATUS_CORRUPT && errno != STATUS_LIMIT && errno != STATUS_NO_MEMORY)
            fuzz::fail("reading failed with an unexpected status");
        // A text of size bytes holds at most size newlines, so any real failure position is at
        // most line size + 1.
        if (!error.reason || error.line < 1 || error.column < 1 || error.line > size + 1)
            fuzz::fail("a failed read gives no place or reason");
        return 0;
    }
    // Indent 0 gives compact text and 3 gives pretty text. Each written text must read back to the
    // same binary tree and must write again to exactly the same text.
    for (int indent : {0, 3}) {
        std::string text = snbt(tree, indent);
        nbt_node *again = nbt_parse_snbt(text.data(), text.size(), "", nullptr, &error);
        if (!again)
            fuzz::fail("written text cannot be read");
        same_binary(tree, again);
        if (snbt(again, indent) != text)
            fuzz::fail("second write differs from the first");
        nbt_free(again);
    }
    fuzz::check_round_trip(tree);
    return 0;
}
