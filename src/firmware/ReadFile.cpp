#include "firmware/ReadFile.h"

#include "i18n/Messages.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

namespace orn7 {

Failure<> ReadWholeFile(const std::string& path, std::size_t limit, std::string& content)
{
    content.clear();
    std::error_code ec;
    // Names are UTF-8: on Windows a narrow name would be taken in the ANSI code page, and a
    // file whose name has a letter outside it would not be found.
    const std::filesystem::path name = std::filesystem::u8path(path);
    // A directory opens and then fails to read with no error a stream would report.
    if (std::filesystem::is_directory(name, ec))
        return i18n::Format(i18n::Tr("%s is a directory"), path.c_str());
    std::ifstream file(name, std::ios::binary);
    if (!file)
        return path + ": " + i18n::SystemErrorText(errno);
    std::vector<char> chunk(64 * 1024);
    while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0) {
        content.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
        if (content.size() > limit)
            return i18n::Format(i18n::Tr("%s is larger than %zu bytes"), path.c_str(), limit);
    }
    if (file.bad())
        return path + ": " + i18n::SystemErrorText(errno);
    return std::nullopt;
}

}  // namespace orn7
