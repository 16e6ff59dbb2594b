// Writes the seed corpora: random trees from the test generator, uncompressed
// and compressed, and region files built from them by the test region
// builder. Usage: fuzz_make_seeds <fuzz-dir>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lz4_blocks.h"
#include "raw_compress.h"
#include "region_builder.h"
#include "tree_builder.h"

namespace {

// Chunks of random trees one after another from sector 2; the file ends right
// after the last chunk's data, so that the seeds stay small.
std::vector<uint8_t> region_of_trees(unsigned seed, unsigned count)
{
    std::mt19937 rng(seed);
    std::vector<rb::chunk> chunks;
    uint32_t sector = 2;
    size_t end = 8192;
    for (unsigned k = 0; k < count; k++) {
        tb::tree_ptr tree(tb::random_tree(rng, 3));
        auto data = rb::compressed(tree.get(), k % 2 ? COMPRESSION_GZIP : COMPRESSION_ZLIB);
        auto sectors = uint8_t((data.size() + 5 + 4095) / 4096);
        unsigned index = (seed * 97 + k * 131) % 1024;
        end = size_t(sector) * 4096 + 5 + data.size();
        chunks.push_back({index, sector, sectors, data, uint8_t(k % 2 ? 1 : 2), uint32_t(rng())});
        sector += sectors;
    }
    auto file = rb::build(chunks);
    file.resize(end);
    return file;
}

// One chunk of every kind the listing refuses or does not decode, next to a
// good one.
std::vector<uint8_t> region_of_damage()
{
    tb::tree_ptr tree(tb::compound("", {tb::i32("x", 1)}));
    auto good = rb::compressed(tree.get(), COMPRESSION_ZLIB);
    return rb::build({
        {0, 2, 1, good},
        {1, 900, 1, good},                // beyond the end of the file (cut below)
        {2, 3, 1, good, 2, 0, -5},        // negative length
        {3, 4, 1, good, 2, 0, 4097},      // longer than its sector
        {4, 5, 1, {}, 1, 0, 0},           // gzip without its type byte
        {5, 6, 1, good, 3},               // stored uncompressed: listed only
        {6, 7, 1, std::vector<uint8_t>(40, 0xff), 2}, // not a zlib stream
        {7, 8, 0, good},                  // empty slot
        {8, 9, 1, good, 1, 4294967295u},  // gzip type holding zlib data
    }, 0);
}

// One chunk of every storage form: gzip, zlib, none, LZ4, custom, and
// external entries (whose files the fuzz target has none of).
std::vector<uint8_t> region_of_forms()
{
    std::mt19937 rng(7);
    tb::tree_ptr tree(tb::random_tree(rng, 3));
    std::vector<rb::chunk> chunks;
    const uint8_t forms[] = {1, 2, 3, 4};
    uint32_t sector = 2;
    for (unsigned k = 0; k < 4; k++) {
        auto data = rb::stored(tree.get(), forms[k]);
        auto sectors = uint8_t((data.size() + 5 + 4095) / 4096);
        chunks.push_back({k, sector, sectors, data, forms[k]});
        sector += sectors;
    }
    chunks.push_back({4, sector, 1, rb::custom("acme:squash", {1, 2, 3}), 127});
    chunks.push_back({5, sector + 1, 1, {}, 128 + 4});
    chunks.push_back({6, sector + 2, 1, {}, 128 + 127});
    return rb::build(chunks);
}

void write_region_seeds(const std::string &dir)
{
    rb::write_file(dir + "/seed_01", std::vector<uint8_t>(8192, 0));
    for (unsigned seed = 2; seed <= 5; seed++) {
        char name[32];
        snprintf(name, sizeof name, "/seed_%02u", seed);
        rb::write_file(dir + name, region_of_trees(seed, seed));
    }
    auto damaged = region_of_damage();
    damaged.resize(10 * 4096);
    rb::write_file(dir + "/seed_06", damaged);
    rb::write_file(dir + "/seed_07", region_of_forms());
}

// LZ4 block streams: the empty stream, a random tree's bytes, a stream of two
// blocks whose second is stored raw, and one with a bad checksum.
void write_lz4_seeds(const std::string &dir)
{
    auto encode = [](const std::vector<uint8_t> &raw) { return region::lz4_blocks_encode(raw.data(), raw.size()); };
    rb::write_file(dir + "/seed_01", encode({}));
    std::mt19937 rng(40);
    tb::tree_ptr tree(tb::random_tree(rng, 3));
    auto binary = tb::binary(tree.get());
    rb::write_file(dir + "/seed_02", encode(binary));
    std::vector<uint8_t> two_blocks;
    while (two_blocks.size() < 65536)
        two_blocks.insert(two_blocks.end(), binary.begin(), binary.end());
    two_blocks.resize(65536);
    for (int i = 0; i < 300; i++)
        two_blocks.push_back(uint8_t(rng()));
    rb::write_file(dir + "/seed_03", encode(two_blocks));
    auto bad_checksum = encode(binary);
    bad_checksum.at(17) ^= 1; // in the first block's checksum
    rb::write_file(dir + "/seed_04", bad_checksum);
}

// SNBT text of random trees, compact and pretty, and a text of every kind of
// number, escape and operation; the trees' binary forms for the writer.
void write_snbt_seeds(const std::string &dir)
{
    for (int seed = 1; seed <= 8; seed++) {
        std::mt19937 rng(100 + seed);
        tb::tree_ptr tree(tb::random_tree(rng, 1 + seed % 4));
        char *text = nbt_dump_snbt(tree.get(), seed % 2 ? 0 : 2);
        char name[32];
        snprintf(name, sizeof name, "/seed_%02d", seed);
        std::string s = text ? text : "";
        free(text);
        rb::write_file(dir + "/corpus/snbt_read" + name, std::vector<uint8_t>(s.begin(), s.end()));
        rb::write_file(dir + "/corpus/snbt_write" + name, tb::binary(tree.get()));
    }
    const std::string grammar =
        "{a:[B;1b,2,true],'b c':[I;0xFFFFFFFF,0b101,-3s],\"\":[L;1_000L,255ub],d:[1,\"x\",{y:2.5e-3f}],"
        "e:\"\\b\\s\\t\\n\\f\\r\\x41\\u20AC\\U0001F600\\uD800\\N{SPACE}\\'\",f:bool(0),"
        "g:uuid(\"f81d4fae-7dec-11d0-a765-00a0c91e6bf6\"),h:[NaNd,Infinityf,-Infinityd,-0.0,.5,1.],i:FALSE,}";
    rb::write_file(dir + "/corpus/snbt_read/seed_09", std::vector<uint8_t>(grammar.begin(), grammar.end()));
}

} // namespace

