/*
 * Puts the Qt main window around a presenter: the controls' signals and window events are passed
 * to Presenter, which answers through the view methods that change the controls. Before a window
 * is made, MissingDisplay can tell whether Qt has a display to start on. TProgram owns the
 * translator, the main window and the log window, and takes the windows down in a fixed order.
 * Closing goes through FormClose, which can be reached by several ways for the same window.
 */
#include "qt/URoot.h"

#include "qt/JpegImage.h"
#include "qt/Look.h"
#include "qt/UAbout.h"
#include "qt/ULog.h"
#include "wizard/Texts.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyleOptionComboBox>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace orn7 {
namespace {

constexpr const char* ProgramName = "orn7-programmer";

// "\r" breaks a message into lines.
QString MessageText(const std::string& text)
{
    return QString::fromStdString(text).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

}  // namespace

// Returns an empty string when Qt can start, else the message to show. It looks only at the
// arguments and at what env returns, so it needs no QApplication.
std::string MissingDisplay(const std::vector<std::string>& arguments,
                           const std::function<std::string(const char* name)>& env)
{
    std::string platform = env("QT_QPA_PLATFORM");
    std::string display = env("DISPLAY");
    // An argument overrides the environment, and the last of several wins. The bound leaves out an
    // option in last place, which has no value after it.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "-platform")
            platform = arguments[i + 1];
        else if (arguments[i] == "-display")
            display = arguments[i + 1];
    }
    const bool x11 = !display.empty();
    const bool wayland = !env("WAYLAND_DISPLAY").empty();
    // With no platform named, Qt takes Wayland or X11, whichever the session has.
    bool canStart = platform.empty() && (x11 || wayland);
    // The platform may be a list tried in turn. With "wayland;xcb" and only DISPLAY set, wayland
    // fails, xcb succeeds and the loop ends. An empty list yields no name at all, so canStart
    // stays false.
    std::stringstream list(platform);
    std::string name;
    while (!canStart && std::getline(list, name, ';')) {
        name = name.substr(0, name.find(':'));  // "xcb:option=value"
        // Platforms other than xcb and wayland, such as "offscreen", count as able to start
        // without a display; an empty name between two semicolons does not.
        canStart = name == "xcb" ? x11 : name.starts_with("wayland") ? wayland : !name.empty();
    }
    if (canStart)
        return {};
    return i18n::Format(i18n::Tr("%s: no display to show the window on; to program a device without a window, use: "
                                 "orn7 flash --port PORT"),
                        ProgramName);
}

// TForm1

TForm1::TForm1(FormOptions options)
{
    CreateControls();
    ConnectControls();
    // Comes last because the presenter works on the form through the view methods, which need the
    // controls to exist.
    Presenter.FormCreate(options);
}

TForm1::~TForm1()
{
    FormClose();
}

