/*
 * Reads back what the command-line tests check in written files: the first chunk of a PNG and
 * tab-separated tables. A test reads the column names with readHeader, finds one with columnIndex,
 * and uses that index into each row from readTable. Both readers split lines with splitTabs.
 */
#include "ToolFiles.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace toolFiles
{
namespace
{
std::vector<std::string> splitTabs (const std::string& line)
{
    std::stringstream fields (line);
    std::vector<std::string> row;
    // Adjacent tabs yield an empty field, but a trailing tab adds none and an empty line yields no
    // fields.
    for (std::string field; std::getline (fields, field, '\t');)
        row.push_back (field);
    return row;
}
} // namespace

PngFacts readPngFacts (const std::filesystem::path& path)
{
    PngFacts facts;
    std::ifstream in (path, std::ios::binary);
    unsigned char header[24] = {};
    // A missing file, or one shorter than 24 bytes, returns the defaults with isPng false.
    if (! in.read (reinterpret_cast<char*> (header), sizeof (header)))
        return facts;
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    facts.isPng = std::equal (std::begin (signature), std::end (signature), header) && std::string (header + 12, header + 16) == "IHDR";
    const auto bigEndian = [&] (int at)
    { return (unsigned) header[at] << 24 | (unsigned) header[at + 1] << 16 | (unsigned) header[at + 2] << 8 | header[at + 3]; };
    facts.width = bigEndian (16);
    facts.height = bigEndian (20);
    facts.bytes = std::filesystem::file_size (path);
    return facts;
}

std::vector<std::string> readHeader (const std::filesystem::path& path)
{
    std::ifstream in (path);
    std::vector<std::string> header;
    // Stops at the first data line. Each '# ' line replaces the previous header, and '#' lines
    // without the space are skipped.
    for (std::string line; std::getline (in, line) && (line.empty() || line[0] == '#');)
        if (line.rfind ("# ", 0) == 0)
            header = splitTabs (line.substr (2));
    return header;
}

std::vector<std::vector<std::string>> readTable (const std::filesystem::path& path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in (path);
    for (std::string line; std::getline (in, line);)
        if (! line.empty() && line[0] != '#')
            rows.push_back (splitTabs (line));
    return rows;
}

size_t columnIndex (const std::vector<std::string>& header, const std::string& name)
{
    const auto found = std::find (header.begin(), header.end(), name);
    if (found == header.end())
        throw std::runtime_error ("no column " + name);
    return (size_t) (found - header.begin());
}
} // namespace toolFiles
