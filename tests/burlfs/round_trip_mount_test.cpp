// Reading a value and writing the same bytes back changes nothing, for every
// value of a tree: names that need escaping, text in every form, numbers and
// arrays; and a real region file keeps everything but what was edited.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <iterator>
#include <random>

#include "mount_test_support.h"
#include "raw_compress.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

namespace fs = std::filesystem;

// Reads every value file below root (not ".type") and writes its content
// back in one write; returns how many, or -1 after a failure.
long write_back_every_value(const std::string &root)
{
    long count = 0;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().filename() == ".type")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            ADD_FAILURE() << "read " << e.path();
            return -1;
        }
        int fd = open(e.path().c_str(), O_WRONLY | O_TRUNC);
        ssize_t written = fd < 0 ? -1 : write(fd, content.data(), content.size());
        if (fd >= 0)
            close(fd);
        if (written != ssize_t(content.size())) {
            ADD_FAILURE() << "write back " << e.path() << ": " << strerror(errno);
            return -1;
        }
        count++;
    }
    return count;
}

// Bytes drawn so that every conversion case turns up: C0 80, surrogate
// pairs and lone surrogates, 4-byte sequences, FF, '/', '%', and bytes that
// are no UTF-8 at all (never NUL, which a stored string cannot hold).
std::string odd_text(std::mt19937 &rng, size_t max_pieces)
{
    static const char *pieces[] = {"a", "%", "/", "%2F", ".", "\xC0\x80", "\xED\xA0\xBD\xED\xB8\x80", "\xED\xA0\xBD",
                                   "\xED\xB8\x80", "\xF0\x9F\x98\x80", "\xFF", "\xC0", "\xE2\x82\xAC", "\x80", "\n",
                                   "\xF4\x8F\xBF\xBF", "\xF0\x9F"};
    std::uniform_int_distribution<size_t> count(0, max_pieces), which(0, std::size(pieces) - 1);
    std::string s;
    for (size_t n = count(rng); n > 0; n--)
        s += pieces[which(rng)];
    return s;
}

nbt_node *odd_tree(std::mt19937 &rng)
{
    nbt_node *root = tb::compound("");
    nbt_node *strings = tb::list("strings", TAG_STRING);
    tb::append(root, strings);
    for (int i = 0; i < 60; i++)
        tb::append(strings, tb::str(nullptr, odd_text(rng, 8)));
    nbt_node *named = tb::compound("named");
    tb::append(root, named);
    for (int i = 0; i < 60; i++) {
        // Distinct names: the number keeps them apart.
        std::string name = odd_text(rng, 4) + std::to_string(i) + odd_text(rng, 4);
        tb::append(named, i % 2 ? tb::str(name.c_str(), odd_text(rng, 6)) : tb::i32(name.c_str(), i * 1000003));
    }
    std::vector<uint8_t> raw(300);
    for (auto &b : raw)
        b = uint8_t(rng());
    tb::append(root, tb::bytes("raw", raw));
    tb::append(root, tb::list("floats", TAG_DOUBLE, {tb::f64(nullptr, 0.1), tb::f64(nullptr, -1e-310)}));
    tb::append(root, tb::ints("ia", {1, -1, 1 << 30}));
    return root;
}

class WriteBack : public mt::MountTest {};

TEST_F(WriteBack, EveryValueWrittenBackKeepsTheFile)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        tb::tree_ptr tree(odd_tree(rng));
        std::vector<uint8_t> bytes = mt::nbt_file(tree.get());
        mt::mounted m;
        ASSERT_TRUE(m.start(bytes, {}));
        EXPECT_EQ(write_back_every_value(m.root()), 60 + 60 + 1 + 2 + 3);
        m.finish();
        EXPECT_EQ(rb::read_file(m.file()), bytes);
    }
}

// A copy of a real region file: values edited with the shell tools, one chunk
// written back whole; after the save only the edited values differ.
class RealRegion : public mt::MountTest {};

nbt_node *child(nbt_node *compound, const char *name)
{
    list_head *head = &compound->payload.tag_compound->entry;
    for (list_head *e = head->next; e != head; e = e->next) {
        nbt_node *c = list_cell(e)->data;
        if (c->name && std::string_view(c->name) == name)
            return c;
    }
    return nullptr;
}

