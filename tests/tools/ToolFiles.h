#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/** What the command-line tests read back from the files orvane writes: PNG headers and
    tab-separated tables. */
namespace toolFiles
{
struct PngFacts
{
    bool isPng = false;
    unsigned width = 0, height = 0;
    std::uintmax_t bytes = 0;
};

/** The signature and the IHDR chunk at the start of every PNG: width and height. */
PngFacts readPngFacts (const std::filesystem::path& path);

/** The header of a table: the names of its columns, from the last '#' line before the data. */
std::vector<std::string> readHeader (const std::filesystem::path& path);

/** The rows of a tab-separated table, comment lines ('#') and blank lines left out. */
std::vector<std::vector<std::string>> readTable (const std::filesystem::path& path);

/** The index of column `name` in `header`; throws when there is none. */
size_t columnIndex (const std::vector<std::string>& header, const std::string& name);
} // namespace toolFiles
