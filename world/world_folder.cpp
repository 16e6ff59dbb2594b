/*
 * Lists what a world folder shows: subfolders, and, each with its size, either the canonically
 * named region files of a folder holding at least one of them, or, anywhere else, the regular
 * files whose head starts like NBT. Everything else is left out. Names are read, sorted and
 * checked one by one, and failures to open or stat add messages to errors. head_of reads up to a
 * region header's worth of bytes for these checks. holds_world_data recurses to see whether any
 * shown file lies below a folder.
 */
#include "world_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "chunk_names.h"
#include "file_kind.h"
#include "region_table.h"

namespace world {

namespace {

std::vector<std::string> names_in(const std::string &path, std::vector<std::string> &errors)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    if (!d) {
        errors.push_back(path + ": " + strerror(errno));
        return names;
    }
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    // Sorting makes listings independent of the order readdir returns.
    std::sort(names.begin(), names.end());
    return names;
}

// What the entry name of a folder shows, if anything.
std::optional<entry> shown(const std::string &folder, const std::string &name, bool region_folder,
                           std::vector<std::string> &errors)
{
    std::string path = folder + "/" + name;
    struct stat st;
    // lstat is used so a link to a folder is never followed; a link shows only when it leads to a
    // regular file.
    if (lstat(path.c_str(), &st) != 0) {
        errors.push_back(path + ": " + strerror(errno));
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode))
        return entry{name, entry_kind::folder, 0};
    if (S_ISLNK(st.st_mode) && (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
        return std::nullopt;
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    // In a region folder only canonically named region files show; other files there, NBT or not,
    // are hidden.
    if (region_folder)
        return region_of_name(name) ? std::optional(entry{name, entry_kind::region_file, uint64_t(st.st_size)})
                                    : std::nullopt;
    std::vector<unsigned char> head = head_of(path);
    if (file_kind::starts_like_nbt(head.data(), head.size()))
        return entry{name, entry_kind::nbt_file, uint64_t(st.st_size)};
    return std::nullopt;
}

} // namespace

std::vector<unsigned char> head_of(const std::string &path)
{
    std::vector<unsigned char> head(region::header_size);
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    ssize_t got = read(fd, head.data(), head.size());
    close(fd);
    // A failed read gives an empty head, a short file a short one.
    head.resize(got < 0 ? 0 : size_t(got));
    return head;
}

folder_listing list_folder(const std::string &path, std::vector<std::string> &errors)
{
    folder_listing l;
    std::vector<std::string> names = names_in(path, errors);
    // One canonical region name among the names makes the whole folder a region folder.
    l.region_folder = std::any_of(names.begin(), names.end(),
                                  [](const std::string &n) { return region_of_name(n).has_value(); });
    for (const std::string &name : names)
        if (std::optional<entry> e = shown(path, name, l.region_folder, errors))
            l.entries.push_back(std::move(*e));
    return l;
}

bool is_regular_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool holds_region_file(const std::string &path)
{
    DIR *d = opendir(path.c_str());
    if (!d)
        return false;
    bool found = false;
    // Stops at the first canonically named regular file; stat follows links here, unlike the
    // listing.
    while (dirent *e = readdir(d))
        if (region_of_name(e->d_name) && is_regular_file(path + "/" + e->d_name)) {
            found = true;
            break;
        }
    closedir(d);
    return found;
}

bool holds_world_data(const std::string &path)
{
    // Errors are dropped: only whether anything shows matters here.
    std::vector<std::string> ignored;
    folder_listing l = list_folder(path, ignored);
    return std::any_of(l.entries.begin(), l.entries.end(), [&](const entry &e) {
        // Any shown file settles it; a folder counts when something below it does.
        return e.kind != entry_kind::folder || holds_world_data(path + "/" + e.name);
    });
}

} // namespace world
