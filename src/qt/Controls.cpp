/*
 * Builds the bevelled panels of the main window and draws the entries of the port list. A step
 * panel keeps its state colour in its own palette, where it is both set and read back. For the
 * list, sizeHint and paint both add the same gap and description to what the base class does for
 * the name, so the two must change together or descriptions get cut off.
 */
#include "qt/Controls.h"

#include "desktop/MainWindowView.h"
#include "qt/Look.h"

#include <QApplication>
#include <QPainter>

namespace orn7 {

using layout::BevelWidth;
using layout::DescriptionGap;

TPanel::TPanel(QWidget* parent) : QLabel(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(BevelWidth);
    setAlignment(Qt::AlignCenter);
    QFont bold = FormFont();
    bold.setBold(true);
    setFont(bold);
    // A child label otherwise lets its parent show through, and SetColor would have no visible
    // effect.
    setAutoFillBackground(true);
    SetColor(ButtonFace());
}

void TPanel::SetColor(const QColor& color)
{
    QPalette colors = palette();
    colors.setColor(QPalette::Window, color);
    setPalette(colors);
}

QColor TPanel::Color() const
{
    return palette().color(QPalette::Window);
}

QFrame* RaisedPanel(QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(BevelWidth);
    return panel;
}

void PortItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const QString description = index.data(DescriptionRole).toString();
    if (description.isEmpty())
        return;
    // The option passed in has no text yet; initStyleOption fills it in from the index, and the
    // name's width is measured from that.
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QStyle* style = item.widget ? item.widget->style() : QApplication::style();
    QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
    // The description starts where the name ends: a name 40 pixels wide moves the left edge by 40
    // plus DescriptionGap.
    text.setLeft(text.left() + item.fontMetrics.horizontalAdvance(item.text) + DescriptionGap);
    painter->save();
    painter->setPen(item.palette.color(item.state.testFlag(QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                    : QPalette::PlaceholderText));
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, description);
    painter->restore();
}

QSize PortItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString description = index.data(DescriptionRole).toString();
    if (!description.isEmpty())
        size.rwidth() += DescriptionGap + option.fontMetrics.horizontalAdvance(description);
    return size;
}

}  // namespace orn7
