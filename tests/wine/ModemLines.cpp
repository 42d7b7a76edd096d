// Preloaded into Wine by the Windows tests: gives pseudo-terminals modem lines.
//
// Wine reads the modem lines whenever it wakes a WaitCommEvent and on every
// GetCommModemStatus, and sets DTR and RTS through them. A pseudo-terminal has no modem
// lines (ENOTTY), so under Wine a pending WaitCommEvent on one ends with an error at its
// first event. A real port always has them; this answers for the pseudo-terminals that the
// tests link as COM ports, as a cable with the device's CTS, DSR and DCD raised would.
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <atomic>
#include <cstdarg>

namespace {

// The lines the program drives, per pseudo-terminal (Unix 98 slaves, majors 136-143).
constexpr unsigned kPtys = 8 * 256;
std::atomic<int> Driven[kPtys];

int PtyIndex(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
        return -1;
    const unsigned major = major(info.st_rdev);
    if (major < 136 || major > 143)
        return -1;
    return static_cast<int>(((major - 136) * 256 + minor(info.st_rdev)) % kPtys);
}

using IoctlCall = int (*)(int, unsigned long, ...);

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    static const auto real = reinterpret_cast<IoctlCall>(dlsym(RTLD_NEXT, "ioctl"));
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (request != TIOCMGET && request != TIOCMBIS && request != TIOCMBIC && request != TIOCMSET)
        return real(fd, request, argument);
    const int pty = PtyIndex(fd);
    if (pty < 0)
        return real(fd, request, argument);
    int* lines = static_cast<int*>(argument);
    const int driven = TIOCM_DTR | TIOCM_RTS;
    switch (request) {
    case TIOCMGET:
        *lines = (Driven[pty] & driven) | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
        break;
    case TIOCMBIS:
        Driven[pty] |= *lines & driven;
        break;
    case TIOCMBIC:
        Driven[pty] &= ~(*lines & driven);
        break;
    default:
        Driven[pty] = *lines & driven;
        break;
    }
    return 0;
}
