/*
 * Builds seeded NBT trees in three shapes until a running estimate of their uncompressed size
 * reaches a target, and caches each shape and size pair as its binary encoding, a gzip copy and a
 * node count. The estimate is added up as nodes are appended, not measured, so a tree can end up
 * past the target by its last section, node or array. data_set::tree keeps at most one parsed tree
 * alive across all sets, parsing again whenever a different set asks. block_sizes walks a tree to
 * list the allocations a parse of it would make.
 */
#include "bench_data.h"

#include "baselines.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>

#include "tree_builder.h"

namespace bench {

namespace {

// Values lie in 0 to 63 whatever the element type.
template <class Element> std::vector<Element> values(size_t n, std::mt19937 &rng)
{
    std::vector<Element> v(n);
    for (auto &e : v)
        e = Element(rng() % 64); // low entropy, like block data
    return v;
}

std::string word(std::mt19937 &rng, size_t min_len, size_t max_len)
{
    // Length is uniform in min_len to max_len inclusive; each letter is picked by rng() modulo 26.
    std::uniform_int_distribution<size_t> len(min_len, max_len);
    std::string s(len(rng), 'a');
    for (auto &c : s)
        c = char('a' + rng() % 26);
    return s;
}

// One section of a chunk: arrays, a palette of small compounds, doubles.
nbt_node *section(std::mt19937 &rng, size_t &approx)
{
    nbt_node *s = tb::compound(nullptr);
    tb::append(s, tb::i32("Y", int32_t(rng() % 16)));
    // 256 to 4096 longs, since rng() % 3841 ranges over 0 to 3840.
    size_t count = 256 + rng() % 3841;
    tb::append(s, tb::longs("BlockStates", values<int64_t>(count, rng)));
    // Estimate of 8 bytes per long, two 2048-byte light arrays and 400 for the palette, position
    // and headers; count 1000 adds 8000 + 4096 + 400 = 12496 to the caller's running total.
    approx += 8 * count + 2 * 2048 + 400;
    for (const char *name : {"BlockLight", "SkyLight"})
        tb::append(s, tb::bytes(name, values<uint8_t>(2048, rng)));
    nbt_node *palette = tb::list("Palette", TAG_COMPOUND);
    // 4 to 15 palette entries.
    for (int i = 0, n = 4 + int(rng() % 12); i < n; i++) {
        nbt_node *entry = tb::compound(nullptr);
        tb::append(entry, tb::str("Name", "block:" + word(rng, 4, 12)));
        tb::append(entry, tb::i32("Variant", int32_t(rng() % 8)));
        tb::append(palette, entry);
    }
    tb::append(s, palette);
    nbt_node *pos = tb::list("Pos", TAG_DOUBLE);
    for (int i = 0; i < 3; i++)
        tb::append(pos, tb::f64(nullptr, double(rng()) / 1000.0));
    tb::append(s, pos);
    return s;
}

// Fills a compound with ints, shorts, short strings and nested compounds
// worth about budget bytes; returns the bytes added.
size_t small_nodes(nbt_node *parent, std::mt19937 &rng, int depth, size_t budget)
{
    size_t used = 0;
    // Names are distinct within a compound, so that the tree can also be
    // copied into an ordinary file system.
    for (unsigned count = 0; used < budget; count++) {
        // Picks 0 to 5 give ints, 6 to 9 shorts, 10 to 14 strings and 15 a nested compound; at
        // depth 10 the compound case becomes a string, which caps nesting.
        unsigned pick = rng() % 16;
        char name[16];
        int len = snprintf(name, sizeof name, "n%u", count);
        // Each entry costs a type byte, a two-byte name length and the name, e.g. "n12" adds 3 + 3
        // = 6.
        used += 3 + size_t(len);
        nbt_node *n;
        if (pick < 6) {
            n = tb::i32(name, int32_t(rng()));
            used += 4;
        } else if (pick < 10) {
            n = tb::i16(name, int16_t(rng()));
            used += 2;
        } else if (pick < 15 || depth >= 10) {
            std::string w = word(rng, 2, 8);
            n = tb::str(name, w);
            used += 2 + w.size();
        } else {
            n = tb::compound(name);
            // The child's budget is what remains of this one, capped at 512 plus up to 8191; the
            // inner min keeps budget - used from wrapping when the name bytes already pushed used
            // past budget.
            size_t share = std::min<size_t>(budget - std::min(budget, used), 512 + rng() % 8192);
            // The extra byte counts the child's end tag.
            used += small_nodes(n, rng, depth + 1, share) + 1;
        }
        tb::append(parent, n);
    }
    // Can exceed budget by the size of the last node added.
    return used;
}

} // namespace

const char *shape_name(shape s)
{
    switch (s) {
    case shape::chunk_like: return "chunk_like";
    case shape::small_nodes: return "small_nodes";
    case shape::array_heavy: return "array_heavy";
    }
    // Reached only for a value outside the enum.
    return "?";
}

nbt_node *make_tree(shape s, size_t target, uint32_t seed)
{
    std::mt19937 rng(seed);
    nbt_node *root = tb::compound("");
    switch (s) {
    case shape::chunk_like: {
        nbt_node *sections = tb::list("Sections", TAG_COMPOUND);
        // DataVersion is not counted in approx.
        tb::append(root, tb::i32("DataVersion", 3000));
        size_t approx = 0;
        while (approx < target)
            tb::append(sections, section(rng, approx));
        tb::append(root, sections);
        break;
    }
    case shape::small_nodes:
        small_nodes(root, rng, 0, target);
        break;
    case shape::array_heavy: {
        size_t approx = 0;
        // Arrays rotate int, long and byte by index, each 16384 to 81919 elements; approx counts
        // payload bytes only, e.g. 20000 ints add 80000.
        for (int i = 0; approx < target; i++) {
            char name[16];
            snprintf(name, sizeof name, "a%d", i);
            size_t n = 16384 + rng() % 65536;
            nbt_node *a;
            if (i % 3 == 0)
                a = tb::ints(name, values<int32_t>(n, rng)), approx += 4 * n;
            else if (i % 3 == 1)
                a = tb::longs(name, values<int64_t>(n, rng)), approx += 8 * n;
            else
                a = tb::bytes(name, values<uint8_t>(n, rng)), approx += n;
            tb::append(root, a);
        }
        break;
    }
    }
    return root;
}

const data_set &get(shape s, size_t target)
{
    // Keyed by shape and target so each data set is built once per process; returned references
    // stay valid because std::map never moves its elements.
    static std::map<std::pair<int, size_t>, data_set> cache;
    auto key = std::make_pair(int(s), target);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    data_set d{};
    nbt_node *tree = make_tree(s, target);
    // Only the serialized bytes are kept; the tree itself is freed below and parsed again on
    // demand by data_set::tree.
    struct buffer b = nbt_dump_binary(tree);
    if (!b.data)
        throw std::runtime_error("benchmark tree cannot be written");
    d.binary.assign(b.data, b.data + b.len);
    free(b.data);
    // Compressed as the game compresses: zlib at level 6.
    d.gzip = zlib_deflate(d.binary.data(), d.binary.size(), true);
    d.nodes = nbt_size(tree);
    nbt_free(tree);
    // first->second is the map's own copy, which the caller's reference points at.
    return cache.emplace(key, std::move(d)).first->second;
}

const nbt_limits unbounded{UINT64_MAX, UINT64_MAX};

// One static slot shared by every data set: a call from a different set frees the held tree and
// parses this set's binary, while a repeated call from the same set returns the held tree.
const nbt_node *data_set::tree() const
{
    static const data_set *owner;
    static nbt_node *current;
    if (owner != this) {
        nbt_free(current);
        current = nbt_parse_limited(binary.data(), binary.size(), &unbounded);
        owner = this;
    }
    return current;
}

// Iterative depth-first walk with an explicit stack, pushing one size per block: the node, its
// name if any, string or array storage, and for lists and compounds their cells.
std::vector<size_t> block_sizes(const nbt_node *tree)
{
    std::vector<size_t> sizes;
    std::vector<const nbt_node *> todo{tree};
    while (!todo.empty()) {
        const nbt_node *n = todo.back();
        todo.pop_back();
        sizes.push_back(sizeof(nbt_node));
        if (n->name)
            sizes.push_back(strlen(n->name) + 1);
        switch (n->type) {
        // Strings count their terminator, so "abc" gives 4.
        case TAG_STRING: sizes.push_back(strlen(n->payload.tag_string) + 1); break;
        // Empty arrays have no storage.
        case TAG_BYTE_ARRAY:
            if (n->payload.tag_byte_array.length)
                sizes.push_back(size_t(n->payload.tag_byte_array.length));
            break;
        case TAG_INT_ARRAY:
            if (n->payload.tag_int_array.length)
                sizes.push_back(4 * size_t(n->payload.tag_int_array.length));
            break;
        case TAG_LONG_ARRAY:
            if (n->payload.tag_long_array.length)
                sizes.push_back(8 * size_t(n->payload.tag_long_array.length));
            break;
        case TAG_LIST:
        case TAG_COMPOUND: {
            // The container's own sentinel cell.
            sizes.push_back(sizeof(struct nbt_list));
            if (n->type == TAG_LIST)
                sizes.push_back(sizeof(nbt_node));
            const struct list_head *head = &n->payload.tag_list->entry;
            for (const struct list_head *p = head->next; p != head; p = p->next) {
                // One cell per child; the child goes onto the stack and is counted when popped.
                sizes.push_back(sizeof(struct nbt_list));
                // list_cell takes a non-const pointer, hence the cast; the walk only reads through
                // it.
                todo.push_back(list_cell(const_cast<struct list_head *>(p))->data);
            }
            break;
        }
        default: break;
        }
    }
    return sizes;
}

} // namespace bench
