// The language of what a person reads. Messages are written in English in the code, marked
// with Tr() where they are used (or TrLater() where they are only named), and translated
// into Polish in po/pl.po; xgettext collects them into po/orn7.pot and msgfmt compiles the
// catalog into the programs, so that a program finds it wherever it runs.
//
// The windows speak Polish, as their texts always have; the command line follows the
// user's locale (SetLanguage(UserLanguage()) at its start). Polish unless told otherwise.
#pragma once

#include <cstdio>
#include <string>

namespace orn7::i18n {

enum class Language { Polish, English };

// Set once at a program's start, before other threads run.
void SetLanguage(Language language);
Language CurrentLanguage();

// The user's language: Polish where the locale's language is Polish (LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG, in gettext's order, whether or not the machine has that locale's
// data), English otherwise, the C and POSIX locales included. Where none of them is set,
// the system's own choice (Windows: the user's display language).
Language UserLanguage();
// The same from the variables' values (empty when unset); system: what the system says
// when none is set.
Language LanguageOf(const std::string& language, const std::string& all, const std::string& messages,
                    const std::string& lang, Language system);

// message (its English text) in the current language. A message the catalog lacks stays
// English. The text lives as long as the program.
const char* Tr(const char* message);
// Marks a message for the catalog where it is only named; it is translated where it is used.
constexpr const char* TrLater(const char* message)
{
    return message;
}

// The C library's text of an error number (errno), in the current language.
std::string SystemErrorText(int code);

// printf's formatting into a string, for the translated formats.
template <typename... Args>
std::string Format(const char* format, Args... args)
{
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

}  // namespace orn7::i18n