void TForm1::CreateControls()
{
    setFont(FormFont());
    QPalette colors = palette();
    colors.setColor(QPalette::Window, ButtonFace());
    setPalette(colors);
    resize(layout::ClientWidth, layout::ClientHeight);

    // Each control is given a parent, which deletes it; the pointers kept here own nothing. The
    // parent also sets the origin for Place, so the selector's box is relative to PanelRS232 and
    // the progress bar's to PanelProg.
    Panel1 = RaisedPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    PanelDipSwitch = new TPanel(Panel1);
    PanelRS232 = new TPanel(Panel1);
    ComboBox1 = new QComboBox(PanelRS232);
    PanelFndORN = new TPanel(Panel1);
    PanelClrMemory = new TPanel(Panel1);
    PanelProg = new TPanel(Panel1);
    Bar = new QProgressBar(PanelProg);
    PanelKoniecProg = new TPanel(Panel1);
    PanelDolny = RaisedPanel(this);
    ButDalej = new QPushButton(PanelDolny);
    ButStop = new QPushButton(PanelDolny);
    Button1 = new QPushButton(PanelDolny);
    ButInfo = new QPushButton(PanelDolny);
    Image1 = new TImage(this);
    Timer1 = new QTimer(this);

    PanelDipSwitch->setObjectName(QStringLiteral("PanelDipSwitch"));
    PanelRS232->setObjectName(QStringLiteral("PanelRS232"));
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    PanelFndORN->setObjectName(QStringLiteral("PanelFndORN"));
    PanelClrMemory->setObjectName(QStringLiteral("PanelClrMemory"));
    PanelProg->setObjectName(QStringLiteral("PanelProg"));
    Bar->setObjectName(QStringLiteral("Bar"));
    PanelKoniecProg->setObjectName(QStringLiteral("PanelKoniecProg"));
    PanelDolny->setObjectName(QStringLiteral("PanelDolny"));
    ButDalej->setObjectName(QStringLiteral("ButDalej"));
    ButStop->setObjectName(QStringLiteral("ButStop"));
    Button1->setObjectName(QStringLiteral("Button1"));
    ButInfo->setObjectName(QStringLiteral("ButInfo"));
    Image1->setObjectName(QStringLiteral("Image1"));

    // Only an editable combo box has a line edit. This must come before setCompleter below and
    // before ConnectControls, which connects to lineEdit().
    ComboBox1->setEditable(true);
    // The list holds the machine's ports only; Enter does not add what was typed.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setItemDelegate(new PortItemDelegate(ComboBox1));
    // A typed device path is taken as it stands, not completed into another port's name.
    ComboBox1->setCompleter(nullptr);
    ComboBox1->setEnabled(false);

    Bar->setTextVisible(false);
    Bar->setMinimum(0);
    Bar->setVisible(false);

    // Enter presses the focused button, and Dalej when no button has the focus (see
    // keyPressEvent: outside a dialog, Qt leaves the default button to the window).
    for (QPushButton* button : {ButDalej, ButStop, Button1, ButInfo})
        button->setAutoDefault(true);
    ButDalej->setDefault(true);
    setTabOrder(ButDalej, ButInfo);
    setTabOrder(ButInfo, Button1);
    setTabOrder(Button1, ButStop);

    QImage picture;
    // A picture that fails to decode is only reported: the image is then null, and TImage draws
    // nothing for it.
    if (const auto failed = DecodeJpeg(BoardJpeg(), picture))
        qWarning("The board picture cannot be shown: %s", failed->c_str());
    Image1->SetPicture(std::move(picture));

    Presenter.Arrange(width(), height());
}

void TForm1::ConnectControls()
{
    // aboutToBlock comes each time the event loop runs out of work, so progress is brought up to
    // date when the window is idle. The connection is kept so that FormClose can end it.
    IdleHook = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                       [this] { Presenter.UpdateProgress(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Presenter.Timer1Timer(); });
    connect(ButDalej, &QPushButton::clicked, this, [this] { Presenter.ButDalejClick(); });
    connect(ButStop, &QPushButton::clicked, this, [this] { Presenter.ButStopClick(); });
    connect(ButInfo, &QPushButton::clicked, this, &TForm1::ButInfoClick);
    connect(Button1, &QPushButton::clicked, this, [this] { Presenter.Button1Click(); });
    // activated and textEdited come from the user only, so text set by the program does not return
    // to the presenter as a change. The first covers a choice from the list, the second typing.
    connect(ComboBox1, &QComboBox::activated, this,
            [this](int index) { Presenter.ComboBox1Change(ComboBox1->itemText(index).toStdString()); });
    connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { Presenter.ComboBox1Change(text.toStdString()); });
    // The selector's field takes Enter for itself; the user means Dalej as anywhere else.
    connect(ComboBox1->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        // A disabled Dalej must not react to Enter, and animateClick shows the press before
        // clicked is sent.
        if (ButDalej->isEnabled())
            ButDalej->animateClick();
    });
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    Presenter.Arrange(width(), height());
    QWidget::resizeEvent(event);
}

void TForm1::AttachLog(TForm2& log)
{
    Presenter.AttachLog(log);
}

