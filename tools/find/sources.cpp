#include "sources.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "external_chunks.h"
#include "file_kind.h"
#include "region_table.h"

namespace find {

namespace {

bool is_region_name(const std::string &name) { return region::position_of(name).has_value(); }

// The first bytes of a file, up to a region header's worth.
std::vector<unsigned char> head_of(const std::string &path)
{
    std::vector<unsigned char> head(region::header_size);
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    ssize_t got = read(fd, head.data(), head.size());
    close(fd);
    head.resize(got < 0 ? 0 : size_t(got));
    return head;
}

std::string joined(const std::string &dir, const std::string &name) { return dir.empty() ? name : dir + "/" + name; }

struct walk {
    const std::string &root;
    size_t argument;
    std::vector<source_file> found;
    std::vector<std::string> &errors;

    void add(const std::string &relative, const struct stat &st, bool region)
    {
        source_file f;
        f.open_path = joined(root, relative);
        f.argument = argument;
        f.region = region;
        f.in_world = true;
        f.size = uint64_t(st.st_size);
        // A region's chunks appear in its folder; an NBT file is a directory of its own.
        f.shown = region ? relative.substr(0, relative.rfind('/') == std::string::npos ? 0 : relative.rfind('/'))
                         : relative;
        found.push_back(std::move(f));
    }

    // The NBT files and region files below relative, a folder of the world.
    void folder(const std::string &relative)
    {
        std::string path = joined(root, relative);
        DIR *d = opendir(path.c_str());
        if (!d) {
            errors.push_back(path + ": " + strerror(errno));
            return;
        }
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        closedir(d);
        bool region_folder = std::any_of(names.begin(), names.end(), is_region_name);
        for (const std::string &name : names)
            entry(joined(relative, name), name, region_folder);
    }

    void entry(const std::string &relative, const std::string &name, bool region_folder)
    {
        std::string path = joined(root, relative);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return errors.push_back(path + ": " + strerror(errno));
        if (S_ISDIR(st.st_mode))
            return folder(relative);
        // A link is followed to a file, never to a folder, so no walk loops.
        if (S_ISLNK(st.st_mode) && (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
            return;
        if (!S_ISREG(st.st_mode))
            return;
        if (region_folder) {
            if (is_region_name(name))
                add(relative, st, true);
            return;
        }
        std::vector<unsigned char> head = head_of(path);
        if (file_kind::starts_like_nbt(head.data(), head.size()))
            add(relative, st, false);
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
    std::vector<unsigned char> head = head_of(path);
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    f.region = is_region_name(name) ||
               (!file_kind::starts_like_nbt(head.data(), head.size()) &&
                file_kind::looks_like_region(head.data(), head.size(), f.size));
    out.push_back(std::move(f));
}

} // namespace find
