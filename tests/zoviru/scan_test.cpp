// The in-place scanner: the exact tags it reports on built trees, stopping and
// skipping, and agreement with the parser on every cut, damaged, deep or
// bounded input and on every chunk of the real regions.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "region_table.h"
#include "tree_builder.h"

namespace {

using bytes = std::vector<uint8_t>;

// Prints 17 significant digits, enough for any double to read back to itself; a float is widened
// first, so 1.5f gives "1.5" and -0.1 gives "-0.10000000000000001".
std::string number_text(double v)
{
    char text[40];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Text as a tree holds it: up to its first NUL.
std::string c_text(const void *p, size_t n)
{
    // strnlen stops at the first NUL or after n bytes, whichever comes first, so text with an
    // embedded NUL is cut there on both the scanner side and the tree side.
    auto *s = static_cast<const char *>(p);
    return std::string(s, strnlen(s, n));
}

// Short type names for the expected lines.
std::string type_name(nbt_type t)
{
    static const char *const names[] = {"end", "byte", "short", "int", "long", "float", "double",
                                        "byte array", "string", "list", "compound", "int array", "long array"};
    // Types 0 to 12 index the table; any other value prints "?" instead of reading past its end.
    return unsigned(t) < 13 ? names[t] : "?";
}

// One tag as text: path (names, [index] for list elements), type and value.
std::string path_text(const nbt_path_element *path, size_t depth)
{
    // Entry 0 is the root and depth is the index of the tag itself, so depth+1 entries are joined;
    // an empty root name makes lines like " compound" and "/items".
    std::string out;
    for (size_t i = 0; i <= depth; i++) {
        out += i ? "/" : "";
        // A null name marks a list element, printed by its index; a present but empty name prints
        // as nothing, as with the "root/" string in sample.
        if (path[i].name)
            out += c_text(path[i].name, path[i].name_length);
        else
            out += "[" + std::to_string(path[i].index) + "]";
    }
    return out;
}

std::string scanned_line(const nbt_scan_tag &t)
{
    std::string line = path_text(t.path, t.depth) + " " + type_name(t.type);
    switch (t.type) {
    case TAG_BYTE:
    case TAG_SHORT:
    case TAG_INT:
    // All four integer sizes go through nbt_scan_integer and print alike, e.g. INT64_MIN as
    // -9223372036854775808.
    case TAG_LONG: return line + " " + std::to_string(nbt_scan_integer(&t));
    case TAG_FLOAT:
    case TAG_DOUBLE: return line + " " + number_text(nbt_scan_real(&t));
    case TAG_STRING: return line + " \"" + c_text(t.value, t.size) + "\"";
    case TAG_BYTE_ARRAY:
    case TAG_INT_ARRAY:
    case TAG_LONG_ARRAY:
        // Elements come through nbt_scan_element one index at a time; an empty array gets no
        // values, only " (0)", as in "a/none int array (0)".
        for (size_t i = 0; i < t.count; i++)
            line += (i ? "," : " ") + std::to_string(nbt_scan_element(&t, i));
        return line + " (" + std::to_string(t.count) + ")";
    case TAG_LIST:
        // The element type prints as its number, so "/items list of 10 (2)" is a list of two
        // compounds (names[10] is "compound").
        return line + " of " + std::to_string(int(t.element_type)) + " (" + std::to_string(t.count) + ")";
    default: return line;
    }
}

// The same text from a parsed tree, with the tree API alone.
void tree_lines(const nbt_node *n, std::string path, std::vector<std::string> &out)
{
    // Must build exactly the text scanned_line builds for the same tag, since the agreement tests
    // compare the two line by line.
    std::string line = path + " " + type_name(n->type);
    // Serves all three array payloads, which share length and data; widening to int64_t makes them
    // print as scanned_line prints nbt_scan_element.
    auto each = [&](auto &array) {
        for (int32_t i = 0; i < array.length; i++)
            line += (i ? "," : " ") + std::to_string(int64_t(array.data[i]));
        line += " (" + std::to_string(array.length) + ")";
    };
    switch (n->type) {
    case TAG_BYTE: line += " " + std::to_string(n->payload.tag_byte); break;
    case TAG_SHORT: line += " " + std::to_string(n->payload.tag_short); break;
    case TAG_INT: line += " " + std::to_string(n->payload.tag_int); break;
    case TAG_LONG: line += " " + std::to_string(n->payload.tag_long); break;
    case TAG_FLOAT: line += " " + number_text(n->payload.tag_float); break;
    case TAG_DOUBLE: line += " " + number_text(n->payload.tag_double); break;
    case TAG_STRING: line += " \"" + std::string(n->payload.tag_string) + "\""; break;
    case TAG_BYTE_ARRAY: each(n->payload.tag_byte_array); break;
    case TAG_INT_ARRAY: each(n->payload.tag_int_array); break;
    case TAG_LONG_ARRAY: each(n->payload.tag_long_array); break;
    default: break;
    }
    // The count comes from tb::count and the element type from the sentinel's data node, to match
    // the scanner's count and element_type.
    if (n->type == TAG_LIST) {
        size_t count = tb::count(n);
        line += " of " + std::to_string(int(n->payload.tag_list->data->type)) + " (" + std::to_string(count) + ")";
    }
    out.push_back(line);
    if (n->type != TAG_LIST && n->type != TAG_COMPOUND)
        return;
    // Children are numbered as they are walked, so i is the index printed as "[i]" for unnamed
    // list elements; named compound children use their names.
    struct nbt_list *sentinel = n->type == TAG_LIST ? n->payload.tag_list : n->payload.tag_compound;
    int32_t i = 0;
    for (struct list_head *e = sentinel->entry.next; e != &sentinel->entry; e = e->next, i++) {
        const nbt_node *child = list_cell(e)->data;
        tree_lines(child, path + "/" + (child->name ? child->name : "[" + std::to_string(i) + "]"), out);
    }
}

// What a scan reported, and how it ended; the callback skips the children
// of a tag named skip and stops at one named stop.
struct recording {
    // Every tag the callback saw, as text, in the order reported.
    std::vector<std::string> lines;
    // "\x01" stands for none instead of the empty string, because the empty string is a real name
    // here: nested's root and sample's last string carry it.
    std::string skip = "\x01", stop = "\x01";
};

nbt_scan_action record(const nbt_scan_tag *t, void *aux)
{
    auto &r = *static_cast<recording *>(aux);
    r.lines.push_back(scanned_line(*t));
    // The reported tag itself is the last entry of its path.
    const nbt_path_element &self = t->path[t->depth];
    std::string name = self.name ? std::string(self.name, self.name_length) : "";
    // Stop is tested before skip, so a tag named by both stops the scan; a list element has no
    // name and never matches either.
    if (self.name && name == r.stop)
        return NBT_SCAN_STOP;
    return self.name && name == r.skip ? NBT_SCAN_SKIP : NBT_SCAN_CONTINUE;
}

nbt_status scan(const bytes &in, recording &r, const nbt_limits *limits = nullptr)
{
    // A copy of exactly the input's size, so that the sanitizer build catches
    // any read past it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[in.size() ? in.size() : 1]);
    std::copy(in.begin(), in.end(), exact.get());
    return nbt_scan(exact.get(), in.size(), limits, record, &r);
}

struct scan_case {
    const char *name;
    std::function<nbt_node *()> tree;
    std::string skip, stop;
    std::vector<std::string> expected;
    // The status the scan must end with; stopping early still ends in STATUS_OK, as in
    // stop_inside_a_list.
    nbt_status status = STATUS_OK;
};

void PrintTo(const scan_case &c, std::ostream *os) { *os << c.name; }

class ScanTable : public ::testing::TestWithParam<scan_case> {};

TEST_P(ScanTable, ReportsEveryTagInOrder)
{
    const scan_case &c = GetParam();
    tb::tree_ptr tree(c.tree());
    recording r;
    // An empty skip or stop in a case means none, mapped to the unmatched "\x01".
    r.skip = c.skip.empty() ? "\x01" : c.skip;
    r.stop = c.stop.empty() ? "\x01" : c.stop;
    // The input is the builder's binary form of the case's tree, so each case lists only the tree
    // and the lines it expects.
    EXPECT_EQ(scan(tb::binary(tree.get()), r), c.status);
    EXPECT_EQ(r.lines, c.expected);
}

nbt_node *sample()
{
    return tb::compound("root", {tb::i8("b", -1), tb::i16("s", 300), tb::i32("i", -70000),
                                 tb::i64("l", INT64_MIN), tb::f32("f", 1.5f), tb::f64("d", -0.1),
                                 tb::str("t", "h\xc3\xa9"), tb::str("", "")});
}

nbt_node *nested()
{
    return tb::compound("", {tb::list("items", TAG_COMPOUND,
                                      {tb::compound(nullptr, {tb::str("id", "stone"), tb::i8("n", 3)}),
                                       tb::compound(nullptr, {tb::str("id", "dirt")})}),
                             tb::list("empty", TAG_END),
                             tb::list("deep", TAG_LIST, {tb::list(nullptr, TAG_INT, {tb::i32(nullptr, 7)})}),
                             tb::str("after", "x")});
}

nbt_node *arrays()
{
    return tb::compound("a", {tb::bytes("b", {1, 0xff}), tb::ints("i", {-2, 65536}),
                              tb::longs("l", {INT64_MAX, -1}), tb::ints("none", {})});
}

// A full scan of nested(): lists show element type and count, list elements their index, and the
// empty list of End shows "of 0 (0)".
const std::vector<std::string> nested_all = {
    " compound",
    "/items list of 10 (2)",
    "/items/[0] compound",
    "/items/[0]/id string \"stone\"",
    "/items/[0]/n byte 3",
    "/items/[1] compound",
    "/items/[1]/id string \"dirt\"",
    "/empty list of 0 (0)",
    "/deep list of 9 (1)",
    "/deep/[0] list of 3 (1)",
    "/deep/[0]/[0] int 7",
    "/after string \"x\"",
};

// The skip cases still report the skipped tag itself but none of its descendants, e.g. skip_a_list
// keeps "/items" and drops its four child lines; stop cases end right after the named tag, and
// skipping a number, which has no children, changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Trees, ScanTable,
    ::testing::Values(
        scan_case{"numbers_and_strings", sample, "", "",
                  {"root compound", "root/b byte -1", "root/s short 300", "root/i int -70000",
                   "root/l long -9223372036854775808", "root/f float 1.5", "root/d double -0.10000000000000001",
                   "root/t string \"h\xc3\xa9\"", "root/ string \"\""}},
        scan_case{"lists_and_positions", nested, "", "", nested_all},
        scan_case{"arrays", arrays, "", "",
                  {"a compound", "a/b byte array 1,255 (2)", "a/i int array -2,65536 (2)",
                   "a/l long array 9223372036854775807,-1 (2)", "a/none int array (0)"}},
        scan_case{"skip_a_list", nested, "items", "",
                  {" compound", "/items list of 10 (2)", "/empty list of 0 (0)", "/deep list of 9 (1)",
                   "/deep/[0] list of 3 (1)", "/deep/[0]/[0] int 7", "/after string \"x\""}},
        scan_case{"skip_the_root", sample, "root", "", {"root compound"}},
        scan_case{"stop_inside_a_list", nested, "", "id", {" compound", "/items list of 10 (2)",
                                                            "/items/[0] compound", "/items/[0]/id string \"stone\""}},
        scan_case{"stop_at_the_root", sample, "", "root", {"root compound"}},
        scan_case{"skip_a_number_changes_nothing", sample, "s", "i",
                  {"root compound", "root/b byte -1", "root/s short 300", "root/i int -70000"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A skipped subtree is still checked: damage inside it fails the scan.
TEST(Scan, SkippedChildrenAreStillChecked)
{
    tb::tree_ptr tree(nested());
    bytes b = tb::binary(tree.get());
    // The element type of "deep"'s inner list becomes 13, no type at all.
    std::string raw(b.begin(), b.end());
    // "deep" is followed by its element type (1 byte) and count (4 bytes), then its first element,
    // the unnamed inner list, whose first byte is its own element type; so at is that byte,
    // asserted to be TAG_INT before it becomes 13.
    size_t at = raw.find("deep") + 4 + 5;
    ASSERT_EQ(b[at], TAG_INT);
    b[at] = 13;
    recording r;
    r.skip = "deep";
    EXPECT_EQ(scan(b, r), STATUS_CORRUPT);
    // The skipped list itself is reported before its damaged contents are checked, and nothing
    // after it, such as "/after", is reported.
    EXPECT_EQ(r.lines.back(), "/deep list of 9 (1)");
}

// The status nbt_parse_limited leaves, and with it the tree's lines.
nbt_status parsed(const bytes &in, std::vector<std::string> &lines, const nbt_limits *limits = nullptr)
{
    // Clearing errno first keeps a stale value from being read as this parse's status.
    errno = 0;
    tb::tree_ptr tree(nbt_parse_limited(in.data(), in.size(), limits));
    if (tree)
        tree_lines(tree.get(), tree->name, lines);
    return tree ? STATUS_OK : nbt_status(errno);
}

// The scanner accepts and refuses exactly what the parser does, and on what
// both accept reports the parser's tree, tag by tag.
void expect_agreement(const bytes &in, const std::string &what, const nbt_limits *limits = nullptr)
{
    std::vector<std::string> from_tree;
    nbt_status parser = parsed(in, from_tree, limits);
    recording r;
    nbt_status scanner = scan(in, r, limits);
    // A failing ASSERT here returns from this helper only; the calling loop records the failure
    // and goes on with its next input.
    ASSERT_EQ(scanner, parser) << what;
    // Lines are compared only when both accepted; on refusal only the statuses must match.
    if (parser == STATUS_OK) {
        ASSERT_EQ(r.lines, from_tree) << what;
    }
}

TEST(Scan, AgreesWithTheParserOnEveryCutAndDamage)
{
    // A fixed seed gives the same trees and the same damage on every run.
    std::mt19937 rng(28);
    for (int t = 0; t < 40; t++) {
        tb::tree_ptr tree(tb::random_tree(rng, 4));
        bytes b = tb::binary(tree.get());
        expect_agreement(b, "whole tree " + std::to_string(t));
        // Every proper prefix, from the empty input up to one byte short, must be judged alike by
        // both.
        for (size_t cut = 0; cut < b.size(); cut++)
            expect_agreement(bytes(b.begin(), b.begin() + long(cut)), "tree " + std::to_string(t) + " cut at " + std::to_string(cut));
        for (int i = 0; i < 30; i++) {
            bytes d = b;
            // Flips one random bit at a random position; the message carries the whole damaged
            // input in hex so the case can be rebuilt.
            d[rng() % d.size()] ^= uint8_t(1u << (rng() % 8));
            expect_agreement(d, "tree " + std::to_string(t) + " damaged " + tb::to_hex(d.data(), d.size()));
        }
    }
}

// Lists nested to the depth bound and one level past it; the node bound
// exactly met and passed, also by a list count no input could hold.
TEST(Scan, KeepsTheParsersBounds)
{
    for (int levels : {NBT_MAX_DEPTH, NBT_MAX_DEPTH + 1, NBT_MAX_DEPTH + 2}) {
        // A root list: type byte and a zero name length. Each further level appends its parent's
        // payload, element type list and count 1, and the last is an empty list of End; for 3
        // levels: 09 0000, 09 00000001, 09 00000001, 00 00000000.
        bytes b = {TAG_LIST, 0, 0};
        for (int i = 1; i < levels; i++)
            b.insert(b.end(), {TAG_LIST, 0, 0, 0, 1});
        b.insert(b.end(), {TAG_END, 0, 0, 0, 0});
        expect_agreement(b, "lists " + std::to_string(levels) + " deep");
    }
    tb::tree_ptr tree(nested());
    bytes b = tb::binary(tree.get());
    uint64_t nodes = nbt_size(tree.get());
    // Bounds well below, one below, equal to and one above the tree's node count, so both sides of
    // the limit are tried.
    for (uint64_t bound : {nodes - 3, nodes - 1, nodes, nodes + 1}) {
        // The second field is the node bound; the first is left zero.
        nbt_limits limits{0, bound};
        expect_agreement(b, "node bound " + std::to_string(bound), &limits);
    }
    nbt_limits one{0, 1};
    recording r;
    // With a bound of one node the scan must end in STATUS_LIMIT itself, not merely agree with the
    // parser.
    EXPECT_EQ(scan(b, r, &one), STATUS_LIMIT);
    // Counts that claim more elements than bytes follow, and negative counts, must be refused
    // alike; scan's exact-size copy lets the sanitizer build catch any read past the end.
    expect_agreement(tb::hex("09 0000 01 7fffffff"), "a list of 2^31-1 bytes in 4 bytes");
    expect_agreement(tb::hex("09 0000 01 7fffffff 00"), "bounded list count", &one);
    expect_agreement(tb::hex("07 0000 ffffffff"), "negative array count");
    expect_agreement(tb::hex("09 0000 01 ffffffff"), "negative list count");
    expect_agreement(tb::hex("00 0000"), "root of type End");
    expect_agreement({}, "nothing");
}

// Every chunk of every real region: the scanner's count of tags of each type
// and each string equal those of the parsed tree.
TEST(Scan, AgreesWithTheParserOnRealChunks)
{
    size_t chunks = 0;
    // One 16 MiB buffer is reused for all chunks; a chunk inflating to more makes uncompress
    // return an error instead of Z_OK, failing the assertion.
    bytes inflated(16 << 20);
    if (!std::filesystem::is_directory(BURL_SHARED_DATA))
        GTEST_SKIP() << "no real files in " << BURL_SHARED_DATA;
    for (const auto &entry : std::filesystem::directory_iterator(BURL_SHARED_DATA)) {
        if (entry.path().extension() != ".mca")
            continue;
        std::ifstream f(entry.path(), std::ios::binary);
        bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (unsigned i = 0; i < region::chunk_count; i++) {
            region::chunk_info c = region::inspect_chunk(file.data(), file.size(), i);
            if (!region::loadable(c))
                continue;
            ASSERT_EQ(c.compression, region::compression_zlib);
            uLongf size = inflated.size();
            // The stream handed to zlib starts one byte into the chunk's data and is one byte
            // shorter; size goes in as the capacity and comes back as the inflated length.
            ASSERT_EQ(uncompress(inflated.data(), &size, c.data + 1, uLong(c.length - 1)), Z_OK);
            bytes raw(inflated.begin(), inflated.begin() + long(size));
            std::vector<std::string> from_tree;
            ASSERT_EQ(parsed(raw, from_tree), STATUS_OK);
            recording r;
            ASSERT_EQ(scan(raw, r), STATUS_OK) << entry.path() << " chunk " << i;
            // Checking sizes first keeps the loop below from indexing past either vector; lines
            // are then compared one by one so a failure names its chunk.
            ASSERT_EQ(r.lines.size(), from_tree.size());
            for (size_t k = 0; k < from_tree.size(); k++)
                ASSERT_EQ(r.lines[k], from_tree[k]) << entry.path() << " chunk " << i;
            chunks++;
        }
    }
    EXPECT_GT(chunks, 1000u);
}

} // namespace
