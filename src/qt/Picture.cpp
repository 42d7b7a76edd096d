/*
 * Keeps one image and paints it scaled to the control's present size, working out the rectangle
 * afresh at each paint.
 */
#include "qt/Picture.h"

#include <QPainter>

namespace orn7 {

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetPicture(QImage picture)
{
    Image = std::move(picture);
    update();
}

QRect TImage::PictureRect() const
{
    if (Image.isNull())
        return {};
    const QSize size = Image.size().scaled(this->size(), Qt::KeepAspectRatio);
    // Half the spare room goes to each side: a 300 x 203 picture in a 400 x 203 control starts at
    // x = 50.
    return {QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

void TImage::paintEvent(QPaintEvent*)
{
    const QRect target = PictureRect();
    if (target.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, Image);
}

}  // namespace orn7
