// The log window: shows the traffic with the device while it is showing. Lines that come
// while it is hidden are dropped.
#pragma once

#include "desktop/LogView.h"
#include "wizard/UiThread.h"

#include <windows.h>

#include <string>

namespace orn7 {

class TForm2 final : public LogView {
public:
    // ui: the thread the window belongs to; lines from other threads are handed to it.
    explicit TForm2(UiThread& ui);
    ~TForm2() override;
    TForm2(const TForm2&) = delete;
    TForm2& operator=(const TForm2&) = delete;

    // From any thread: appends line as the last line while the window is showing. A caller
    // on another thread goes on once the line stands in the window, so lines keep the order
    // of the calls.
    void AddLog(const std::string& line) override;
    // The main window's Log button: shows the window, or brings it to the front.
    void Button1Click() override;

    static constexpr int IdMemo1 = 2001;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    UiThread& Ui;
    HWND Form = nullptr;
    HWND Memo1 = nullptr;
};

}  // namespace orn7
