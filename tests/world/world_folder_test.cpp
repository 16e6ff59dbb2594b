/*
 * Builds small world folders on disk and checks what the folder listing, the world-data probe and
 * the region-file probe make of them. The listing keeps files that begin like NBT (gzip-compressed
 * or a raw compound), folders holding such data somewhere below, and links to regular files, all
 * in byte order of their names. A region folder lists only its well-named region files. A path
 * that cannot be read gives a message in the errors vector and no entries.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"
#include "world_folder.h"

namespace {

// Creates any missing parent folders first, so one call can place a file deep in a new tree.
void write(const std::string &path, std::string bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Only the leading bytes of a gzip stream, with no body, so the listing is shown to judge a file
// by its first bytes without decompressing it.
const std::string gzip_head("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
const std::string raw_nbt("\x0a\x00\x00\x00", 4); // an empty root compound

std::string shown(const world::folder_listing &l)
{
    // Folders end in "/", region files in "@" and other files are bare, so one string comparison
    // checks kind, membership and order together.
    std::string out = l.region_folder ? "region folder:" : "folder:";
    for (const world::entry &e : l.entries)
        out += std::string(" ") + e.name +
               (e.kind == world::entry_kind::folder ? "/" : e.kind == world::entry_kind::region_file ? "@" : "");
    return out;
}

TEST(world_folder, shows_nbt_by_content_folders_and_nothing_else)
{
    tmp::dir w;
    write(w / "level.dat", gzip_head);
    write(w / "level.dat_old", gzip_head);
    write(w / "odd name", raw_nbt);
    write(w / "session.lock", "\xe2\x98\x83");
    write(w / "options.json", "{}");
    write(w / "icon.png", "\x89PNG");
    write(w / "empty", "");
    write(w / "playerdata/x.dat", gzip_head);
    // Neither the pipe nor the links to a folder or to nothing may show; the link to level.dat
    // does, as a regular file.
    mkfifo((w / "fifo").c_str(), 0600);
    symlink("level.dat", (w / "link.dat").c_str());
    symlink("playerdata", (w / "link_folder").c_str());
    symlink("missing", (w / "dangling").c_str());
    std::vector<std::string> errors;
    world::folder_listing l = world::list_folder(w.path(), errors);
    EXPECT_EQ(shown(l), "folder: level.dat level.dat_old link.dat odd name playerdata/");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(l.entries[0].size, gzip_head.size());
}

TEST(world_folder, a_region_folder_shows_its_region_files_alone)
{
    tmp::dir w;
    write(w / "region/r.0.0.mca", "");
    write(w / "region/r.-1.3.mca", std::string(8192, '\0'));
    write(w / "region/c.0.0.mcc", gzip_head); // an external chunk: part of its region
    write(w / "region/r.01.0.mca", "");
    write(w / "region/level.dat", gzip_head);
    write(w / "region/notes.txt", "x");
    std::vector<std::string> errors;
    world::folder_listing l = world::list_folder(w / "region", errors);
    // "-" sorts before "0", so r.-1.3.mca comes first; the external chunk, the leading-zero name
    // and the other files are left out.
    EXPECT_EQ(shown(l), "region folder: r.-1.3.mca@ r.0.0.mca@");
    EXPECT_EQ(l.entries[0].size, 8192u);
}

TEST(world_folder, a_folder_counts_only_when_it_holds_world_data_at_some_depth)
{
    tmp::dir w;
    write(w / "datapacks/pack/pack.mcmeta", "{}");
    write(w / "data/minecraft/deep/raids.dat", gzip_head);
    write(w / "DIM-1/region/r.0.0.mca", "");
    std::filesystem::create_directories(w / "empty/inner");
    symlink((w / "data").c_str(), (w / "linked").c_str());
    std::filesystem::create_directories(w / "via_link");
    // Here data is reached only through a link, so via_link counts as holding nothing.
    symlink((w / "data").c_str(), (w / "via_link/data").c_str());
    EXPECT_TRUE(world::holds_world_data(w / "data"));
    EXPECT_TRUE(world::holds_world_data(w / "DIM-1"));
    EXPECT_FALSE(world::holds_world_data(w / "datapacks"));
    EXPECT_FALSE(world::holds_world_data(w / "empty"));
    // A link to a folder is never followed, so no walk loops.
    EXPECT_FALSE(world::holds_world_data(w / "via_link"));
    EXPECT_TRUE(world::holds_world_data(w.path()));
}

TEST(world_folder, a_region_file_is_found_without_listing_the_folder)
{
    tmp::dir w;
    write(w / "region/notes.txt", "x");
    write(w / "region/r.0.0.mca.bak", "");
    std::filesystem::create_directories(w / "region/r.1.0.mca");          // a folder of that name
    symlink("missing", (w / "region/r.2.0.mca").c_str());                 // a dangling link
    EXPECT_FALSE(world::holds_region_file(w / "region"));
    write(w / "elsewhere/r.5.5.mca", "");
    // Only this link, which resolves to a regular file with a well-formed name, makes the folder
    // count; the folder, the dangling link and the .bak name above do not.
    symlink((w / "elsewhere/r.5.5.mca").c_str(), (w / "region/r.3.0.mca").c_str());
    EXPECT_TRUE(world::holds_region_file(w / "region"));
    EXPECT_FALSE(world::holds_region_file(w / "missing"));
    EXPECT_TRUE(world::is_regular_file(w / "region/r.3.0.mca"));
    EXPECT_FALSE(world::is_regular_file(w / "region/r.1.0.mca"));
    EXPECT_FALSE(world::is_regular_file(w / "region/r.2.0.mca"));
}

TEST(world_folder, what_cannot_be_read_is_reported)
{
    tmp::dir w;
    write(w / "level.dat", gzip_head);
    std::vector<std::string> errors;
    // Listing a regular file gives no entries and one message: the path followed by the system's
    // text for ENOTDIR.
    world::folder_listing l = world::list_folder(w / "level.dat", errors);
    EXPECT_TRUE(l.entries.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], w / "level.dat" + ": Not a directory");
}

} // namespace
