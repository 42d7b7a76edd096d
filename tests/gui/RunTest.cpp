// Whole programming runs through the window against the virtual ORN-7: the buttons are
// clicked, the message boxes answered, the panels watched.
#include "GuiSupport.h"

#include "firmware/ContainerWriter.h"
#include "firmware/Image.h"
#include "link/Probe.h"
#include "qt/ULog.h"
#include "sim/Simulator.h"
#include "wizard/Texts.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace orn7::test {
namespace {

using namespace std::chrono_literals;

// Drives the wizard's window through complete and broken-off programming runs and compares what
// the user sees with what the simulated device received. The device comes in two ways: the program
// creates it itself for --simulate and the test reads it through form.Simulator(), or the test
// builds a Simulator with its own options and types its port. StartRun clicks from the switch step
// into the run. The run then advances on a worker thread, so its results are polled with
// WaitUntil, while effects of a click itself are checked at once. BoxAnswerer answers the message
// boxes and keeps them in Seen for the checks.
constexpr std::size_t RecordSize = 256;

// OnlyLime looks at nothing but this list, so a panel left out of it would go unchecked.
const std::vector<StepPanel> AllPanels{StepPanel::DipSwitch, StepPanel::RS232,     StepPanel::FndORN,
                                       StepPanel::ClrMemory, StepPanel::Prog, StepPanel::KoniecProg};

// Only panel is lime; the others show the button face.
::testing::AssertionResult OnlyLime(const TForm1& form, StepPanel lime)
{
    for (const auto panel : AllPanels) {
        // A red panel fails too, whichever step it belongs to: it is neither lime nor button face.
        const bool ok = panel == lime ? IsLime(form.Panel(panel)) : IsButtonFace(form.Panel(panel));
        if (!ok)
            return ::testing::AssertionFailure() << form.Panel(panel)->objectName().toStdString() << " is "
                                                 << form.Panel(panel)->Color().name().toStdString();
    }
    return ::testing::AssertionSuccess();
}

// The success caption comes just before the worker's last step, like the switch step below.
bool Succeeded(TForm1& form)
{
    return form.PanelKoniecProg->text() == QString::fromUtf8(texts::Success) && form.Wizard()->GetStep() == stDone;
}

// The reset lights the switch panel just before the worker moves to the switch step: wait
// for the step too, or a click could land in between and do nothing.
bool AtSwitchStep(TForm1& form)
{
    // A lime panel is not enough: ButStop is enabled from the port step on, so its being off,
    // together with the step itself, tells that the reset is complete.
    return IsLime(form.PanelDipSwitch) && form.ButDalej->isEnabled() && !form.ButStop->isEnabled()
           && form.Wizard()->GetStep() == stDipSwitch;
}

::testing::AssertionResult MemoryMatches(const sim::Simulator& sim, const TFirmWare& firmware)
{
    // The expected memory is built from the records the window loaded, so the comparison covers
    // the way from the parsed file to the device.
    const auto expected = RecordsToMemory(firmware.RecordList());
    const auto memory = sim.MemorySnapshot();
    // The form with both end iterators also compares the lengths: a shorter or longer image is a
    // mismatch and is not read past its end.
    if (std::equal(memory.begin(), memory.end(), expected.begin(), expected.end()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the device's memory differs from the container's image";
}

// From the switch step: Dalej, then the port typed in (when given), Dalej.
void StartRun(TForm1& form, const std::string& port = {})
{
    // A failed ASSERT leaves only this helper, not the calling test; the caller's own next wait or
    // check then runs on a wizard that never started.
    ASSERT_TRUE(WaitUntil([&] { return AtSwitchStep(form); }));
    Click(form.ButDalej);
    // The selector can be edited only in the port step, hence after the first click. Without a
    // port it keeps its choice, which suits --simulate, where the virtual device is already
    // selected.
    if (!port.empty())
        TypePort(form, port);
    // This click opens the port and starts the run. Nothing is waited for here, so callers can
    // catch the run at any point.
    Click(form.ButDalej);
}

// A whole run from the switch step and back to it with Dalej.
void RunToSuccessAndBack(TForm1& form)
{
    StartRun(form);
    ASSERT_TRUE(WaitUntil([&] { return Succeeded(form); }));
    // Dalej on the finished wizard starts it over; waiting for the switch step lets the next call
    // begin at once, as the log test does three times.
    Click(form.ButDalej);
    ASSERT_TRUE(WaitUntil([&] { return AtSwitchStep(form); }));
}

TEST(Run, ProgramsTheSimulatedDeviceFromTheSwitchStepToTheEnd)
{
    constexpr int Records = 40;
    Files files;
    const std::string path = files.Write("fw.bin", MakeContainer(Records * RecordSize));
    BoxAnswerer answerer;
    auto program = StartProgram({"P=" + path, "--simulate-fast"});
    TForm1& form = program->Form1();
    sim::Simulator* sim = form.Simulator();
    ASSERT_NE(sim, nullptr);

    ASSERT_TRUE(WaitUntil([&] { return AtSwitchStep(form); }));
    EXPECT_TRUE(OnlyLime(form, StepPanel::DipSwitch));
    EXPECT_FALSE(form.Bar->isVisible());
    ColorRecorder colors(form);
    std::vector<int> progress;
    QObject::connect(form.Bar, &QProgressBar::valueChanged, [&](int value) { progress.push_back(value); });

    Click(form.ButDalej);
    EXPECT_TRUE(OnlyLime(form, StepPanel::RS232));
    EXPECT_TRUE(form.ComboBox1->isEnabled());
    EXPECT_TRUE(form.ButStop->isEnabled());
    // --simulate has put the virtual device into the list and chosen it.
    EXPECT_EQ(form.ComboBox1->currentText().toStdString(), sim->PortPath());
    EXPECT_GE(form.ComboBox1->findText(QString::fromStdString(sim->PortPath())), 0);

    Click(form.ButDalej);
    EXPECT_TRUE(OnlyLime(form, StepPanel::FndORN));
    EXPECT_FALSE(form.ComboBox1->isEnabled());

    ASSERT_TRUE(WaitUntil([&] { return Succeeded(form); }));
    EXPECT_TRUE(OnlyLime(form, StepPanel::KoniecProg));
    EXPECT_EQ(colors.LimeOrder(), (std::vector<StepPanel>{StepPanel::RS232, StepPanel::FndORN, StepPanel::ClrMemory,
                                                          StepPanel::Prog, StepPanel::KoniecProg}));
    EXPECT_TRUE(form.ButDalej->isEnabled());
    EXPECT_FALSE(form.ButStop->isEnabled());
    // The bar followed the records and stays full after success.
    ASSERT_TRUE(WaitUntil([&] { return form.Bar->isVisible() && form.Bar->value() == Records; }));
    EXPECT_EQ(form.Bar->maximum(), Records);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.size(), 2u);
    EXPECT_TRUE(answerer.Seen.empty());

    ASSERT_TRUE(WaitUntil([&] { return sim->Stats().Finished; }));
    EXPECT_TRUE(MemoryMatches(*sim, form.FirmWare()));

    // Dalej starts the wizard over.
    Click(form.ButDalej);
    ASSERT_TRUE(WaitUntil([&] { return AtSwitchStep(form); }));
    EXPECT_TRUE(OnlyLime(form, StepPanel::DipSwitch));
    EXPECT_EQ(form.PanelKoniecProg->text(), QString::fromUtf8(texts::PanelKoniecProg));
    EXPECT_TRUE(WaitUntil([&] { return !form.Bar->isVisible(); }));
}

// One row: the device version given to --simulate, the button pressed, the exact question
// expected, and whether the device must end up programmed.
struct QuestionCase {
    const char* Name;
    const char* Simulate;
    QMessageBox::StandardButton Answer;
    const char* Question;
    bool Programs;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name; otherwise it
// would dump the struct's raw bytes.
void PrintTo(const QuestionCase& c, std::ostream* out)
{
    *out << c.Name;
}


class VersionQuestion : public testing::TestWithParam<QuestionCase> {};

TEST_P(VersionQuestion, IsAskedAndOnlyYesGoesOn)
{
    const QuestionCase& c = GetParam();
    Files files;
    const std::string path = files.Write("fw.bin", MakeContainer(10 * RecordSize));
    BoxAnswerer answerer;
    // Must be set before the run starts, since the box is answered as soon as it appears.
    answerer.QuestionAnswer = c.Answer;
    auto program = StartProgram({"P=" + path, c.Simulate});
    TForm1& form = program->Form1();
    StartRun(form);
    ASSERT_TRUE(WaitUntil([&] { return !answerer.Seen.empty(); }));
    const SeenBox& question = answerer.Seen.front();
    EXPECT_EQ(question.Title, QStringLiteral("Uwaga!"));
    EXPECT_EQ(question.Text, QString::fromUtf8(c.Question));
    EXPECT_EQ(question.Icon, QMessageBox::Information);
    EXPECT_EQ(question.Buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(question.Default, QMessageBox::No);

    if (c.Programs) {
        ASSERT_TRUE(WaitUntil([&] { return Succeeded(form); }));
        ASSERT_TRUE(WaitUntil([&] { return form.Simulator()->Stats().Finished; }));
        EXPECT_TRUE(MemoryMatches(*form.Simulator(), form.FirmWare()));
    } else {
        ASSERT_TRUE(WaitUntil([&] { return AtSwitchStep(form); }));
        EXPECT_TRUE(OnlyLime(form, StepPanel::DipSwitch));
        // Going back to the switch step is not proof enough: the device must not have received a
        // single record.
        EXPECT_EQ(form.Simulator()->Stats().Records, 0);
    }
    // Neither the finished run nor the declined one may bring up a second box.
    EXPECT_EQ(answerer.Seen.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionQuestion,
    testing::Values(QuestionCase{"NewerFileDeclined", "--simulate-fast=104", QMessageBox::No,
                                 "Ładowana wersja programu (1.05 A2) jest nowszą wersją programu dla tego urządzenia "
                                 "!\nCzy przeprowadzić programowanie ?",
                                 false},
                    QuestionCase{"OlderFileAccepted", "--simulate-fast=106", QMessageBox::Yes,
                                 "Ładowana wersja programu (1.05 A2) nie jest nowszą wersją programu dla tego "
                                 "urządzenia (1.06)!\nCzy przeprowadzić programowanie ?",
                                 true}),
    [](const testing::TestParamInfo<QuestionCase>& param) { return std::string(param.param.Name); });

TEST(Run, AbortAsksAndOnlyYesStopsTheRun)
{
    sim::SimOptions options;
    options.EraseTime = std::chrono::hours(1);  // the run waits in clearing for the test
    sim::Simulator sim(options);
    // Start returns an empty optional when it succeeds.
    ASSERT_EQ(sim.Start(), std::nullopt);
    BoxAnswerer answerer;
    answerer.QuestionAnswer = QMessageBox::No;
    // No file is named: the run is held in clearing, before any record would be sent.
    auto program = StartProgram({});
    TForm1& form = program->Form1();
    StartRun(form, sim.PortPath());
    ASSERT_TRUE(WaitUntil([&] { return IsLime(form.PanelClrMemory); }));

    Click(form.ButStop);
    // No wait is needed: the click returns only after the box has been answered.
    ASSERT_EQ(answerer.Seen.size(), 1u);
    EXPECT_EQ(answerer.Seen[0].Title, QStringLiteral("Uwaga!"));
    // The text holds \r as its line break and the box shows \n, so the expected text is converted
    // first.
    EXPECT_EQ(answerer.Seen[0].Text, QString::fromUtf8(texts::AbortQuestion).replace('\r', '\n'));
    EXPECT_EQ(answerer.Seen[0].Default, QMessageBox::No);
    // Qt's own buttons speak Polish like the rest.
    EXPECT_EQ(answerer.Seen[0].ButtonTexts, (QStringList{QStringLiteral("Tak"), QStringLiteral("Nie")}));
    EXPECT_TRUE(form.Wizard()->DataMod().Comm.Connected());
    EXPECT_TRUE(OnlyLime(form, StepPanel::ClrMemory));

    answerer.QuestionAnswer = QMessageBox::Yes;
    Click(form.ButStop);
    EXPECT_EQ(answerer.Seen.size(), 2u);
    // The port is already closed when the click returns; the way back to the switch step takes
    // longer and is waited for.
    EXPECT_FALSE(form.Wizard()->DataMod().Comm.Connected());
    ASSERT_TRUE(WaitUntil([&] { return AtSwitchStep(form); }));
    EXPECT_TRUE(OnlyLime(form, StepPanel::DipSwitch));
}

// The device hangs up while the version question is open: the run fails behind the box, and
// Tak afterwards must not undo that.
TEST(Run, AnswerAfterTheDeviceWentAwayIsDropped)
{
    Files files;
    const std::string path = files.Write("fw.bin", MakeContainer(10 * RecordSize));
    BoxAnswerer answerer;
    auto program = StartProgram({"P=" + path, "--simulate-fast=110"});
    TForm1& form = program->Form1();
    answerer.BeforeAnswer = [&] {
        form.Simulator()->HangUp();
        EXPECT_TRUE(WaitUntil([&] { return form.Wizard()->GetStep() == stFailed; }));
    };
    StartRun(form);
    ASSERT_TRUE(WaitUntil([&] { return form.Wizard()->GetStep() == stHalted; }));
    ASSERT_EQ(answerer.Seen.size(), 2u);
    EXPECT_EQ(answerer.Seen[0].Title, QStringLiteral("Uwaga!"));
    EXPECT_EQ(answerer.Seen[1].Text, QString::fromUtf8("Utracono połączenie z urządzeniem"));
    EXPECT_TRUE(IsRed(form.PanelFndORN));
    EXPECT_FALSE(form.Wizard()->DataMod().Comm.Connected());
}

// Fault changes otherwise default simulator options; Failing is the panel that must turn red and
// Text the whole message.
struct FailureCase {
    const char* Name;
    std::function<void(sim::SimOptions&)> Fault;
    StepPanel Failing;
    const char* Text;
};
void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.Name;
}


class Failure : public testing::TestWithParam<FailureCase> {};

TEST_P(Failure, TurnsTheFailingStepRedAndSaysWhy)
{
    const FailureCase& c = GetParam();
    Files files;
    const std::string path = files.Write("fw.bin", MakeContainer(10 * RecordSize));
    sim::SimOptions options;
    // The fault has to be in the options before the simulator is built from them.
    c.Fault(options);
    sim::Simulator sim(options);
    ASSERT_EQ(sim.Start(), std::nullopt);
    BoxAnswerer answerer;
    auto program = StartProgram({"P=" + path});
    TForm1& form = program->Form1();
    StartRun(form, sim.PortPath());
    ASSERT_TRUE(WaitUntil([&] { return !answerer.Seen.empty(); }));
    EXPECT_EQ(answerer.Seen[0].Text, QString::fromUtf8(c.Text));
    EXPECT_EQ(answerer.Seen[0].Buttons, QMessageBox::Ok);
    EXPECT_TRUE(IsRed(form.Panel(c.Failing)));
    EXPECT_FALSE(form.Wizard()->DataMod().Comm.Connected());

    // Abort leaves the failure without a question.
    Click(form.ButStop);
    ASSERT_TRUE(WaitUntil([&] { return AtSwitchStep(form); }));
    EXPECT_TRUE(OnlyLime(form, StepPanel::DipSwitch));
    EXPECT_EQ(answerer.Seen.size(), 1u);
}

// NeverAckRecord counts from 0 and the message from 1: record 3 is reported as number 4, out of
// the 10 that a container of 10 * 256 bytes gives.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    testing::Values(FailureCase{"SilentDevice", [](sim::SimOptions& o) { o.Silent = true; }, StepPanel::FndORN,
                                "Nie wykryto urządzenia"},
                    FailureCase{"RecordNeverAcknowledged", [](sim::SimOptions& o) { o.NeverAckRecord = 3; },
                                StepPanel::Prog, "Urządzenie nie potwierdziło rekordu nr 4 z 10"}),
    [](const testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.Name); });