// closeEvent, the destructor and ~TProgram all call this, so one window can pass through it more
// than once and every step must bear repeating. The presenter is closed first, while the controls
// still exist.
void TForm1::FormClose()
{
    Presenter.FormClose();
    disconnect(IdleHook);
    delete FAbout;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A refused close leaves everything as it was: FormClose runs only after the presenter has
    // agreed.
    if (!Presenter.CloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    // Reached when the focused control does not take Enter itself.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the numeric keypad carries KeypadModifier, which is masked out. With Shift, Ctrl or
    // Alt held, the key goes on to the base class.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (ButDalej->isEnabled())
            ButDalej->animateClick();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::ButInfoClick()
{
    // One About window at a time. It holds a reference to the form's firmware, which is why
    // FormClose deletes it before the form goes.
    if (FAbout)
        return;
    FAbout = new TFAbout(FirmWare());
    FAbout->show();
}

QWidget* TForm1::Widget(Control control) const
{
    switch (control) {
    case Control::Panel1: return Panel1;
    case Control::PanelDipSwitch: return PanelDipSwitch;
    case Control::PanelRS232: return PanelRS232;
    case Control::ComboBox1: return ComboBox1;
    case Control::PanelFndORN: return PanelFndORN;
    case Control::PanelClrMemory: return PanelClrMemory;
    case Control::PanelProg: return PanelProg;
    case Control::Bar: return Bar;
    case Control::PanelKoniecProg: return PanelKoniecProg;
    case Control::PanelDolny: return PanelDolny;
    case Control::ButDalej: return ButDalej;
    case Control::ButStop: return ButStop;
    case Control::Button1: return Button1;
    case Control::ButInfo: return ButInfo;
    case Control::Image1: return Image1;
    }
    // Reached only by a value outside the enum; callers use the result without a null check.
    return Panel1;
}

TPanel* TForm1::Panel(StepPanel panel) const
{
    // The cast is unchecked: ControlOf must give a control created as a TPanel. Panel1 and
    // PanelDolny are plain frames and would not do.
    return static_cast<TPanel*>(Widget(ControlOf(panel)));
}

// MainWindowView

void TForm1::SetCaption(const std::string& caption)
{
    setWindowTitle(QString::fromStdString(caption));
}

// Step panels are labels, so the first branch sets their captions. A control that is neither label
// nor push button, such as the selector or the progress bar, is left unchanged without notice.
void TForm1::SetText(Control control, const std::string& text)
{
    QWidget* widget = Widget(control);
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(QString::fromStdString(text));
    else if (auto* button = qobject_cast<QPushButton*>(widget))
        button->setText(QString::fromStdString(text));
}

void TForm1::SetEnabled(Control control, bool enabled)
{
    Widget(control)->setEnabled(enabled);
}

void TForm1::Place(Control control, const Rect& box)
{
    Widget(control)->setGeometry(box.Left, box.Top, box.Width, box.Height);
}

void TForm1::SetNextDefault(bool isDefault)
{
    ButDalej->setDefault(isDefault);
}

void TForm1::SetPanelColor(StepPanel panel, PanelColor color)
{
    switch (color) {
    case PanelColor::ButtonFace: Panel(panel)->SetColor(ButtonFace()); break;
    case PanelColor::Lime: Panel(panel)->SetColor(Lime); break;
    case PanelColor::Red: Panel(panel)->SetColor(Red); break;
    }
}

void TForm1::SetPortCaptionIndent(std::optional<int> indent)
{
    // With an indent the caption stands at the left, that many pixels in; without one it is
    // centred again, and -1 gives the indent back to Qt's own choice.
    PanelRS232->setAlignment(indent ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    PanelRS232->setIndent(indent.value_or(-1));
}

int TForm1::CaptionWidth(const std::string& caption) const
{
    return QFontMetrics(PanelRS232->font()).horizontalAdvance(QString::fromStdString(caption));
}

// Asks the style how wide the whole selector must be, arrow and frame included, for the text to
// fit. A text of 80 pixels asks for contents of 86, and the style adds its own parts to that.
int TForm1::SelectorWidthFor(const std::string& text) const
{
    QStyleOptionComboBox option;
    option.initFrom(ComboBox1);
    option.editable = true;
    const QFontMetrics metrics(ComboBox1->font());
    // The line edit keeps a few pixels of its own beside the text.
    constexpr int EditMargins = 6;
    const QSize size(metrics.horizontalAdvance(QString::fromStdString(text)) + EditMargins, metrics.height());
    return ComboBox1->style()->sizeFromContents(QStyle::CT_ComboBox, &option, size, ComboBox1).width();
}

std::string TForm1::PortSelectorText() const
{
    return ComboBox1->currentText().toStdString();
}

void TForm1::SetPortSelectorText(const std::string& text)
{
    ComboBox1->setEditText(QString::fromStdString(text));
    // A name wider than the selector shows its beginning.
    ComboBox1->lineEdit()->setCursorPosition(0);
}

// Clearing and refilling also changes the text in the selector's field, so a caller who wants a
// certain text there has to set it afterwards.
void TForm1::SetPortItems(const std::vector<PortItem>& items)
{
    ComboBox1->clear();
    for (const PortItem& item : items) {
        ComboBox1->addItem(QString::fromStdString(item.Name));
        const int row = ComboBox1->count() - 1;
        ComboBox1->setItemData(row, QString::fromStdString(item.Description), DescriptionRole);
        ComboBox1->setItemData(row, QString::fromStdString(item.Tip), Qt::ToolTipRole);
    }

    // The drop-down list is as wide as its widest entry, name and description.
    QAbstractItemView* list = ComboBox1->view();
    // An option made by hand, because the list paints nothing yet. The delegate measures the
    // description with option.fontMetrics, so these must match the list's font.
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.font = list->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    int widest = 0;
    for (int row = 0; row < ComboBox1->count(); ++row)
        widest = std::max(widest, ComboBox1->itemDelegate()->sizeHint(option, ComboBox1->model()->index(row, 0)).width());
    // The frame counts on both sides, and room for the scroll bar is kept even when the list is
    // too short to need one.
    list->setMinimumWidth(widest + 2 * list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth)
                          + list->verticalScrollBar()->sizeHint().width());
}

void TForm1::SetProgressVisible(bool visible)
{
    Bar->setVisible(visible);
}

// The range goes before the position, since a QProgressBar ignores a value outside its range. The
// minimum is 0 throughout; a maximum of 0 as well would show a busy bar.
void TForm1::SetProgressRange(int maximum)
{
    Bar->setMaximum(maximum);
}

void TForm1::SetProgressPosition(int position)
{
    Bar->setValue(position);
}

// Blocks the caller but not the program: exec runs an event loop of its own, so timer ticks and
// calls from other threads still arrive while the question stands. No is the default, so an Enter
// pressed in haste does not agree.
bool TForm1::Ask(const std::string& text)
{
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(texts::QuestionTitle), MessageText(text),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TForm1::Tell(const std::string& text)
{
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), MessageText(text), QMessageBox::Ok, this);
    box.exec();
}

// The timer repeats until StopTimer; starting it while it runs begins the interval anew.
void TForm1::StartTimer(std::chrono::milliseconds interval)
{
    Timer1->start(interval);
}

void TForm1::StopTimer()
{
    Timer1->stop();
}

void TForm1::ReportError(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

Failure<> TForm1::StartVirtualDevice(const sim::SimOptions& options, std::string& port)
{
    // On a pseudo-terminal: the port opens as any other.
    auto device = std::make_unique<sim::Simulator>(options);
    // The new device replaces the old one only once it has started. On a failure Sim and port keep
    // their values, and the unstarted device is destroyed on return.
    if (auto failed = device->Start())
        return failed;
    Sim = std::move(device);
    port = Sim->PortPath();
    return std::nullopt;
}

// TProgram

namespace {

// The application does not take ownership of an installed translator, so the caller must keep the
// result for as long as the texts are needed. Without the file the translator is returned empty
// and not installed.
std::unique_ptr<QTranslator> InstallQtTranslations()
{
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::Polish, QLocale::Poland), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        std::fprintf(stderr, "%s: Qt's Polish texts (qtbase_pl.qm) are not in %s; standard buttons stay in English\n",
                     ProgramName, folder.toLocal8Bit().constData());
        return translator;
    }
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

}  // namespace

TProgram::TProgram(FormOptions options)
    : QtTexts(InstallQtTranslations()), MainWindow(std::make_unique<TForm1>(std::move(options)))
{
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(QImage::fromData(ProgramIconPng().data(),
                                                                          static_cast<int>(ProgramIconPng().size()),
                                                                          "PNG"))));
    // The log window needs the UI thread object of the main window, so it is made second, and only
    // when the form has a wizard.
    if (MainWindow->Wizard()) {
        LogWindow = std::make_unique<TForm2>(MainWindow->Ui());
        MainWindow->AttachLog(*LogWindow);
    }
}

TProgram::~TProgram()
{
    // Nothing may log into the log window or draw on the main window once they go.
    MainWindow->FormClose();
    // The log window holds a reference to the main window's UI thread object, so it must go first.
    LogWindow.reset();
    MainWindow.reset();
}

int TProgram::Run()
{
    // A form that has already given up is never shown; the program then ends with exit code 1
    // without entering the event loop.
    if (MainWindow->Terminated())
        return 1;
    MainWindow->show();
    return QApplication::exec();
}

}  // namespace orn7
