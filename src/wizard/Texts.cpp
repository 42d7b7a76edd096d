#include "wizard/Texts.h"

#include <charconv>

namespace orn7::texts {

namespace {

// The port as the user named it: a name with blanks is quoted, or the reader could not
// tell where it ends. A bare name is shown as the path it stands for.
std::string PortName(const OpenError& error)
{
    // Name falls back to Path here and Path to Name below, so the result is empty only when both
    // are.
    const std::string& name = error.Name.empty() ? error.Path : error.Name;
    if (name.find_first_of(" \t") != std::string::npos)
        return "\"" + name + "\"";
    return error.Path.empty() ? name : error.Path;
}

}  // namespace

std::string OneLine(const std::string& text)
{
    std::string line;
    for (const char c : text) {
        if (c != '\r') {
            line += c;
            continue;
        }
        // "Wybierz numer portu COM\rNie ma portu X" reads as one sentence with a colon;
        // a break after a full sentence becomes a blank.
        const bool sentence = !line.empty() && (line.back() == '.' || line.back() == '!' || line.back() == '?');
        line += sentence ? " " : ": ";
    }
    return line;
}

std::string PortErrorText(const OpenError& error)
{
    using i18n::Format;
    using i18n::Tr;
    const std::string port = PortName(error);
    switch (error.Kind) {
    case OpenFailure::Busy:
        return Tr("The port is held by another program");
    case OpenFailure::NoPermission:
        // Without a group there is no membership to advise, so the text sends the user to the
        // administrator instead.
        if (error.Group.empty())
            return Format(Tr("Only root may use the port %s: ask the administrator for access (for example a udev rule "
                             "that gives it to the dialout group)"),
                          port.c_str());
        return Format(Tr("No permission for the port %s (the user must belong to the group %s)"), port.c_str(),
                      error.Group.c_str());
    case OpenFailure::NoSuchPort:
        return Format(Tr("There is no port %s"), port.c_str());
    case OpenFailure::NotATerminal:
        return Format(Tr("%s is not a serial port"), port.c_str());
    case OpenFailure::IoError:
        return Format(Tr("Input/output error on the port %s"), port.c_str());
    case OpenFailure::BadSettings:
    case OpenFailure::Other:
        // The port and the system's reason: what failed is the caller's to say.
        if (error.SystemCode != 0)
            return port + ": " + i18n::SystemErrorText(error.SystemCode);
        // With no system code this text stands alone, without the port, and may be empty.
        return error.SystemText;
    case OpenFailure::None:
        break;
    }
    return {};
}

std::string CannotOpenPort(const std::string& port)
{
    return i18n::Format(i18n::Tr("The port %s cannot be opened"), port.c_str());
}

std::string FileNotFound(const std::vector<std::string>& files, const THeaderInfo& loaded)
{
    std::string text;
    // Each file ends its own line, so the closing sentence starts a fresh one; an empty list
    // leaves that sentence alone.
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
    // A container from a file gives three lines, one from memory two.
    if (!header.FromMemory)
        lines.push_back(header.FilePath);
    lines.push_back("Loader   v.1.0c PL");
    return lines;
}

std::int64_t BuildTimeSeconds(const std::string& buildTime)
{
    std::int64_t seconds = 0;
    const char* end = buildTime.data() + buildTime.size();
    // The whole text must be one number: "86400" gives 86400, but "12x" stops before the end and
    // gives 0, as do an empty text, a leading blank and a value too large for 64 bits.
    if (const auto [at, error] = std::from_chars(buildTime.data(), end, seconds); error != std::errc() || at != end)
        return 0;
    return seconds;
}

}  // namespace orn7::texts
