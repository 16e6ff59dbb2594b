// What a test left in a directory, temporary files included.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tmp {

// The names in the directory at path, sorted.
inline std::vector<std::string> names_in(const std::string &path)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(path))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tmp
