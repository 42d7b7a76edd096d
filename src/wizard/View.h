// Everything the programming sequence does to the window. Called on the UI thread only.
// A "\r" in a text is a line break in every front end.
#pragma once

#include "serial/Comm.h"

#include <string>
#include <vector>

namespace orn7 {

enum class StepPanel { DipSwitch, RS232, FndORN, ClrMemory, Prog, KoniecProg };
enum class PanelColor { ButtonFace, Lime, Red };

class WizardView {
public:
    virtual ~WizardView() = default;
    virtual void SetPanelColor(StepPanel panel, PanelColor color) = 0;
    virtual void SetPanelCaption(StepPanel panel, const std::string& caption) = 0;
    virtual void SetNextEnabled(bool enabled) = 0;
    virtual void SetAbortEnabled(bool enabled) = 0;
    virtual void SetPortSelectorEnabled(bool enabled) = 0;
    virtual std::string PortSelectorText() const = 0;
    virtual void SetPortSelectorText(const std::string& text) = 0;
    // Replaces the selector's items (a port's name and, where the system has one, its
    // description); the selector keeps them sorted by name. Its text stays.
    virtual void SetPortItems(const std::vector<SerialPortInfo>& ports) = 0;
    virtual void SetProgressVisible(bool visible) = 0;
    virtual void SetProgressRange(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    // A question titled "Uwaga!" with Yes and No, No the default; true only for Yes.
    virtual bool Ask(const std::string& text) = 0;
    // A plain message with OK.
    virtual void Tell(const std::string& text) = 0;
};

}  // namespace orn7
