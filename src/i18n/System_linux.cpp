#include "i18n/Catalog.h"

#include <cerrno>
#include <cstring>

namespace orn7::i18n {

// No locale variable at all is the C locale.
Language SystemLanguage()
{
    return Language::English;
}

// The C library's texts are English without the language's locale data, which a machine
// often lacks: the errors that files and ports give are in the catalog, in the library's
// own English words.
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
        {EDQUOT, TrLater("Disk quota exceeded")},
        {EXDEV, TrLater("Invalid cross-device link")},
    };
    for (const Known& known : kKnown)
        if (known.Code == code)
            return Tr(known.Text);
    if (CurrentLanguage() == Language::Polish)
        return Format(Tr("system error %d"), code);
    char buffer[256];
    return strerror_r(code, buffer, sizeof buffer);  // the GNU form: thread-safe, returns the text
}

}  // namespace orn7::i18n
