// Writes the example NBT file that the demo mounts: a root compound with a
// value of every type, a list, a nested compound and arrays. The file in this
// directory was made by this program; run it again only to change it.
#include <cstdio>

#include "tree_builder.h"

namespace {

nbt_node *make_tree()
{
    return tb::compound("example", {
        tb::i8("level", 3),
        tb::i16("year", 2024),
        tb::i32("score", 42),
        tb::i64("seed", -7310494875331420349LL),
        tb::f32("speed", 1.5f),
        tb::f64("ratio", 0.25),
        tb::str("title", "A small example"),
        tb::bytes("bytes", {uint8_t('h'), uint8_t('i'), uint8_t('\n')}),
        tb::ints("ints", {10, 20, 30}),
        tb::longs("longs", {int64_t(1) << 40, int64_t(-1)}),
        tb::list("names", TAG_STRING, {tb::str(nullptr, "alpha"), tb::str(nullptr, "beta"), tb::str(nullptr, "gamma")}),
        tb::compound("player", {
            tb::str("name", "Ada"),
            tb::i32("health", 20),
            tb::list("position", TAG_DOUBLE, {tb::f64(nullptr, 12.5), tb::f64(nullptr, 64.0), tb::f64(nullptr, -3.25)}),
        }),
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "Usage: %s <output-file>\n", argv[0]);
        return 255;
    }
    nbt_node *tree = make_tree();
    FILE *out = fopen(argv[1], "wb");
    if (!out) {
        perror(argv[1]);
        nbt_free(tree);
        return 1;
    }
    nbt_status status = nbt_dump_file(tree, out, COMPRESSION_GZIP);
    nbt_free(tree);
    if (fclose(out) != 0 && status == STATUS_OK)
        status = STATUS_IO;
    if (status != STATUS_OK) {
        fprintf(stderr, "%s: %s\n", argv[1], nbt_error_to_string(status));
        return 1;
    }
    return 0;
}
