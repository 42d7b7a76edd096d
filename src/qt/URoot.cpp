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
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace orn7 {
namespace {

constexpr int Panel1Height = 209;
constexpr int StepPanelHeight = 33;
constexpr int PanelDolnyHeight = 32;
constexpr int BevelWidth = 1;
constexpr int BarHeight = 8;
constexpr QSize ButtonSize{75, 25};
constexpr QSize ComboSize{70, 21};
constexpr int ComboMargin = 6;

constexpr const char* ProgramName = "orn7-programmer";

// The room between a port's name and its description in the drop-down list, and between the
// selector and the panel's caption.
constexpr int DescriptionGap = 12;
constexpr int DescriptionRole = Qt::UserRole + 1;

// The drop-down list shows each port's description beside its name, in the list's muted
// text colour; the selector's own field shows the name alone.
class PortItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const QString description = index.data(DescriptionRole).toString();
        if (description.isEmpty())
            return;
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QStyle* style = item.widget ? item.widget->style() : QApplication::style();
        QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
        text.setLeft(text.left() + item.fontMetrics.horizontalAdvance(item.text) + DescriptionGap);
        painter->save();
        painter->setPen(item.palette.color(item.state.testFlag(QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                        : QPalette::PlaceholderText));
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, description);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString description = index.data(DescriptionRole).toString();
        if (!description.isEmpty())
            size.rwidth() += DescriptionGap + option.fontMetrics.horizontalAdvance(description);
        return size;
    }
};

// "\r" breaks a message into lines.
QString MessageText(const std::string& text)
{
    return QString::fromStdString(text).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

QFrame* RaisedPanel(QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(BevelWidth);
    return panel;
}

}  // namespace

std::string MissingDisplay(const std::vector<std::string>& arguments,
                           const std::function<std::string(const char* name)>& env)
{
    std::string platform = env("QT_QPA_PLATFORM");
    std::string display = env("DISPLAY");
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
    std::stringstream list(platform);
    std::string name;
    while (!canStart && std::getline(list, name, ';')) {
        name = name.substr(0, name.find(':'));  // "xcb:option=value"
        canStart = name == "xcb" ? x11 : name.starts_with("wayland") ? wayland : !name.empty();
    }
    if (canStart)
        return {};
    return i18n::Format(i18n::Tr("%s: no display to show the window on; to program a device without a window, use: "
                                 "orn7 flash --port PORT"),
                        ProgramName);
}

std::string ShortPortName(const std::string& name)
{
    constexpr std::string_view Dev = "/dev/";
    if (name.starts_with(Dev) && name.size() > Dev.size() && name.find('/', Dev.size()) == std::string::npos)
        return name.substr(Dev.size());
    return name;
}

// TPanel

