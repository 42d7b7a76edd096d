/*
 * Supplies the form font and the inactive panel colour, the colour being read from the
 * application's palette at each call.
 */
#include "qt/Look.h"

#include <QApplication>
#include <QPalette>

namespace orn7 {

QFont FormFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

QColor ButtonFace()
{
    return QApplication::palette().color(QPalette::Button);
}

}  // namespace orn7
