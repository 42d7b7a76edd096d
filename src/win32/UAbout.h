// The About window: the firmware's version, build date and origin, and the loader's version
// line. Closes at any mouse press into it; a closed window destroys itself.
#pragma once

#include "firmware/Firmware.h"

#include <windows.h>

#include <functional>
#include <string>

namespace orn7 {

class TFAbout {
public:
    // firmware outlives the window; gone runs when the window has been destroyed.
    TFAbout(const TFirmWare& firmware, std::function<void()> gone);
    TFAbout(const TFAbout&) = delete;
    TFAbout& operator=(const TFAbout&) = delete;

    void Show();
    // Closes and destroys the window (and this object).
    void Close();

    static constexpr int IdListBox1 = 3001;

private:
    ~TFAbout() = default;  // only through the window's end
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR data);
    void FormShow();

    const TFirmWare& FirmWare;
    std::function<void()> Gone;
    HWND Form = nullptr;
    HWND ListBox1 = nullptr;
};

// The date part of a header's build time (seconds since 1970, in decimal; 0 when it is not
// a number) in the user's short date format from Windows' settings, with no time-zone
// shift. A date that Windows cannot show (before 1601, after 30827) is shown as its count of
// seconds.
std::string BuildDateText(const std::string& buildTime);

}  // namespace orn7
