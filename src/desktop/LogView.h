// The log window, as the main window uses it.
#pragma once

#include <string>

namespace orn7 {

class LogView {
public:
    virtual ~LogView() = default;
    // From any thread: the line while the log window is showing.
    virtual void AddLog(const std::string& line) = 0;
    // The Log button: shows the log window, or brings it to the front.
    virtual void Button1Click() = 0;
};

}  // namespace orn7
