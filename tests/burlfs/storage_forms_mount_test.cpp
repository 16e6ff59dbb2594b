// The forms a region chunk is stored in, mounted for real: gzip, zlib,
// none, LZ4, custom, and external chunks in files of their own beside the
// region (c.X.Z.mcc), read, saved in their own form, and moved out of the
// region and back as they grow and shrink.
#include <filesystem>

#include "chunk_spec.h"
#include "mount_test_support.h"
#include "region_builder.h"
#include "region_table.h"
#include "tiny_tmpfs.h"
#include "tree_builder.h"
#include "tree_text.h"

namespace {

tb::tree_ptr tree(int32_t v) { return tb::tree_ptr(tb::compound("", {tb::i32("v", v), tb::str("s", "x")})); }

rb::chunk stored_chunk(unsigned index, uint32_t sector, uint8_t compression)
{
    return chunk_spec(index, sector, 1, rb::stored(tree(int32_t(index + 100)).get(), compression), compression);
}

uint8_t type_byte(const std::vector<uint8_t> &file, unsigned index)
{
    size_t at = size_t(region::decode_location(&file[4 * index]).sector) * 4096;
    return file[at + 4];
}

uint32_t be32_of(const std::vector<uint8_t> &file, size_t at) { return region::decode32(&file[at]); }

bool exists(const std::string &path) { return std::filesystem::exists(path); }

// Region r.1.2.mca: chunk i lies at x = 32 + i % 32, z = 64 + i / 32.
class StorageForms : public mt::MountTest {
protected:
    static std::vector<rb::chunk> every_form()
    {
        return {stored_chunk(0, 2, 1),
                stored_chunk(1, 3, 2),
                stored_chunk(2, 4, 3),
                stored_chunk(3, 5, 4),
                chunk_spec(4, 6, 1, rb::custom("acme:squash", {9, 9}), 127),
                chunk_spec(5, 7, 1, {}, 128 + 4),  // c.37.64.mcc
                chunk_spec(6, 8, 1, {}, 128 + 2),  // c.38.64.mcc, missing
                chunk_spec(7, 9, 1, bad_checksum(), 4)};
    }

    // LZ4 data whose first block's checksum does not match its bytes.
    static std::vector<uint8_t> bad_checksum()
    {
        auto data = rb::stored(tree(107).get(), 4);
        data[17] ^= 1;
        return data;
    }

