#include "i18n/Catalog.h"

#include <cstring>

namespace orn7::i18n {

// No locale variable at all is the C locale.
Language SystemLanguage()
{
    return Language::English;
}

std::string UnknownSystemError(int code)
{
    if (CurrentLanguage() == Language::Polish)
        return Format(Tr("system error %d"), code);
    char buffer[256];
    return strerror_r(code, buffer, sizeof buffer);  // the GNU form: thread-safe, returns the text
}

}  // namespace orn7::i18n
