#include "firmware/ReadFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace orn7 {

std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t limit, std::string& content)
{
    content.clear();
    std::error_code ec;
    // Names are UTF-8: on Windows a narrow name would be taken in the ANSI code page, and a
    // file whose name has a letter outside it would not be found.
    const std::filesystem::path name = std::filesystem::u8path(path);
    // A directory opens and then fails to read with no error a stream would report.
    if (std::filesystem::is_directory(name, ec))
        return path + " is a directory";
    std::ifstream file(name, std::ios::binary);
    if (!file)
        return path + ": " + std::strerror(errno);
    std::vector<char> chunk(64 * 1024);
    while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0) {
        content.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
        if (content.size() > limit)
            return path + " is larger than " + std::to_string(limit) + " bytes";
    }
    if (file.bad())
        return path + ": " + std::strerror(errno);
    return std::nullopt;
}

}  // namespace orn7
