// The controls of our own that the main window is built from: the step panel, the raised
// panel that holds others, and how the port selector's list draws an entry.
#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QStyledItemDelegate>

namespace orn7 {

// A step panel: a raised panel with a bold, centred caption whose background shows the
// step's state.
class TPanel final : public QLabel {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent);
    void SetColor(const QColor& color);
    QColor Color() const;
};

// A raised panel that holds other controls.
QFrame* RaisedPanel(QWidget* parent);

// The port selector's list shows each port's description (an entry's data in this role)
// beside its name, in the list's muted text colour; the selector's own field shows the
// name alone.
inline constexpr int DescriptionRole = Qt::UserRole + 1;
class PortItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace orn7