    static void write_external(mt::mounted &fs, const std::string &name, const nbt_node *t, uint8_t compression)
    {
        rb::write_file(fs.scratch_path(name), rb::stored(t, compression));
    }
};

const std::vector<std::string> left_out = {
    R"(Chunk 4 cannot be decoded, custom compression 'acme:squash')",
    R"(Chunk 6 cannot be decoded, /.*/c\.38\.64\.mcc: No such file or directory)",
};

TEST_F(StorageForms, ReadOnlyListsAndReadsEveryDecodableForm)
{
    mt::mounted fs;
    write_external(fs, "c.37.64.mcc", tree(105).get(), 4);
    ASSERT_TRUE(fs.start(rb::build(every_form()), {"-o", "region,ro"}, "r.1.2.mca"));
    EXPECT_EQ(sh(fs, "ls @"), "0\n1\n2\n3\n5\n7\n");
    EXPECT_EQ(sh(fs, "cat @/0/v @/1/v @/2/v @/3/v @/5/v @/5/s"), "100\n101\n102\n103\n105\nx\n");
    EXPECT_EQ(mt::tool({"stat", fs.at("4")}).status, 1);
    // Found damaged only when its blocks are decoded.
    proc::result r = mt::tool({"cat", fs.at("7/v")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
    std::vector<std::string> allowed = left_out;
    allowed.push_back(R"(burlfs\[\d+\]: Chunk 7 cannot be loaded, LZ4 block checksum mismatch)");
    mf::outcome o = fs.finish(0, allowed);
    EXPECT_NE(o.log.find("Chunk 7 cannot be loaded, LZ4 block checksum mismatch"), std::string::npos) << o.log;
    // One line for each chunk left out, at start-up.
    EXPECT_NE(o.log.find("Chunk 4 cannot be decoded, custom compression 'acme:squash'\nChunk 6 cannot be decoded, "),
              std::string::npos)
        << o.log;
}

// A changed chunk keeps its form unless compression= names one; the chunks
// that cannot be decoded keep their bytes, and a read-write mount takes the
// file that holds them.
struct resave_case {
    const char *name;
    const char *options;
    uint8_t saved[4]; // the type bytes of chunks 0 to 3 after each was changed
};

void PrintTo(const resave_case &c, std::ostream *os) { *os << c.name; }

const resave_case resave_cases[] = {
    {"own_form", "region", {1, 2, 3, 4}},
    {"lz4_chosen", "region,compression=lz4", {4, 4, 4, 4}},
    {"none_chosen", "region,compression=none", {3, 3, 3, 3}},
    {"gzip_chosen", "region,compression=gzip", {1, 1, 1, 1}},
};

class Resaved : public mt::MountTestWith<resave_case> {};

TEST_P(Resaved, InItsOwnFormUnlessChosen)
{
    const auto &c = GetParam();
    auto chunks = std::vector<rb::chunk>{stored_chunk(0, 2, 1), stored_chunk(1, 3, 2), stored_chunk(2, 4, 3),
                                         stored_chunk(3, 5, 4),
                                         chunk_spec(4, 6, 1, rb::custom("acme:squash", {9, 9}), 127)};
    auto bytes = rb::build(chunks);
    mt::mounted fs;
    ASSERT_TRUE(fs.start(bytes, {"-o", c.options}, "r.1.2.mca"));
    sh(fs, "for i in 0 1 2 3; do echo $((i + 10)) > @/$i/v; done");
    fs.finish(0, {left_out[0]});
    auto saved = rb::read_file(fs.file());
    for (unsigned i = 0; i < 4; i++) {
        EXPECT_EQ(type_byte(saved, i), c.saved[i]) << "chunk " << i;
        tb::tree_ptr chunk(rb::read_chunk(saved, i, fs.file()));
        ASSERT_TRUE(chunk) << "chunk " << i;
        EXPECT_EQ(tree_text(chunk.get()), "{v=" + std::to_string(i + 10) + ",s='x'}");
    }
    // The custom chunk is as it was, entry and bytes.
    EXPECT_EQ(be32_of(saved, 4 * 4), be32_of(bytes, 4 * 4));
    EXPECT_TRUE(std::equal(bytes.begin() + 6 * 4096, bytes.begin() + 7 * 4096, saved.begin() + 6 * 4096));
}

INSTANTIATE_TEST_SUITE_P(StorageForms, Resaved, testing::ValuesIn(resave_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A chunk grown past the 255 sectors a region entry can give moves into a
// file of its own, and comes back into the region once it fits again.
TEST_F(StorageForms, GrownChunkGoesExternalAndComesBack)
{
    mt::mounted fs;
    std::string noise = fs.scratch_path("noise");
    rb::write_file(noise, random_bytes(1100000, 11)); // incompressible, more than 255 sectors
    auto bytes = rb::build({stored_chunk(0, 2, 4), stored_chunk(33, 3, 2)});
    std::string mcc = fs.scratch_path("c.33.65.mcc"); // chunk 33 (1,1) of region 1,2
    ASSERT_TRUE(fs.start(bytes, {"-o", "region"}, "r.1.2.mca"));
    sh(fs, ": > @/33/int8array:b && cat " + noise + " > @/33/b");
    fs.finish();
    auto saved = rb::read_file(fs.file());
    EXPECT_EQ(type_byte(saved, 33), 128 + 2);
    ASSERT_TRUE(exists(mcc));
    EXPECT_EQ(region::decode_location(&saved[4 * 33]).count, 1);
    EXPECT_LT(saved.size(), 8 * 4096u); // the data are not in the region
    tb::tree_ptr zero(rb::read_chunk(saved, 0, fs.file()));
    ASSERT_TRUE(zero);
    EXPECT_EQ(tree_text(zero.get()), "{v=100,s='x'}");

    // After a remount the chunk reads back whole; removing the array lets
    // it fit again: back into the region, and its file goes.
    ASSERT_TRUE(fs.start_file(fs.file(), {"-o", "region"}));
    EXPECT_EQ(mt::tool({"cmp", noise, fs.at("33/b")}).status, 0);
    EXPECT_EQ(sh(fs, "cat @/33/v"), "133\n");
    sh(fs, "rm @/33/b");
    fs.finish();
    saved = rb::read_file(fs.file());
    EXPECT_EQ(type_byte(saved, 33), 2);
    EXPECT_FALSE(exists(mcc));
    tb::tree_ptr back(rb::read_chunk(saved, 33, fs.file()));
    ASSERT_TRUE(back);
    EXPECT_EQ(tree_text(back.get()), "{v=133,s='x'}");
}

// A write file receives a whole region: the files of its external chunks
// are copied beside it, under its own position.
TEST_F(StorageForms, WriteFileGetsTheExternalChunksFiles)
{
    mt::mounted fs;
    std::filesystem::create_directory(fs.scratch_path("out"));
    tb::tree_ptr five(tb::compound("", {tb::i32("v", 5)}));
    write_external(fs, "c.37.64.mcc", five.get(), 4);
    std::string out = fs.scratch_path("out/r.-1.0.mca");
    ASSERT_TRUE(fs.start(rb::build({stored_chunk(0, 2, 1), chunk_spec(5, 3, 1, {}, 128 + 4)}),
                         {"-o", "region,writefile=" + out}, "r.1.2.mca"));
    sh(fs, "echo 1 > @/0/v");
    fs.finish();
    // Chunk 5 of region -1,0 lies at -27,0.
    EXPECT_EQ(rb::read_file(fs.scratch_path("out/c.-27.0.mcc")), rb::read_file(fs.scratch_path("c.37.64.mcc")));
    auto saved = rb::read_file(out);
    tb::tree_ptr chunk(rb::read_chunk(saved, 5, out));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(tree_text(chunk.get()), "{v=5}");
}

// Real chunks of the game, stored as LZ4 (as a server set to LZ4 writes
// them): each is read through the mount, one is changed and saved as LZ4,
// and every chunk read back equals what was stored, with the change.
TEST_F(StorageForms, RealChunksAsLz4)
{
    std::string real = std::string(BURL_SHARED_DATA) + "/anvil-1.19.4-r.0.0.mca";
    auto original = rb::read_file(real);
    if (original.size() < 8192)
        GTEST_SKIP() << "no " << real;
    std::vector<rb::chunk> chunks;
    std::vector<tb::tree_ptr> trees;
    uint32_t sector = 2;
    for (unsigned i = 0; i < 1024 && chunks.size() < 8; i += 37) {
        tb::tree_ptr t(rb::read_chunk(original, i));
        if (!t)
            continue;
        auto data = rb::stored(t.get(), 4);
        auto count = uint8_t((data.size() + 5 + 4095) / 4096);
        chunks.push_back(chunk_spec(i, sector, count, data, 4));
        sector += count;
        trees.push_back(std::move(t));
    }
    ASSERT_EQ(chunks.size(), 8u);
    mt::mounted fs;
    ASSERT_TRUE(fs.start(rb::build(chunks), {"-o", "region"}, "r.0.0.mca"));
    std::string first = std::to_string(chunks[0].index);
    EXPECT_EQ(sh(fs, "cat @/" + first + "/DataVersion"), "3337\n");
    sh(fs, "echo 4000 > @/" + first + "/DataVersion && find @ -type f | wc -l > /dev/null");
    fs.finish();
    nbt_find_by_name(trees[0].get(), "DataVersion")->payload.tag_int = 4000;
    auto saved = rb::read_file(fs.file());
    for (size_t k = 0; k < chunks.size(); k++) {
        EXPECT_EQ(type_byte(saved, chunks[k].index), 4) << chunks[k].index;
        tb::tree_ptr back(rb::read_chunk(saved, chunks[k].index, fs.file()));
        ASSERT_TRUE(back) << chunks[k].index;
        EXPECT_TRUE(nbt_eq(back.get(), trees[k].get())) << chunks[k].index;
    }
}

} // namespace
