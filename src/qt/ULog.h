// The log window: shows the traffic with the device while it is showing. Lines that come
// while it is hidden are dropped.
#pragma once

#include "desktop/LogView.h"
#include "wizard/UiThread.h"

#include <QPlainTextEdit>
#include <QWidget>

#include <string>

namespace orn7 {

class TForm2 final : public QWidget, public LogView {
    Q_OBJECT
public:
    // ui: the thread the window belongs to; lines from other threads are handed to it.
    explicit TForm2(UiThread& ui, QWidget* parent = nullptr);

    // From any thread: appends line as the last line while the window is showing. A caller
    // on another thread goes on once the line stands in the window, so lines keep the order
    // of the calls.
    void AddLog(const std::string& line) override;
    // The main window's Log button: shows the window, or brings it to the front.
    void Button1Click() override;

    QPlainTextEdit* Memo1;

private:
    UiThread& Ui;
};

}  // namespace orn7