TPanel::TPanel(QWidget* parent) : QLabel(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(BevelWidth);
    setAlignment(Qt::AlignCenter);
    QFont bold = FormFont();
    bold.setBold(true);
    setFont(bold);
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

// TForm1

TForm1::TForm1(FormOptions options)
{
    CreateControls();
    FormCreate(options);
}

TForm1::~TForm1()
{
    FormClose();
    // The run goes before the controls it draws on.
    WizardImpl.reset();
    Sim.reset();
}

void TForm1::CreateControls()
{
    setFont(FormFont());
    QPalette colors = palette();
    colors.setColor(QPalette::Window, ButtonFace());
    setPalette(colors);
    resize(434, 468);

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
    if (const auto failed = DecodeJpeg(BoardJpeg(), picture))
        qWarning("The board picture cannot be shown: %s", failed->c_str());
    Image1->SetPicture(std::move(picture));

    ArrangeControls();
}

// Positions follow the window's size: the panels and the picture stretch, the selector and
// the right-hand buttons keep their distance from the right edge.
void TForm1::ArrangeControls()
{
    const int width = this->width();
    const int height = this->height();
    Panel1->setGeometry(0, 0, width, Panel1Height);
    int top = BevelWidth;
    for (TPanel* panel : {PanelDipSwitch, PanelRS232, PanelFndORN, PanelClrMemory, PanelProg, PanelKoniecProg}) {
        panel->setGeometry(BevelWidth, top, width - 2 * BevelWidth, StepPanelHeight);
        top += StepPanelHeight;
    }
    ArrangeSelector();
    Bar->setGeometry(BevelWidth, PanelProg->height() - BevelWidth - BarHeight, PanelProg->width() - 2 * BevelWidth,
                     BarHeight);

    PanelDolny->setGeometry(0, height - PanelDolnyHeight, width, PanelDolnyHeight);
    ButDalej->setGeometry(QRect(QPoint(2, 4), ButtonSize));
    ButStop->setGeometry(QRect(QPoint(82, 4), ButtonSize));
    Button1->setGeometry(QRect(QPoint(width - 149 - ButtonSize.width(), 4), ButtonSize));
    ButInfo->setGeometry(QRect(QPoint(width - 4 - ButtonSize.width(), 4), ButtonSize));

    Image1->setGeometry(0, Panel1Height, width, std::max(0, height - Panel1Height - PanelDolnyHeight));
}

void TForm1::ArrangeSelector()
{
    QStyleOptionComboBox option;
    option.initFrom(ComboBox1);
    option.editable = true;
    const QFontMetrics metrics(ComboBox1->font());
    // The line edit keeps a few pixels of its own beside the text.
    constexpr int EditMargins = 6;
    const QSize text(metrics.horizontalAdvance(ComboBox1->currentText()) + EditMargins, metrics.height());
    const int needed = ComboBox1->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, ComboBox1).width();
    const int panel = PanelRS232->width();
    const int caption = QFontMetrics(PanelRS232->font()).horizontalAdvance(PanelRS232->text());
    // Beside the caption centred on the whole panel; when that is too little, the caption is
    // centred on what the selector leaves and the selector takes the rest.
    const int besideCentred = std::max(ComboSize.width(), (panel - caption) / 2 - DescriptionGap - ComboMargin);
    const int besideMoved = panel - caption - 2 * DescriptionGap - ComboMargin;
    const int width = std::max(ComboSize.width(), std::min(needed, besideMoved));
    if (width > besideCentred) {
        PanelRS232->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        PanelRS232->setIndent(std::max(0, (panel - ComboMargin - width - DescriptionGap - caption) / 2));
    } else {
        PanelRS232->setAlignment(Qt::AlignCenter);
        PanelRS232->setIndent(-1);
    }
    ComboBox1->setGeometry(panel - ComboMargin - width, ComboMargin, width, ComboSize.height());
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    ArrangeControls();
    QWidget::resizeEvent(event);
}

void TForm1::SetCaptions()
{
    setWindowTitle(QString::fromUtf8(texts::CaptionBase));
    PanelDipSwitch->setText(QString::fromUtf8(texts::PanelDipSwitch));
    PanelRS232->setText(QString::fromUtf8(texts::PanelRS232));
    PanelFndORN->setText(QString::fromUtf8(texts::PanelFndORN));
    PanelClrMemory->setText(QString::fromUtf8(texts::PanelClrMemory));
    PanelProg->setText(QString::fromUtf8(texts::PanelProg));
    PanelKoniecProg->setText(QString::fromUtf8(texts::PanelKoniecProg));
    ButDalej->setText(QString::fromUtf8(texts::Next));
    ButInfo->setText(QString::fromUtf8(texts::Info));
    Button1->setText(QString::fromUtf8(texts::Log));
    ButStop->setText(QString::fromUtf8(texts::Abort));
}

