#include "qt/UAbout.h"

#include "qt/Look.h"
#include "wizard/Texts.h"

#include <QDate>
#include <QEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace orn7 {
namespace {

constexpr int ItemHeight = 13;

// The day count of 1899-12-30, the zero of the date-time that UnixToDateTime gives.
const QDate DateTimeZero(1899, 12, 30);

}  // namespace

QString BuildDateText(const std::string& buildTime)
{
    const double days = std::floor(UnixToDateTime(texts::BuildTimeSeconds(buildTime)));
    const QDate date = DateTimeZero.addDays(static_cast<qint64>(days));
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

TFAbout::TFAbout(const TFirmWare& firmware)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowCloseButtonHint),
      ListBox1(new QListWidget(this)),
      FirmWare(firmware)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Window managers such as openbox keep the minimise box on a utility window whatever
    // its hints say, and take it away only from a toolbar; the frame keeps its caption bar
    // and close box. Other platforms ignore the attribute. The native window must exist
    // before the type is set, or X11 never sees it.
    create();
    setAttribute(Qt::WA_X11NetWmWindowTypeToolBar);
    setAttribute(Qt::WA_QuitOnClose, false);
    // The caption is empty. Qt puts the application's name on a window whose title is empty,
    // so the title is one blank: nothing to read, and the name stays off.
    setWindowTitle(QStringLiteral(" "));
    setFont(FormFont());
    setFixedSize(563, 186);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    QFont bold = FormFont();
    bold.setBold(true);
    ListBox1->setFont(bold);
    QPalette palette = ListBox1->palette();
    palette.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));
    ListBox1->setPalette(palette);
    ListBox1->setAutoFillBackground(true);
    ListBox1->viewport()->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ListBox1);
}

void TFAbout::showEvent(QShowEvent* event)
{
    FormShow();
    QWidget::showEvent(event);
}

void TFAbout::FormShow()
{
    ListBox1->clear();
    THeaderInfo header;
    FirmWare.GetHeaderInfo(header);
    const auto lines = texts::AboutLines(header, [](const std::string& buildTime) {
        return BuildDateText(buildTime).toStdString();
    });
    for (const std::string& line : lines) {
        auto* item = new QListWidgetItem(QString::fromStdString(line), ListBox1);
        item->setSizeHint(QSize(0, ItemHeight));
    }
}

bool TFAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ListBox1->viewport() && event->type() == QEvent::MouseButtonPress) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace orn7
