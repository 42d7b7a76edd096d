// What the main window is built from besides the system's controls: two window classes of our
// own, the panel (a raised panel with a bold caption on a colour of its own) and the picture,
// and how the port selector's list draws an entry.
#pragma once

#include "picture/Jpeg.h"

#include <windows.h>

#include <optional>
#include <string>

namespace orn7::win32 {

// Registers both classes; once, before the first window.
void RegisterControlClasses();

// A panel. Commands and notifications of the controls on it go on to its top-level window.
HWND CreatePanel(HWND parent, bool bold);
// CLR_INVALID: the system's button face.
void SetPanelColor(HWND panel, COLORREF color);
// The caption: centred, or from indent pixels inside the panel's edge on.
void SetPanelCaptionIndent(HWND panel, std::optional<int> indent);
COLORREF PanelColor(HWND panel);

// Draws an entry of an owner-drawn combo box's list: its name, and in the list (not in the
// field) its description beside it in grey. An empty name: the background alone.
void DrawListEntry(const DRAWITEMSTRUCT& item, const std::string& name, const std::string& description);

// A picture control: shows its picture scaled to fit, proportions kept, centred.
HWND CreatePicture(HWND parent);
void SetPicture(HWND control, const RgbPicture& picture);
// Where the picture is drawn at the control's present size; empty without one.
RECT PictureRect(HWND control);

}  // namespace orn7::win32