TEST_F(RealRegion, OnlyEditedValuesChange)
{
    const std::string original = std::string(BURL_SHARED_DATA) + "/anvil-1.19.4-r.0.0.mca";
    if (!fs::exists(original))
        GTEST_SKIP() << "no real region file at " << original;
    std::vector<uint8_t> before = rb::read_file(original);
    mt::mounted m;
    ASSERT_TRUE(m.start(before, {"-o", "region"}, "r.0.0.mca"));
    std::string first = sh(m, "ls @ | head -1"), second = sh(m, "ls @ | sed -n 2p");
    ASSERT_FALSE(first.empty());
    first.pop_back();
    second.pop_back();
    EXPECT_GT(write_back_every_value(m.at(first)), 1000);
    sh(m, "echo 12345 > @/" + first + "/InhabitedTime && sed -i 's/$/-edited/' @/" + second + "/Status && "
          "echo -7 > @/" + second + "/new.txt && mv @/" + second + "/new.txt @/" + second + "/yPos");
    m.finish();
    std::vector<uint8_t> after = rb::read_file(m.file());
    unsigned chunks = 0;
    for (unsigned i = 0; i < 1024; i++) {
        tb::tree_ptr old_tree(rb::read_chunk(before, i)), new_tree(rb::read_chunk(after, i));
        ASSERT_EQ(bool(old_tree), bool(new_tree)) << "chunk " << i;
        if (!old_tree)
            continue;
        chunks++;
        if (std::to_string(i) == first) {
            nbt_node *v = child(old_tree.get(), "InhabitedTime");
            ASSERT_TRUE(v && v->type == TAG_LONG);
            v->payload.tag_long = 12345;
        } else if (std::to_string(i) == second) {
            nbt_node *status = child(old_tree.get(), "Status");
            ASSERT_TRUE(status && status->type == TAG_STRING);
            tb::set_string(status, std::string(status->payload.tag_string) + "-edited");
            nbt_node *y = child(old_tree.get(), "yPos");
            ASSERT_TRUE(y && y->type == TAG_INT);
            y->payload.tag_int = -7;
        }
        EXPECT_TRUE(nbt_eq(old_tree.get(), new_tree.get())) << "chunk " << i;
    }
    EXPECT_GT(chunks, 500u);
}

// The game's empty lists of element type End show as lists whose element
// type is not set, and take items as a list made empty does. A chunk saved
// for a change elsewhere in it keeps them byte for byte: read back by zlib,
// it is the original with the one value changed.
TEST_F(RealRegion, EmptyListsOfTypeEndKeepTheirType)
{
    const std::string original = std::string(BURL_SHARED_DATA) + "/anvil-1.19.4-r.0.0.mca";
    if (!fs::exists(original))
        GTEST_SKIP() << "no real region file at " << original;
    std::vector<uint8_t> before = rb::read_file(original);
    auto chunk0 = rc::region_chunk(before, 0);
    ASSERT_TRUE(chunk0);
    // The payload of InhabitedTime, which the test sets to 0x0102030405060708.
    static const char name[] = "\x04\x00\x0dInhabitedTime";
    auto at = std::search(chunk0->begin(), chunk0->end(), name, name + sizeof name - 1);
    ASSERT_NE(at, chunk0->end());
    at += sizeof name - 1;
    std::vector<uint8_t> want = *chunk0;
    std::copy_n(tb::hex("0102030405060708").begin(), 8, want.begin() + (at - chunk0->begin()));
    mt::mounted m;
    ASSERT_TRUE(m.start(before, {"-o", "region"}, "r.0.0.mca"));
    EXPECT_EQ(sh(m, "ls -A @/0/block_entities @/1/block_entities | grep -c type; true"), "0\n");
    EXPECT_EQ(sh(m, "cat @/1/block_entities/.type 2>&1 >/dev/null | grep -c 'No such file'"), "1\n");
    sh(m, "echo 0x0102030405060708 > @/0/InhabitedTime");
    sh(m, "echo compound > @/1/block_entities/.type && mkdir @/1/block_entities/0 && echo 3 > @/1/block_entities/0/int32:x");
    m.finish();
    std::vector<uint8_t> after = rb::read_file(m.file());
    auto saved0 = rc::region_chunk(after, 0);
    ASSERT_TRUE(saved0);
    EXPECT_TRUE(*saved0 == want) << "chunk 0 differs from the original in more than the value changed";
    tb::tree_ptr chunk1(rb::read_chunk(after, 1));
    ASSERT_TRUE(chunk1);
    nbt_node *list = child(chunk1.get(), "block_entities");
    ASSERT_TRUE(list && list->type == TAG_LIST);
    EXPECT_EQ(tree_text(list), "list:compound[{x=3}]");
}

} // namespace
