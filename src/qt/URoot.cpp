#include "qt/URoot.h"

#include "qt/JpegImage.h"
#include "qt/Look.h"
#include "qt/UAbout.h"
#include "qt/ULog.h"
#include "wizard/Texts.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>
#include <filesystem>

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

constexpr const char* SimulateOption = "--simulate";
constexpr const char* BadSimulateVersion =
    "Nieprawidłowy argument %1: wersja symulowanego urządzenia to trzy cyfry, np. --simulate=105";
constexpr const char* SimulatorFailed = "Nie udało się uruchomić symulowanego urządzenia ORN-7: %1";

// "\r" breaks a message into lines.
QString MessageText(const std::string& text)
{
    return QString::fromStdString(text).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

// Upper-cases a to z only, whatever the locale.
std::string Prefix(const std::string& argument)
{
    std::string prefix = argument.substr(0, 2);
    for (char& c : prefix)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return prefix;
}

bool FileExists(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

QFrame* RaisedPanel(QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(BevelWidth);
    return panel;
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine command;
    const std::string simulateWithVersion = std::string(SimulateOption) + "=";
    for (const std::string& argument : arguments) {
        if (argument == SimulateOption) {
            command.Simulate = true;
        } else if (argument.starts_with(simulateWithVersion)) {
            const std::string version = argument.substr(simulateWithVersion.size());
            command.Simulate = true;
            if (version.size() == 3 && std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; }))
                command.SimulateVersion = std::stoi(version);
            else
                command.Error = QString::fromUtf8(BadSimulateVersion).arg(QString::fromStdString(argument)).toStdString();
        } else if (argument.size() >= 2 && Prefix(argument) == "P=") {
            // A P= whose file does not exist is passed over without a word.
            const std::string path = argument.substr(2);
            if (FileExists(path))
                command.FirmwarePath = path;
        }
        // C= with a positive number is accepted and, like every other argument, changes
        // nothing.
    }
    return command;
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
    ComboBox1->setInsertPolicy(QComboBox::InsertAlphabetically);
    // A typed device path is taken as it stands, not completed into another port's name.
    ComboBox1->setCompleter(nullptr);
    ComboBox1->setEnabled(false);

    Bar->setTextVisible(false);
    Bar->setMinimum(0);
    Bar->setVisible(false);

    for (QPushButton* button : {ButDalej, ButStop, Button1, ButInfo})
        button->setAutoDefault(false);
    setTabOrder(ButDalej, ButInfo);
    setTabOrder(ButInfo, Button1);
    setTabOrder(Button1, ButStop);

    std::string error;
    QImage picture = DecodeJpeg(BoardJpeg(), error);
    if (picture.isNull())
        qWarning("The board picture cannot be shown: %s", error.c_str());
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
    ComboBox1->setGeometry(QRect(QPoint(PanelRS232->width() - ComboMargin - ComboSize.width(), ComboMargin), ComboSize));
    Bar->setGeometry(BevelWidth, PanelProg->height() - BevelWidth - BarHeight, PanelProg->width() - 2 * BevelWidth,
                     BarHeight);

    PanelDolny->setGeometry(0, height - PanelDolnyHeight, width, PanelDolnyHeight);
    ButDalej->setGeometry(QRect(QPoint(2, 4), ButtonSize));
    ButStop->setGeometry(QRect(QPoint(82, 4), ButtonSize));
    Button1->setGeometry(QRect(QPoint(width - 149 - ButtonSize.width(), 4), ButtonSize));
    ButInfo->setGeometry(QRect(QPoint(width - 4 - ButtonSize.width(), 4), ButtonSize));

    Image1->setGeometry(0, Panel1Height, width, std::max(0, height - Panel1Height - PanelDolnyHeight));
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

    FirmWareImpl = std::make_unique<TFirmWare>([this](const std::string& message) { Tell(message); });
    const CommandLine command = ReadCommandLine(options.Arguments);
    if (!command.Error.empty()) {
        Tell(command.Error);
        EndRequested = true;
        return;
    }
    if (!FirmWareImpl->LoadFirmware(command.FirmwarePath)) {
        EndRequested = true;
        return;
    }
    FirmWareImpl->GetHeaderInfo(HeaderInfo);
    // The loader lets a field that merely reads as zero pass; the window wants "00".
    if (HeaderInfo.ZeroField != "00")
        EndRequested = true;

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
    Timer1->setInterval(static_cast<int>(options.TimerInterval.count()));
    Timer1->start();

    if (command.Simulate && !StartSimulator(command))
        Sim.reset();
    WizardImpl->StartWorker();
    WizardImpl->FillPortList();
}

bool TForm1::StartSimulator(const CommandLine& command)
{
    const int containerVersion = VersionNumber(HeaderInfo.Version);
    sim::SimOptions simOptions;
    simOptions.Version = command.SimulateVersion.value_or(containerVersion);
    simOptions.VersionAfter = containerVersion;
    Sim = std::make_unique<sim::Simulator>(simOptions);
    std::string error;
    if (!Sim->Start(&error)) {
        Tell(QString::fromUtf8(SimulatorFailed).arg(QString::fromStdString(error)).toStdString());
        return false;
    }
    const std::string port = Sim->PortPath();
    WizardImpl->SetPortLister([port] {
        std::vector<std::string> names = SerialPortNames();
        names.push_back(port);
        return names;
    });
    WizardImpl->SetSelectedPort(port);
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
    FormClose();
    event->accept();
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
    const int index = ComboBox1->findText(ComboBox1->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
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
    ComboBox1->setEditText(QString::fromStdString(text));
}

void TForm1::SetPortItems(const std::vector<std::string>& ports)
{
    const QString text = ComboBox1->currentText();
    QStringList items;
    for (const std::string& port : ports)
        items << QString::fromStdString(port);
    ComboBox1->clear();
    ComboBox1->addItems(items);
    ComboBox1->model()->sort(0);
    ComboBox1->setEditText(text);
}

void TForm1::SetProgressVisible(bool visible)
{
    Bar->setVisible(visible);
}

void TForm1::SetProgressRange(int maximum)
{
    Bar->setMaximum(maximum);
}

void TForm1::SetProgressPosition(int position)
{
    Bar->setValue(position);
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

TProgram::TProgram(FormOptions options) : MainWindow(std::make_unique<TForm1>(std::move(options)))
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
