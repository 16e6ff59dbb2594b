// The forms of an NBT file, mounted for real: big- or little-endian, a
// Bedrock level.dat with its header, gzip, zlib or none; each is changed
// through the mount and saved in the form it had. Bytes after the tree stop
// a read-write mount; endian= reads a file that reads whole both ways in
// the order it names.
#include <cstring>

#include "mount_fixture.h"
#include "mount_test_support.h"
#include "region_builder.h"
#include "temp_dir.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

// A small level.dat tree as the game writes it.
tb::tree_ptr level_tree()
{
    return tb::tree_ptr(tb::compound("", {tb::i32("StorageVersion", 10), tb::str("LevelName", "My World"),
                                          tb::i64("RandomSeed", -42), tb::list("l", TAG_SHORT, {tb::i16(nullptr, 300)})}));
}

std::vector<uint8_t> written(const nbt_node *tree, const nbt_form &form)
{
    struct buffer b = nbt_dump_form(tree, &form);
    EXPECT_NE(b.data, nullptr) << nbt_error_to_string(nbt_status(errno));
    std::vector<uint8_t> bytes(b.data, b.data + b.len);
    free(b.data);
    return bytes;
}

uint32_t le32(const std::vector<uint8_t> &bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

struct form_case {
    const char *name;
    nbt_form form;
};

void PrintTo(const form_case &c, std::ostream *os) { *os << c.name; }

const form_case form_cases[] = {
    {"big_endian_gzip", {NBT_CONTAINER_GZIP, NBT_BIG_ENDIAN, false, 0, false, 0}},
    {"big_endian_none", {NBT_CONTAINER_NONE, NBT_BIG_ENDIAN, false, 0, false, 0}},
    {"little_endian_none", {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, false, 0, false, 0}},
    {"little_endian_gzip", {NBT_CONTAINER_GZIP, NBT_LITTLE_ENDIAN, false, 0, false, 0}},
    {"little_endian_zlib", {NBT_CONTAINER_ZLIB, NBT_LITTLE_ENDIAN, false, 0, false, 0}},
    // Versions 8 to 10 begin like a small big-endian tree.
    {"level_dat_10", {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 10, false, 0}},
    {"level_dat_8", {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 8, false, 0}},
    {"level_dat_large_version", {NBT_CONTAINER_NONE, NBT_LITTLE_ENDIAN, true, 0x12345678, false, 0}},
    {"level_dat_gzip", {NBT_CONTAINER_GZIP, NBT_LITTLE_ENDIAN, true, 3, false, 0}},
};

class SavedInItsForm : public mt::MountTestWith<form_case> {};

// Read, changed and grown through the mount, the file is saved in its form:
// the library's loader finds that form again and the tree with the changes,
// and a header keeps its version and gives the new length.
TEST_P(SavedInItsForm, AfterAnEdit)
{
    const auto &c = GetParam();
    tb::tree_ptr tree = level_tree();
    mt::mounted fs;
    ASSERT_TRUE(fs.start(written(tree.get(), c.form), {}, "level.dat"));
    EXPECT_EQ(sh(fs, "cat @/LevelName @/RandomSeed @/l/0"), "My World\n-42\n300\n");
    sh(fs, "echo 'Other World' > @/LevelName && echo -7 > @/l/0 && mkdir @/compound:experiments && "
           "echo 1 > @/experiments/int8:gametest");
    fs.finish();
    auto saved = rb::read_file(fs.file());
    nbt_form found = {};
    tb::tree_ptr back(nbt_parse_compressed_form(saved.data(), saved.size(), NBT_ANY_ENDIAN, nullptr, &found));
    ASSERT_TRUE(back) << nbt_error_to_string(nbt_status(errno));
    EXPECT_EQ(tree_text(back.get()),
              "{StorageVersion=10,LevelName='Other World',RandomSeed=-42,l=list:int16[-7],experiments={gametest=1}}");
    EXPECT_EQ(found.container, c.form.container);
    EXPECT_EQ(found.byte_order, c.form.byte_order);
    EXPECT_EQ(found.has_header, c.form.has_header);
    EXPECT_EQ(found.header_version, c.form.header_version);
    EXPECT_EQ(found.trailing, 0u);
    if (c.form.has_header && c.form.container == NBT_CONTAINER_NONE) {
        ASSERT_GE(saved.size(), 8u);
        EXPECT_EQ(le32(saved, 0), c.form.header_version);
        EXPECT_EQ(le32(saved, 4), saved.size() - 8);
    }
}

INSTANTIATE_TEST_SUITE_P(FileForms, SavedInItsForm, testing::ValuesIn(form_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// compression= changes the compression alone: a level.dat stays one.
TEST_F(SavedInItsForm, CompressionChosenKeepsHeaderAndOrder)
{
    tb::tree_ptr tree = level_tree();
    mt::mounted fs;
    ASSERT_TRUE(fs.start(written(tree.get(), form_cases[5].form), {"-o", "compression=zlib"}, "level.dat"));
    sh(fs, "echo 11 > @/StorageVersion");
    fs.finish();
    auto saved = rb::read_file(fs.file());
    nbt_form found = {};
    tb::tree_ptr back(nbt_parse_compressed_form(saved.data(), saved.size(), NBT_ANY_ENDIAN, nullptr, &found));
    ASSERT_TRUE(back);
    EXPECT_EQ(nbt_detect_container(saved.data(), saved.size()), NBT_CONTAINER_ZLIB);
    EXPECT_EQ(found.byte_order, NBT_LITTLE_ENDIAN);
    EXPECT_TRUE(found.has_header);
    EXPECT_EQ(found.header_version, 10u);
    EXPECT_EQ(nbt_find_by_name(back.get(), "StorageVersion")->payload.tag_int, 11);
}

// A compound {v: 5} and three bytes after it.
const char *const with_trailing = "0a 0000 03 0001 76 00000005 00 ffffff";

const std::string trailing_refusal =
    " has 3 bytes after its NBT tree, which a save would lose; mount it read-only (-r) to read it\n";

// A read-write mount would drop the bytes after the tree at its save: it is
// refused, nothing is mounted, and the file stays as it was.
TEST(TrailingBytes, RefuseReadWrite)
{
    BURL_REQUIRE_MOUNTS();
    tmp::dir dir;
    std::string file = dir / "x.nbt";
    auto bytes = tb::hex(with_trailing);
    rb::write_file(file, bytes);
    for (const std::vector<std::string> &mode :
         std::vector<std::vector<std::string>>{{}, {"-o", "rw,writefile=" + std::string(dir / "w.nbt")}}) {
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"-f", file, dir / "mnt"});
        mkdir((dir / "mnt").c_str(), 0755);
        proc::result r = mt::burlfs_within(60, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "burlfs: Failed to mount " + file + ", it" + trailing_refusal);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(mf::is_mounted(dir / "mnt"));
    }
    EXPECT_EQ(rb::read_file(file), bytes);
}

// A read-only mount serves the tree, its SNBT text too, and warns as
// burlprint does.
TEST_F(SavedInItsForm, TrailingBytesServedReadOnlyWithAWarning)
{
    mt::mounted fs;
    ASSERT_TRUE(fs.start(tb::hex(with_trailing), {"-r"}, "x.nbt"));
    EXPECT_EQ(sh(fs, "ls @; cat @/v @/.snbt"), "v\n5\n{\n  v: 5\n}\n");
    EXPECT_NE(mt::tool({"sh", "-c", "printf '{v: 6}' > " + fs.at(".snbt")}).status, 0);
    mf::outcome o = fs.finish(0, {R"(burlfs: Warning: '.*/x\.nbt' has 3 bytes after its NBT tree, which are not shown)"});
    EXPECT_EQ(o.log.substr(0, o.log.find('\n') + 1),
              "burlfs: Warning: '" + fs.file() + "' has 3 bytes after its NBT tree, which are not shown\n");
}

// Files that read whole in both byte orders: a compound holding an int with
// the empty name (shown as "%"), plain and after a level.dat header.
struct order_case {
    const char *name;
    const char *bytes;
    std::vector<std::string> options;
    const char *shown; // the int as the mount shows it
    const char *saved; // after 2 was written to it
};

void PrintTo(const order_case &c, std::ostream *os) { *os << c.name; }

const char *const plain = "0a 0000 03 0000 00000001 00";
const char *const level = "0a000000 0b000000 0a 0000 03 0000 00000001 00";

const order_case order_cases[] = {
    {"plain_detected_big", plain, {}, "1", "0a 0000 03 0000 00000002 00"},
    {"plain_forced_little", plain, {"-o", "endian=little"}, "16777216", "0a 0000 03 0000 02000000 00"},
    {"plain_forced_big", plain, {"-o", "endian=big"}, "1", "0a 0000 03 0000 00000002 00"},
    {"level_detected_little", level, {}, "16777216", "0a000000 0b000000 0a 0000 03 0000 02000000 00"},
    {"level_forced_big", level, {"-o", "endian=big"}, "1", "0a000000 0b000000 0a 0000 03 0000 00000002 00"},
};

class EndianOption : public mt::MountTestWith<order_case> {};

TEST_P(EndianOption, ReadsAndSavesInTheOrderItNames)
{
    const auto &c = GetParam();
    mt::mounted fs;
    ASSERT_TRUE(fs.start(tb::hex(c.bytes), c.options));
    EXPECT_EQ(sh(fs, "cat @/%"), std::string(c.shown) + "\n");
    sh(fs, "echo 2 > @/%");
    fs.finish();
    auto saved = rb::read_file(fs.file());
    auto expected = tb::hex(c.saved);
    EXPECT_EQ(tb::to_hex(saved.data(), saved.size()), tb::to_hex(expected.data(), expected.size()));
}

INSTANTIATE_TEST_SUITE_P(FileForms, EndianOption, testing::ValuesIn(order_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
