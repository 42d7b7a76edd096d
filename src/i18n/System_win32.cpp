#include "i18n/Catalog.h"

#include <windows.h>

namespace orn7::i18n {

// Windows users set no locale variables: the language they chose for Windows' own texts.
Language SystemLanguage()
{
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_POLISH ? Language::Polish : Language::English;
}

// The C runtime's own texts are English whatever the user's language.
std::string UnknownSystemError(int code)
{
    return Format(Tr("system error %d"), code);
}

}  // namespace orn7::i18n
