#include "i18n/Messages.h"

#include "i18n/Catalog.h"

#include <atomic>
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

const char* Tr(const char* message)
{
    if (Current.load() == Language::English || !message)
        return message;
    const char* translated = PolishCatalog().Find(message);
    return translated ? translated : message;
}

}  // namespace orn7::i18n
