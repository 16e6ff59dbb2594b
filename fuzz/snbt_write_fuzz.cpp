// Arbitrary trees (from NBT data) written as SNBT and read back: the same
// tree, floats bit for bit, once what text cannot hold is taken out (repeated
// names, NaN payloads, element types of empty lists, the root's name).
#include <initializer_list>

#include "fuzz_check.h"
#include "text_comparable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    nbt_node *tree = nbt_parse(data, size);
    if (!tree)
        return 0;
    tb::make_text_comparable(tree);
    for (int indent : {0, 2}) {
        char *text = nbt_dump_snbt(tree, indent);
        if (!text)
            fuzz::fail("a parsed tree cannot be written as text");
        struct nbt_text_error error;
        nbt_node *again = nbt_parse_snbt(text, strlen(text), "", nullptr, &error);
        if (!again)
            fuzz::fail("written text cannot be read");
        struct buffer x = nbt_dump_binary(tree), y = nbt_dump_binary(again);
        if (!x.data || !y.data || x.len != y.len || memcmp(x.data, y.data, x.len) != 0)
            fuzz::fail("text read back gives another tree");
        char *json = nbt_dump_json(tree, indent);
        if (!json)
            fuzz::fail("a parsed tree cannot be written as JSON");
        free(json);
        free(x.data);
        free(y.data);
        free(text);
        nbt_free(again);
    }
    nbt_free(tree);
    return 0;
}
