// The texts the user sees.
#pragma once

#include "firmware/Firmware.h"
#include "i18n/Messages.h"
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

// What the window and the command line both say, as messages (English in the code; the
// window's Polish, and the command line's in a Polish locale, from the catalog): the run's
// failures and questions. Translated where they are used (i18n::Tr).
using i18n::TrLater;
inline constexpr const char* NotDetected = TrLater("No device was detected");
inline constexpr const char* EraseFailed = TrLater("The device's memory could not be cleared");
inline constexpr const char* RecordNotAcked = TrLater("The device did not acknowledge record %d of %d");
inline constexpr const char* EndNotAcked = TrLater("The device did not confirm the end of programming");
inline constexpr const char* ConnectionLost = TrLater("The connection to the device was lost");
inline constexpr const char* OlderFile = TrLater(
    "The firmware to load (%s) is not newer than the device's (%s)!\rProgram it anyway?");
inline constexpr const char* NewerFile = TrLater("The firmware to load (%s) is newer than the device's!\rProgram it?");
inline constexpr const char* WrongDevice =
    TrLater("Connected to an ORN-7 v%d.%02d.\rThis program is not meant for this device!");
inline constexpr const char* Declined = TrLater("The version question was answered No: nothing was programmed.");
inline constexpr const char* LoaderSilent = TrLater("The device's loader did not answer within %d s");
inline constexpr const char* InterruptedBeforeSending = TrLater("Interrupted: nothing was sent to the device.");
inline constexpr const char* InterruptedIdentifying =
    TrLater("Interrupted: the device was only asked for its version; nothing was programmed.");
inline constexpr const char* InterruptedInLoader = TrLater("Interrupted: the port is closed.");
// What the command line adds to a run that ended once the device may have switched to its
// loader.
inline constexpr const char* LeftInLoader =
    TrLater("The device may be left in its loader; a new run (orn7 flash) programs it.");
// ... and to a run whose device finished but did not come back as the firmware sent.
inline constexpr const char* NotVerifiedAdvice = TrLater(
    "A new run (orn7 flash) programs it again; if it comes back the same, set it aside and check "
    "that the container is this device's firmware.");

// The window's own messages, only ever Polish.
inline constexpr const char* ChoosePort = "Wybierz numer portu COM";
inline constexpr const char* AbortQuestion =
    "Czy napewno przerwać proces programowania ?\rPrzerwanie programowania spowoduje, że urządzenie nie będzie działać !";

// Before the window shows, when the last file that the command line names does not exist:
// each file named after the one loaded, then the firmware loaded in their place, with its
// version as the caption shows it and where it comes from (the program itself, or an
// earlier file that exists).
std::string FileNotFound(const std::vector<std::string>& files, const THeaderInfo& loaded);

// A port that failed to open without a reason the system could name.
std::string CannotOpenPort(const std::string& port);

// The text on one line, as a line of a log or a report holds it: its "\r" breaks joined,
// after a full sentence with a blank, otherwise with a colon.
std::string OneLine(const std::string& text);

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