TEST(Run, APortThatCannotBeOpenedIsReportedAndTheStepStays)
{
    BoxAnswerer answerer;
    auto program = StartProgram({});
    TForm1& form = program->Form1();
    StartRun(form, "/nonexistent/ttyORN7");
    // The open fails within the click on Dalej, so the box has been shown and answered when
    // StartRun returns.
    ASSERT_EQ(answerer.Seen.size(), 1u);
    EXPECT_TRUE(answerer.Seen[0].Text.startsWith(QStringLiteral("Wybierz numer portu COM\n")));
    EXPECT_TRUE(OnlyLime(form, StepPanel::RS232));
    EXPECT_TRUE(form.ComboBox1->isEnabled());
}

bool WellFormedLogLine(const QString& line)
{
    // An empty line fits none of the three forms, so a stray blank line in the log fails the test
    // as well.
    return line.startsWith(QStringLiteral("TX:")) || line.startsWith(QStringLiteral("RX:"))
           || line.contains(QStringLiteral(" --- wOczek "));
}

TEST(Log, CollectsLinesOnlyWhileShowing)
{
    Files files;
    const std::string path = files.Write("fw.bin", MakeContainer(10 * RecordSize));
    auto program = StartProgram({"P=" + path, "--simulate-fast"});
    TForm1& form = program->Form1();
    TForm2& log = *program->Form2();

    RunToSuccessAndBack(form);
    Click(form.Button1);
    EXPECT_TRUE(log.isVisible());
    EXPECT_TRUE(log.Memo1->toPlainText().isEmpty());

    RunToSuccessAndBack(form);
    const QStringList lines = log.Memo1->toPlainText().split('\n');
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("TX:"); }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("RX:"); }));
    for (const QString& line : lines)
        EXPECT_TRUE(WellFormedLogLine(line)) << line.toStdString();

    log.close();
    RunToSuccessAndBack(form);
    Click(form.Button1);
    EXPECT_TRUE(log.isVisible());
    EXPECT_EQ(log.Memo1->toPlainText().split('\n'), lines);

    // Log on a showing window keeps the one window.
    Click(form.Button1);
    int logWindows = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        logWindows += qobject_cast<TForm2*>(window) != nullptr;
    EXPECT_EQ(logWindows, 1);
}

