#include "wizard/Texts.h"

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

}  // namespace orn7::texts
