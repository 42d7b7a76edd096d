// The main window's picture control: shows its image scaled to fit, proportions kept,
// centred in whatever room the window gives it.
#pragma once

#include <QImage>
#include <QWidget>

namespace orn7 {

class TImage final : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    void SetPicture(QImage picture);
    const QImage& Picture() const { return Image; }
    // Where the picture is drawn in the control at its present size; empty without one.
    QRect PictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage Image;
};

}  // namespace orn7
