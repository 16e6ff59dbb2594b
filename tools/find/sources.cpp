/*
 * Turns a command-line PATH into source_file records. A plain file becomes one record. It is a
 * region when its name says so, or failing that when its head does not start like NBT but looks
 * like a region. A folder is walked through the world listing, recursing into subfolders, and its
 * files are sorted by open path before being appended. Parts that cannot be read add messages to
 * errors and are left out.
 */
#include "sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "external_chunks.h"
#include "file_kind.h"
#include "region_table.h"
#include "world_folder.h"

namespace find {

namespace {

bool is_region_name(const std::string &name) { return region::position_of(name).has_value(); }

std::string joined(const std::string &dir, const std::string &name) { return dir.empty() ? name : dir + "/" + name; }

struct walk {
    const std::string &root;
    size_t argument;
    std::vector<source_file> found;
    std::vector<std::string> &errors;

    // The NBT files and region files below relative, a folder of the world,
    // as a mount of the world shows them.
    void folder(const std::string &relative)
    {
        world::folder_listing l = world::list_folder(joined(root, relative), errors);
        for (const world::entry &e : l.entries) {
            std::string path = joined(relative, e.name);
            if (e.kind == world::entry_kind::folder) {
                folder(path);
                continue;
            }
            source_file f;
            f.open_path = joined(root, path);
            f.argument = argument;
            f.region = e.kind == world::entry_kind::region_file;
            f.in_world = true;
            f.size = e.size;
            // A region's chunks appear in its folder; an NBT file is a directory of its own.
            f.shown = f.region ? relative : path;
            found.push_back(std::move(f));
        }
    }
};

} // namespace

void collect_files(const std::string &path, size_t argument, std::vector<source_file> &out,
                   std::vector<std::string> &errors)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        errors.push_back(path + ": " + strerror(errno));
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        walk w{path, argument, {}, errors};
        w.folder("");
        // The listing sorts names within each folder, but byte order of whole paths differs:
        // "a.dat" sorts before "a/x" although folder a is listed first, so the sort is needed.
        std::stable_sort(w.found.begin(), w.found.end(), [&](const source_file &a, const source_file &b) {
            return a.open_path < b.open_path;
        });
        out.insert(out.end(), w.found.begin(), w.found.end());
        return;
    }
    source_file f;
    f.open_path = path;
    f.argument = argument;
    f.size = uint64_t(st.st_size);
    std::vector<unsigned char> head = world::head_of(path);
    // The name is the part after the last slash, or the whole path when it has none.
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // A region name decides on its own; only other files are judged by their head.
    f.region = is_region_name(name) ||
               (!file_kind::starts_like_nbt(head.data(), head.size()) &&
                file_kind::looks_like_region(head.data(), head.size(), f.size));
    out.push_back(std::move(f));
}

} // namespace find
