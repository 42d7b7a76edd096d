// The two window classes of our own that the main window is built from: the panel (a raised
// panel with a bold, centred caption on a colour of its own) and the picture.
#pragma once

#include "picture/Jpeg.h"

#include <windows.h>

namespace orn7::win32 {

// Registers both classes; once, before the first window.
void RegisterControlClasses();

// A panel. Commands and notifications of the controls on it go on to its top-level window.
HWND CreatePanel(HWND parent, bool bold);
// CLR_INVALID: the system's button face.
void SetPanelColor(HWND panel, COLORREF color);
COLORREF PanelColor(HWND panel);

// A picture control: shows its picture scaled to fit, proportions kept, centred.
HWND CreatePicture(HWND parent);
void SetPicture(HWND control, const RgbPicture& picture);
// Where the picture is drawn at the control's present size; empty without one.
RECT PictureRect(HWND control);

}  // namespace orn7::win32
