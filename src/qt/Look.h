// The look shared by the program's windows.
#pragma once

#include <QColor>
#include <QFont>

#include <cstdint>
#include <span>

namespace orn7 {

// "MS Sans Serif" at 8 points (11 pixels) where the system has it, else a sans font of the
// same height.
QFont FormFont();

inline const QColor Lime{0x00, 0xFF, 0x00};
inline const QColor Red{0xFF, 0x00, 0x00};
// The system's button face, the colour of an inactive step panel.
QColor ButtonFace();

// Built into the program from resources/ at build time.
std::span<const std::uint8_t> BoardJpeg();
std::span<const std::uint8_t> ProgramIconPng();

}  // namespace orn7
