#include "i18n/Messages.h"

#include "i18n/Catalog.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace orn7::i18n {
namespace {

std::atomic<Language> Current{Language::Polish};

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool IsPolish(std::string_view name)
{
    return name.substr(0, 2) == "pl" && (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@');
}

bool IsEnglish(std::string_view name)
{
    return name.substr(0, 2) == "en" && (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@');
}

}  // namespace

void SetLanguage(Language language)
{
    Current = language;
}

Language CurrentLanguage()
{
    return Current;
}

Language LanguageOf(const std::string& language, const std::string& all, const std::string& messages,
                    const std::string& lang, Language system)
{
    const std::string& locale = !all.empty() ? all : !messages.empty() ? messages : lang;
    if (locale.empty() && language.empty())
        return system;
    // The C locale is what scripts and CI logs run in; gettext passes LANGUAGE over there too.
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C."))
        return Language::English;
    // LANGUAGE lists languages in the order the user prefers them; the first one we speak wins.
    for (std::string_view rest = language; !rest.empty();) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (IsPolish(entry))
            return Language::Polish;
        if (IsEnglish(entry))
            return Language::English;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return IsPolish(locale) ? Language::Polish : Language::English;
}

Language UserLanguage()
{
    return LanguageOf(Variable("LANGUAGE"), Variable("LC_ALL"), Variable("LC_MESSAGES"), Variable("LANG"),
                      SystemLanguage());
}

// The C library's texts are English without the language's locale data, which a machine
// often lacks: the errors that files and ports give are in the catalog, in the GNU C
// library's own English words.
std::string SystemErrorText(int code)
{
    struct Known {
        int Code;
        const char* Text;
    };
    static constexpr Known kKnown[] = {
        {ENOENT, TrLater("No such file or directory")},
        {EACCES, TrLater("Permission denied")},
        {EPERM, TrLater("Operation not permitted")},
        {EISDIR, TrLater("Is a directory")},
        {ENOTDIR, TrLater("Not a directory")},
        {EBUSY, TrLater("Device or resource busy")},
        {EIO, TrLater("Input/output error")},
        {ENXIO, TrLater("No such device or address")},
        {ENODEV, TrLater("No such device")},
        {ENOTTY, TrLater("Inappropriate ioctl for device")},
        {EINVAL, TrLater("Invalid argument")},
        {ENOSPC, TrLater("No space left on device")},
        {EROFS, TrLater("Read-only file system")},
        {EEXIST, TrLater("File exists")},
        {EAGAIN, TrLater("Resource temporarily unavailable")},
        {ELOOP, TrLater("Too many levels of symbolic links")},
        {ENAMETOOLONG, TrLater("File name too long")},
        {EMFILE, TrLater("Too many open files")},
        {EFBIG, TrLater("File too large")},
        {EXDEV, TrLater("Invalid cross-device link")},
    };
    for (const Known& known : kKnown)
        if (known.Code == code)
            return Tr(known.Text);
    return UnknownSystemError(code);
}

const char* Tr(const char* message)
{
    if (Current.load() == Language::English || !message)
        return message;
    const char* translated = PolishCatalog().Find(message);
    return translated ? translated : message;
}

}  // namespace orn7::i18n
