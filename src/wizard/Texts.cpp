#include "wizard/Texts.h"

#include <charconv>

namespace orn7::texts {

std::string PortErrorText(const OpenError& error)
{
    switch (error.Kind) {
    case OpenFailure::Busy:
        return "Port jest zajęty przez inny program";
    case OpenFailure::NoPermission:
        return "Brak uprawnień do portu " + error.Path + " (użytkownik musi należeć do grupy " + error.Group + ")";
    case OpenFailure::NoSuchPort:
        return "Nie ma portu " + error.Path;
    case OpenFailure::NotATerminal:
        return error.Path + " nie jest portem szeregowym";
    case OpenFailure::IoError:
        return "Błąd wejścia/wyjścia portu " + error.Path;
    case OpenFailure::BadSettings:
    case OpenFailure::Other:
        return error.SystemText;
    case OpenFailure::None:
        break;
    }
    return {};
}

std::string CannotOpenPort(const std::string& port)
{
    return "cannot open the port " + port;
}

std::string FileNotFound(const std::vector<std::string>& files, const THeaderInfo& loaded)
{
    std::string text;
    for (const std::string& file : files)
        text += "Nie znaleziono pliku " + file + "\r";
    const std::string version = "(" + VersionText(loaded.Version) + ")";
    if (loaded.FromMemory)
        return text + "Zostanie załadowana wbudowana wersja programu " + version;
    return text + "Zostanie załadowana wersja programu " + version + " z pliku " + loaded.FilePath;
}

std::vector<std::string> AboutLines(const THeaderInfo& header,
                                    const std::function<std::string(const std::string& buildTime)>& buildDate)
{
    const char* origin = header.FromMemory ? " (Memory)" : " (File)";
    std::vector<std::string> lines{"Firmware v." + header.Version + "  " + buildDate(header.BuildTime) + origin};
    if (!header.FromMemory)
        lines.push_back(header.FilePath);
    lines.push_back("Loader   v.1.0c PL");
    return lines;
}

std::int64_t BuildTimeSeconds(const std::string& buildTime)
{
    std::int64_t seconds = 0;
    const char* end = buildTime.data() + buildTime.size();
    if (const auto [at, error] = std::from_chars(buildTime.data(), end, seconds); error != std::errc() || at != end)
        return 0;
    return seconds;
}

}  // namespace orn7::texts