void TForm1::FormCreate(const FormOptions& options)
{
    SetCaptions();
    ComboBox1->setEditText(QStringLiteral("---"));

    const CommandLine command = ReadCommandLine(options.Arguments);
    if (!command.Error.empty()) {
        Tell(command.Error);
        EndRequested = true;
        return;
    }
    if (!LoadContainer(command)) {
        EndRequested = true;
        return;
    }

    WizardImpl = std::make_unique<TWizard>(*FirmWareImpl, UiThreadImpl, options.Timing);
    WizardImpl->SetView(this);
    WizardImpl->DataMod().SetLog([this](const std::string& line) {
        if (TForm2* log = LogWindow.load())
            log->AddLog(line);
    });
    setWindowTitle(QString::fromUtf8(texts::CaptionPrefix) + QString::fromStdString(WizardImpl->FileVersionText()));

    IdleHook = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                       [this] { WizardImpl->UpdateProgress(); });
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(ButDalej, &QPushButton::clicked, this, [this] { WizardImpl->ButDalejClick(); });
    connect(ButStop, &QPushButton::clicked, this, [this] { WizardImpl->ButStopClick(); });
    connect(ButInfo, &QPushButton::clicked, this, &TForm1::ButInfoClick);
    connect(Button1, &QPushButton::clicked, this, [this] {
        if (TForm2* log = LogWindow.load())
            log->Button1Click();
    });
    connect(ComboBox1, &QComboBox::activated, this, [this](int index) {
        WizardImpl->ComboBox1Change(ComboBox1->itemText(index).toStdString());
    });
    connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this, &TForm1::ComboBox1Change);
    connect(ComboBox1, &QComboBox::editTextChanged, this, &TForm1::ArrangeSelector);
    // The selector's field takes Enter for itself; the user means Dalej as anywhere else.
    connect(ComboBox1->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (ButDalej->isEnabled())
            ButDalej->animateClick();
    });
    Timer1->setInterval(static_cast<int>(options.TimerInterval.count()));
    Timer1->start();

    if (command.Simulate && !StartSimulator(command))
        Sim.reset();
    WizardImpl->StartWorker();
    WizardImpl->FillPortList();
}

bool TForm1::LoadContainer(const CommandLine& command)
{
    StartUpContainer container = LoadStartUpContainer(command, ProgramName);
    for (const std::string& line : container.ErrorLines)
        std::fprintf(stderr, "%s\n", line.c_str());
    if (!container.Message.empty())
        Tell(container.Message);
    FirmWareImpl = std::move(container.FirmWare);
    HeaderInfo = container.Header;
    EndRequested = EndRequested || container.EndProgram;
    return container.Loaded;
}

bool TForm1::StartSimulator(const CommandLine& command)
{
    const int containerVersion = VersionNumber(HeaderInfo.Version);
    sim::SimOptions simOptions;
    simOptions.Version = command.SimulateVersion.value_or(containerVersion);
    simOptions.VersionAfter = containerVersion;
    Sim = std::make_unique<sim::Simulator>(simOptions);
    if (const auto failed = Sim->Start()) {
        Tell(SimulatorFailedText(*failed));
        return false;
    }
    WizardImpl->AddSimulatedPort(Sim->PortPath());
    return true;
}

void TForm1::AttachLog(TForm2& log)
{
    LogWindow.store(&log);
}

