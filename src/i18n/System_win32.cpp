#include "i18n/Catalog.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

namespace orn7::i18n {

// Windows users set no locale variables: the language they chose for Windows' own texts.
Language SystemLanguage()
{
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_POLISH ? Language::Polish : Language::English;
}

// The C runtime's error numbers as the C runtime words them, in the catalog; others by number.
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
        {EINVAL, TrLater("Invalid argument")},
        {ENOSPC, TrLater("No space left on device")},
        {EROFS, TrLater("Read-only file system")},
        {EEXIST, TrLater("File exists")},
        {ENAMETOOLONG, TrLater("File name too long")},
        {EMFILE, TrLater("Too many open files")},
        {EFBIG, TrLater("File too large")},
    };
    for (const Known& known : kKnown)
        if (known.Code == code)
            return Tr(known.Text);
    return Format(Tr("system error %d"), code);
}

}  // namespace orn7::i18n