// Random trees in every form a file can have, and a tree with bytes after it.
void write_form_seeds(const std::string &dir)
{
    const nbt_form forms[] = {
        {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, false, 0, false, 0},
        {NBT_CONTAINER_GZIP, NBT_LITTLE_ENDIAN, false, 0, false, 0},
        {NBT_CONTAINER_ZLIB, NBT_LITTLE_ENDIAN, false, 0, false, 0},
        {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 10, false, 0},
        {NBT_CONTAINER_GZIP, NBT_LITTLE_ENDIAN, true, 8, false, 0},
        {NBT_CONTAINER_NONE, NBT_BIG_ENDIAN, false, 0, false, 0},
        {NBT_CONTAINER_GZIP, NBT_BIG_ENDIAN, false, 0, false, 0},
        {NBT_CONTAINER_NONE, NBT_BIG_ENDIAN, true, 3, false, 0},
    };
    unsigned seed = 1;
    for (const nbt_form &form : forms) {
        std::mt19937 rng(100 + seed);
        tb::tree_ptr tree(tb::random_tree(rng, 1 + seed % 4));
        struct buffer b = nbt_dump_form(tree.get(), &form);
        char name[32];
        snprintf(name, sizeof name, "/seed_%02u", seed++);
        rb::write_file(dir + name, std::vector<uint8_t>(b.data, b.data + b.len));
        free(b.data);
    }
    std::mt19937 rng(100 + seed);
    tb::tree_ptr tree(tb::random_tree(rng, 2));
    auto trailing = tb::binary(tree.get());
    trailing.insert(trailing.end(), {0x0a, 0x00, 0x00});
    rb::write_file(dir + "/seed_09", trailing);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <fuzz-dir>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    for (int seed = 1; seed <= 24; seed++) {
        std::mt19937 rng(seed);
        tb::tree_ptr tree(tb::random_tree(rng, 1 + seed % 5));
        char name[32];
        snprintf(name, sizeof name, "/seed_%02d", seed);
        rb::write_file(dir + "/corpus/parse" + name, tb::binary(tree.get()));
        rb::write_file(dir + "/corpus/scan" + name, tb::binary(tree.get()));
        rb::write_file(dir + "/corpus/parse_compressed" + name,
                       rb::compressed(tree.get(), seed % 2 ? COMPRESSION_GZIP : COMPRESSION_ZLIB));
    }
    // The containers' rarer forms: a gzip header with its checksum (read by
    // zlib's streaming inflate), and two gzip members one after another.
    std::mt19937 rng(25);
    tb::tree_ptr tree(tb::random_tree(rng, 3));
    rb::write_file(dir + "/corpus/parse_compressed/seed_25", rc::gzip_with_header_crc(tb::binary(tree.get())));
    auto members = rb::compressed(tree.get(), COMPRESSION_GZIP);
    auto second = rc::compress(tb::binary(tree.get()), true);
    members.insert(members.end(), second.begin(), second.end());
    rb::write_file(dir + "/corpus/parse_compressed/seed_26", members);
    write_region_seeds(dir + "/corpus/region");
    write_region_seeds(dir + "/corpus/region_api");
    write_lz4_seeds(dir + "/corpus/lz4_blocks");
    write_snbt_seeds(dir);
    write_form_seeds(dir + "/corpus/parse_form");
    return 0;
}