void TForm1::FormClose()
{
    if (Closed)
        return;
    Closed = true;
    Timer1->stop();
    disconnect(IdleHook);
    if (WizardImpl) {
        WizardImpl->StopWorker();
        WizardImpl->DataMod().Comm.Close();
    }
    UiThreadImpl.Shutdown();
    LogWindow.store(nullptr);
    delete FAbout;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Closing in the middle of a run would leave the device half-programmed: the same
    // question as Przerwij decides.
    if (!Closed && WizardImpl && !WizardImpl->CloseQuery()) {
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
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (ButDalej->isEnabled())
            ButDalej->animateClick();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::Timer1Timer()
{
    // Stopped while the tick runs, so that a tick's message box cannot be entered again by
    // the next tick.
    Timer1->stop();
    try {
        WizardImpl->Timer1Timer();
    } catch (...) {
        // A tick never takes the program down; the next one tries again.
    }
    if (!Closed)
        Timer1->start();
}

void TForm1::ComboBox1Change()
{
    // "/dev/ttyS0" typed names the item "ttyS0".
    const QString typed = QString::fromStdString(ShortPortName(ComboBox1->currentText().toStdString()));
    const int index = ComboBox1->findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive);
    WizardImpl->ComboBox1Change(index >= 0 ? std::optional(ComboBox1->itemText(index).toStdString()) : std::nullopt);
}

void TForm1::ButInfoClick()
{
    if (FAbout)
        return;
    FAbout = new TFAbout(*FirmWareImpl);
    FAbout->show();
}

TPanel* TForm1::Panel(StepPanel panel) const
{
    switch (panel) {
    case StepPanel::DipSwitch: return PanelDipSwitch;
    case StepPanel::RS232: return PanelRS232;
    case StepPanel::FndORN: return PanelFndORN;
    case StepPanel::ClrMemory: return PanelClrMemory;
    case StepPanel::Prog: return PanelProg;
    case StepPanel::KoniecProg: return PanelKoniecProg;
    }
    return PanelDipSwitch;
}

// WizardView

void TForm1::SetPanelColor(StepPanel panel, PanelColor color)
{
    switch (color) {
    case PanelColor::ButtonFace: Panel(panel)->SetColor(ButtonFace()); break;
    case PanelColor::Lime: Panel(panel)->SetColor(Lime); break;
    case PanelColor::Red: Panel(panel)->SetColor(Red); break;
    }
}

void TForm1::SetPanelCaption(StepPanel panel, const std::string& caption)
{
    Panel(panel)->setText(QString::fromStdString(caption));
}

void TForm1::SetNextEnabled(bool enabled)
{
    ButDalej->setEnabled(enabled);
    ButDalej->setDefault(enabled);
}

void TForm1::SetAbortEnabled(bool enabled)
{
    ButStop->setEnabled(enabled);
}

void TForm1::SetPortSelectorEnabled(bool enabled)
{
    ComboBox1->setEnabled(enabled);
}

std::string TForm1::PortSelectorText() const
{
    return ComboBox1->currentText().toStdString();
}

void TForm1::SetPortSelectorText(const std::string& text)
{
    ComboBox1->setEditText(QString::fromStdString(ShortPortName(text)));
    // A name wider than the selector shows its beginning.
    ComboBox1->lineEdit()->setCursorPosition(0);
}

void TForm1::SetPortItems(const std::vector<SerialPortInfo>& ports)
{
    const QString text = ComboBox1->currentText();
    ComboBox1->clear();
    for (const SerialPortInfo& port : ports) {
        ComboBox1->addItem(QString::fromStdString(ShortPortName(port.Name)));
        const int row = ComboBox1->count() - 1;
        ComboBox1->setItemData(row, QString::fromStdString(port.Description), DescriptionRole);
        ComboBox1->setItemData(row, QString::fromStdString(port.Name + (port.Description.empty() ? "" : ": " + port.Description)),
                               Qt::ToolTipRole);
    }
    ComboBox1->model()->sort(0);
    ComboBox1->setEditText(text);

    // The drop-down list is as wide as its widest entry, name and description.
    QAbstractItemView* list = ComboBox1->view();
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.font = list->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    int widest = 0;
    for (int row = 0; row < ComboBox1->count(); ++row)
        widest = std::max(widest, ComboBox1->itemDelegate()->sizeHint(option, ComboBox1->model()->index(row, 0)).width());
    list->setMinimumWidth(widest + 2 * list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth)
                          + list->verticalScrollBar()->sizeHint().width());
}

void TForm1::SetProgressVisible(bool visible)
{
    Bar->setVisible(visible);
}

// A bar whose range is empty is Qt's busy animation: with no records it shows 0 of 1 until
// the records (none) are through, then 1 of 1.
void TForm1::SetProgressRange(int maximum)
{
    ProgressMaximum = maximum;
    Bar->setMaximum(std::max(maximum, 1));
}

void TForm1::SetProgressPosition(int position)
{
    Bar->setValue(ProgressMaximum == 0 ? 1 : position);
}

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

// TProgram

namespace {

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
    if (MainWindow->Wizard()) {
        LogWindow = std::make_unique<TForm2>(MainWindow->Ui());
        MainWindow->AttachLog(*LogWindow);
    }
}

TProgram::~TProgram()
{
    // Nothing may log into the log window or draw on the main window once they go.
    MainWindow->FormClose();
    LogWindow.reset();
    MainWindow.reset();
}

int TProgram::Run()
{
    if (MainWindow->Terminated())
        return 1;
    MainWindow->show();
    return QApplication::exec();
}

}  // namespace orn7