// Closing the window mid-run asks Przerwij's question: the device would be left
// half-programmed.
class CloseDuringARun : public testing::TestWithParam<QMessageBox::StandardButton> {};

TEST_P(CloseDuringARun, AsksFirst)
{
    sim::SimOptions options;
    options.EraseTime = std::chrono::hours(1);  // the run waits in clearing for the test
    sim::Simulator sim(options);
    ASSERT_EQ(sim.Start(), std::nullopt);
    BoxAnswerer answerer;
    answerer.QuestionAnswer = GetParam();
    auto program = StartProgram({});
    TForm1& form = program->Form1();
    StartRun(form, sim.PortPath());
    ASSERT_TRUE(WaitUntil([&] { return IsLime(form.PanelClrMemory); }));

    // close() returns after the question has been answered and tells whether the window accepted
    // the close.
    const bool closed = form.close();
    ASSERT_EQ(answerer.Seen.size(), 1u);
    EXPECT_EQ(answerer.Seen[0].Title, QStringLiteral("Uwaga!"));
    EXPECT_EQ(answerer.Seen[0].Text, QString::fromUtf8(texts::AbortQuestion).replace('\r', '\n'));
    if (GetParam() == QMessageBox::Yes) {
        EXPECT_TRUE(closed);
        EXPECT_FALSE(form.isVisible());
        EXPECT_FALSE(form.Wizard()->DataMod().Comm.Connected());
        // After the close the wizard stands at the reset and does not go on to the switch step as
        // it does after Przerwij.
        EXPECT_EQ(form.Wizard()->GetStep(), stReset);
    } else {
        EXPECT_FALSE(closed);
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(form.Wizard()->DataMod().Comm.Connected());
        EXPECT_TRUE(OnlyLime(form, StepPanel::ClrMemory));
        // The run goes on: the clearing request is sent again.
        const int frames = sim.Stats().Frames;
        EXPECT_TRUE(WaitUntil([&] { return sim.Stats().Frames > frames; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseDuringARun, testing::Values(QMessageBox::Yes, QMessageBox::No),
                         [](const auto& param) { return std::string(param.param == QMessageBox::Yes ? "Yes" : "No"); });

TEST(Close, OutsideARunClosesWithoutAQuestion)
{
    BoxAnswerer answerer;
    auto program = StartProgram({});
    TForm1& form = program->Form1();
    // Waiting for the switch step makes sure that the reset at the start is over and no run is
    // under way.
    ASSERT_TRUE(WaitUntil([&] { return AtSwitchStep(form); }));
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(answerer.Seen.empty());
}

TEST(Run, WithoutRecordsTheBarIsFullNotBusy)
{
    FirmwareImage image;
    std::vector<std::uint8_t> container;
    ASSERT_FALSE(WriteContainer(image, {"105 A2", "1700000000", 1}, container));
    Files files;
    const std::string path = files.Write("empty.bin", container);
    auto program = StartProgram({"P=" + path, "--simulate-fast"});
    TForm1& form = program->Form1();
    ASSERT_EQ(form.FirmWare().RecordList().size(), 0u);
    StartRun(form);
    ASSERT_TRUE(WaitUntil([&] { return Succeeded(form); }));
    ASSERT_TRUE(WaitUntil([&] { return form.Bar->isVisible(); }));
    // A range of 0 to 0 would be Qt's busy animation.
    EXPECT_LT(form.Bar->minimum(), form.Bar->maximum());
    EXPECT_EQ(form.Bar->value(), form.Bar->maximum());
}

// The window's --simulate keeps the line's pace, for training and trying: a run takes the
// time it takes on a bench (here a container cut to a few records, each taking the 277 ms
// that its bytes take on a 9600-baud line), so the bar is seen moving while it goes.
TEST(PacedRun, TheBarIsSeenMovingWhileTheRecordsGo)
{
    constexpr int Records = 8;
    Files files;
    const std::string path = files.Write("fw.bin", MakeContainer(Records * RecordSize));
    BoxAnswerer answerer;
    auto program = StartProgram({"P=" + path, "--simulate"});
    TForm1& form = program->Form1();
    sim::Simulator* sim = form.Simulator();
    ASSERT_NE(sim, nullptr);
    const auto runOn = [&] { return form.Wizard()->GetStep() == stSendRecord && !sim->Stats().Finished; };
    StartRun(form);
    int first = -1;
    ASSERT_TRUE(WaitUntil([&] {
        first = form.Bar->value();
        return form.Bar->isVisible() && first > 0 && runOn();
    }));
    int second = -1;
    ASSERT_TRUE(WaitUntil([&] {
        second = form.Bar->value();
        return second != first;
    }));
    EXPECT_GT(second, first);
    EXPECT_LT(second, Records);
    EXPECT_TRUE(runOn()) << "the run was over by the second look";
    ASSERT_TRUE(WaitUntil([&] { return Succeeded(form); }));
    ASSERT_TRUE(WaitUntil([&] { return sim->Stats().Finished; }));
    EXPECT_TRUE(MemoryMatches(*sim, form.FirmWare()));
    EXPECT_TRUE(answerer.Seen.empty());
    EXPECT_EQ(sim->Stats().Records, Records) << "each record taken once";
}

// Przerwij while the records go asks its question; Tak stops the run and leaves the device
// in its loader, as a real one is left half-programmed: a new identification finds the
// loader.
TEST(PacedRun, PrzerwijWhileTheRecordsGoLeavesTheDeviceInItsLoader)
{
    constexpr int Records = 10;
    Files files;
    const std::string path = files.Write("fw.bin", MakeContainer(Records * RecordSize));
    BoxAnswerer answerer;  // Tak
    auto program = StartProgram({"P=" + path, "--simulate"});
    TForm1& form = program->Form1();
    sim::Simulator* sim = form.Simulator();
    ASSERT_NE(sim, nullptr);
    StartRun(form);
    ASSERT_TRUE(WaitUntil([&] { return form.Wizard()->RecordIndex() >= 1 && !sim->Stats().Finished; }));
    ASSERT_TRUE(IsLime(form.PanelProg));

    Click(form.ButStop);
    ASSERT_EQ(answerer.Seen.size(), 1u);
    EXPECT_EQ(answerer.Seen[0].Title, QStringLiteral("Uwaga!"));
    EXPECT_EQ(answerer.Seen[0].Text, QString::fromUtf8(texts::AbortQuestion).replace('\r', '\n'));
    EXPECT_FALSE(form.Wizard()->DataMod().Comm.Connected());
    ASSERT_TRUE(WaitUntil([&] { return AtSwitchStep(form); }));
    EXPECT_FALSE(sim->Stats().Finished);
    EXPECT_LT(sim->Stats().Records, Records);

    // Given the time a loaded machine takes to run the virtual device: the answer, not the
    // wait, is what is checked.
    const ProbeResult found = ProbePort(sim->PortPath(), std::chrono::seconds(10), 3);
    EXPECT_EQ(found.Answer, ProbeAnswer::Loader) << found.BytesReceived << " bytes came";
}

TEST(Close, WhileRecordsAreSentEndsTheProgramCleanly)
{
    Files files;
    const std::string path = files.Write("fw.bin", MakeContainer(200 * RecordSize));
    sim::SimOptions options;
    options.ByteByByte = true;  // slow answers keep the run in its records
    sim::Simulator sim(options);
    ASSERT_EQ(sim.Start(), std::nullopt);
    BoxAnswerer answerer;  // Yes to the question that closing mid-run asks
    // Built directly, because this test needs Run() with its real event loop and exit code.
    TProgram program(FastOptions({"P=" + path}));
    TForm1& form = program.Form1();
    std::int32_t recordAtClose = -1;
    // Fires once Run() has started the event loop, so the clicks, the waits and the close all
    // happen inside it.
    QTimer::singleShot(0, [&] {
        // Every line the worker logs is a hand-over to this thread: the close comes while
        // the worker is likely to wait in one.
        Click(form.Button1);
        StartRun(form, sim.PortPath());
        // At index 3 of 200 the run is well into its records but far from done.
        EXPECT_TRUE(WaitUntil([&] { return form.Wizard()->RecordIndex() >= 3; }));
        recordAtClose = form.Wizard()->RecordIndex();
        form.close();
    });
    // Run() blocks until the close ends the program; only then do the checks below see the final
    // state.
    EXPECT_EQ(program.Run(), 0);
    EXPECT_LT(recordAtClose, 200);
    EXPECT_FALSE(form.Wizard()->DataMod().Comm.Connected());
    // The worker is gone: the run does not move on.
    const std::int32_t record = form.Wizard()->RecordIndex();
    // Time for a worker that had survived to move the index on; it must still be the same
    // afterwards.
    Spin(100ms);
    EXPECT_EQ(form.Wizard()->RecordIndex(), record);
}

}  // namespace
}  // namespace orn7::test
