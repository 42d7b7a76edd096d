// The texts the user sees.
#pragma once

#include "firmware/Firmware.h"
#include "serial/Comm.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orn7::texts {

inline constexpr const char* CaptionBase = "Program urządzenia ORN-7 ";
inline constexpr const char* CaptionPrefix = "Program urządzenia ORN-7  ";
inline constexpr const char* PanelDipSwitch = "Ustaw wszystki przełaczniki w pozycję OFF";
inline constexpr const char* PanelRS232 = "Podłącz przewód RS 232 i wybierz port";
inline constexpr const char* PanelFndORN = "Identyfikacja urządzenia";
inline constexpr const char* PanelClrMemory = "Czyszczenie pamięci";
inline constexpr const char* PanelProg = "Programowanie";
inline constexpr const char* PanelKoniecProg = "Zakończnie programowania";
inline constexpr const char* Success = "ORN 7 zostało prawidłowo zaprogramowane!";
inline constexpr const char* Next = "Dalej";
inline constexpr const char* Abort = "Przerwij";
inline constexpr const char* Log = "Log";
inline constexpr const char* Info = "Info";
inline constexpr const char* QuestionTitle = "Uwaga!";

inline constexpr const char* NotDetected = "Nie wykryto urządzenia";
inline constexpr const char* EraseFailed = "Nie udało się wyczyścić pamięci urządzenia";
inline constexpr const char* RecordNotAcked = "Urządzenie nie potwierdziło rekordu nr %d z %d";
inline constexpr const char* EndNotAcked = "Urządzenie nie potwierdziło końca programowania";
inline constexpr const char* ConnectionLost = "Utracono połączenie z urządzeniem";
inline constexpr const char* ChoosePort = "Wybierz numer portu COM";
inline constexpr const char* OlderFile =
    "Ładowana wersja programu (%s) nie jest nowszą wersją programu dla tego urządzenia (%s)!\rCzy przeprowadzić programowanie ?";
inline constexpr const char* NewerFile =
    "Ładowana wersja programu (%s) jest nowszą wersją programu dla tego urządzenia !\rCzy przeprowadzić programowanie ?";
inline constexpr const char* WrongDevice =
    "Połączono z urządzeniem ORN-7 v%d.%02d.\rTen program nie jest przeznaczony do tego urządzenia!";
inline constexpr const char* AbortQuestion =
    "Czy napewno przerwać proces programowania ?\rPrzerwanie programowania spowoduje, że urządzenie nie będzie działać !";

// Before the window shows, when the last file that the command line names does not exist:
// each file named after the one loaded, then the firmware loaded in their place, with its
// version as the caption shows it and where it comes from (the program itself, or an
// earlier file that exists).
std::string FileNotFound(const std::vector<std::string>& files, const THeaderInfo& loaded);

// A run without a window speaks to a script's reader (in English, like the rest of the
// command line) where the window has no text of its own.
inline constexpr const char* Declined = "the version question was answered Nie: nothing was programmed.";
inline constexpr const char* LoaderSilent = "Program ładujący urządzenia nie odpowiedział w ciągu %d s";
inline constexpr const char* InterruptedBeforeSending = "interrupted: nothing was sent to the device.";
inline constexpr const char* InterruptedIdentifying =
    "interrupted: the device was only asked for its version; nothing was programmed.";
inline constexpr const char* InterruptedInLoader =
    "interrupted: the port is closed. The device may be left in its loader; a new run (orn7 flash) recovers it.";
// A port that failed to open without a reason the system could name.
std::string CannotOpenPort(const std::string& port);

// Why a port could not be opened, in the user's words: the reasons a port gives (held, no
// permission, missing, not a serial port, an I/O error) in Polish like every other text, the
// system's own text for the rest; empty when the system told us nothing.
std::string PortErrorText(const OpenError& error);

// The About window's lines: the container's version, build date and origin, its file when it
// came from one, the loader. buildDate shows the day of the header's build time in the
// user's short date format.
std::vector<std::string> AboutLines(const THeaderInfo& header,
                                    const std::function<std::string(const std::string& buildTime)>& buildDate);
// A header's build time in seconds since 1970 (decimal); 0 when it is not a number.
std::int64_t BuildTimeSeconds(const std::string& buildTime);

}  // namespace orn7::texts
