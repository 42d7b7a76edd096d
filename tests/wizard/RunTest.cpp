// Whole programming runs: the wizard core and the real port code against the virtual ORN-7.
#include "RunHarness.h"

#include "firmware/Image.h"
#include "wizard/Texts.h"

#include <gtest/gtest.h>

#include <thread>

namespace orn7::test {
namespace {

using namespace std::chrono_literals;

// These tests run the wizard as a user would, pressing its buttons and watching a recording view,
// while its worker thread talks to a simulated device over a pseudo-terminal. WizardRun starts the
// simulator and the worker; Until() then runs the task loop and the timer on the test's thread,
// and without it neither the view nor the steps that depend on the loop move on. A test usually
// sets the device's options, goes to identification with NextToIdentify(), and ends in
// ExpectProgrammed() or in the halted step with its message. Answers and WhileOpen must be set
// before the question or message they are meant for.
std::shared_ptr<TFirmWare> Container105()
{
    // Built once and shared by the tests. The 6000 bytes become ranges of 2000 and 4000 bytes,
    // enough records for a test to step in while they are being sent.
    static const auto container = MakeContainer("105 A2", 6000);
    return container;
}

// Copies the snapshot into a vector, the type RecordsToMemory gives, so the two can be compared
// directly.
std::vector<std::uint8_t> SimMemory(const WizardRun& run)
{
    const auto memory = run.Sim.MemorySnapshot();
    return {memory.begin(), memory.end()};
}

// Carries a run that is already under way to its successful end and checks the view, the wizard
// and the device. A failing ASSERT here leaves only this helper, so the calling test goes on with
// its own checks.
void ExpectProgrammed(WizardRun& run)
{
    ASSERT_TRUE(run.UntilStep(stDone)) << "step " << StepName(run.Wizard.GetStep()) << ": " << run.Wizard.ErrorText();
    EXPECT_EQ(run.View.Captions[StepPanel::KoniecProg], texts::Success);
    // Exactly one panel may be lime, so this also proves that the panels of the earlier steps were
    // put back.
    EXPECT_EQ(run.View.Lime(), std::vector<StepPanel>{StepPanel::KoniecProg});
    EXPECT_TRUE(run.View.NextEnabled);
    EXPECT_FALSE(run.View.AbortEnabled);
    // The index counts from 0 and ends one past the last record, which also holds for an empty
    // container, where both are 0.
    EXPECT_EQ(run.Wizard.RecordIndex(), run.Wizard.RecordCount());
    // The wizard can reach stDone before the device has handled the finish request, so the memory
    // is read only after the device reports it.
    EXPECT_TRUE(run.Until([&] { return run.Sim.Stats().Finished; }, 5s));
    EXPECT_EQ(SimMemory(run), RecordsToMemory(run.Container->RecordList()));
}

// The plain run, with the panels, the selector and the progress bar checked at each step the user
// passes.
TEST(WholeRun, ProgramsTheDeviceWithTheContainersImage)
{
    WizardRun run(Container105());
    // The worker starts with a reset that needs the UI loop, so the first step is reached only
    // while Until() runs it.
    ASSERT_TRUE(run.UntilStep(stDipSwitch));
    EXPECT_EQ(run.View.Lime(), std::vector<StepPanel>{StepPanel::DipSwitch});
    EXPECT_FALSE(run.View.ProgressVisible);

    run.Wizard.ButDalejClick();
    EXPECT_EQ(run.View.Lime(), std::vector<StepPanel>{StepPanel::RS232});
    EXPECT_TRUE(run.View.SelectorEnabled);
    // The range is already set in the port step, before any record is sent.
    EXPECT_EQ(run.View.ProgressMax, run.Wizard.RecordCount());
    run.Wizard.ButDalejClick();
    // Reaching this step means that the port was opened; PortThatCannotBeOpenedSaysWhy shows the
    // click staying in the port step otherwise.
    ASSERT_EQ(run.Wizard.GetStep(), stIdentify);
    EXPECT_EQ(run.View.Lime(), std::vector<StepPanel>{StepPanel::FndORN});
    EXPECT_FALSE(run.View.SelectorEnabled);

    ExpectProgrammed(run);
    EXPECT_TRUE(run.View.Questions.empty()) << "same version: no question";
    EXPECT_EQ(run.View.LimeOrder, (std::vector<StepPanel>{StepPanel::DipSwitch, StepPanel::RS232, StepPanel::FndORN,
                                                          StepPanel::ClrMemory, StepPanel::Prog, StepPanel::KoniecProg}));
    EXPECT_TRUE(run.View.Messages.empty());
    // On a line without faults the device counts as many records as the container holds, so
    // nothing was sent twice.
    EXPECT_EQ(run.Sim.Stats().Records, run.Wizard.RecordCount());

    // Next starts the wizard over, with the port still open.
    run.Wizard.ButDalejClick();
    ASSERT_TRUE(run.UntilStep(stDipSwitch));
    // Both must hold: the bar is hidden and the index is back at -1, its value when no record is
    // being sent.
    EXPECT_FALSE(run.View.ProgressVisible || run.Wizard.RecordIndex() != -1);
    EXPECT_EQ(run.View.Captions[StepPanel::KoniecProg], texts::PanelKoniecProg);
}

// The version question, by the device's version against the container's 1.05.
struct VersionCase {
    const char* Name;
    int DeviceVersion;
    // Queued even when no question is expected. In the Same case it is No, so an unexpected
    // question would also stop the run from being programmed.
    bool Answer;
    std::string Question;  // empty: no question
    bool Programs;
};

class VersionQuestion : public ::testing::TestWithParam<VersionCase> {};

// Runs one device version to its end, then compares the question's exact text. A No must bring the
// wizard back to its first step with no record sent.
TEST_P(VersionQuestion, AsksAndObeys)
{
    const VersionCase& c = GetParam();
    sim::SimOptions options;
    options.Version = c.DeviceVersion;
    WizardRun run(Container105(), options);
    run.View.Answers = {c.Answer};
    run.NextToIdentify();
    if (c.Programs) {
        ExpectProgrammed(run);
    } else {
        // The question is awaited first, so that the return to the first step is known to follow
        // from the answer.
        ASSERT_TRUE(run.Until([&] { return !run.View.Questions.empty(); }));
        ASSERT_TRUE(run.UntilStep(stDipSwitch));
        EXPECT_EQ(run.View.Color(StepPanel::FndORN), PanelColor::ButtonFace);
        EXPECT_EQ(run.Sim.Stats().Records, 0);
    }
    if (c.Question.empty()) {
        EXPECT_TRUE(run.View.Questions.empty());
    } else {
        EXPECT_EQ(run.View.Questions, std::vector<std::string>{c.Question});
    }
}

// The container's text "105 A2" appears as "1.05 A2" and the device's 110 as "1.10"; \r separates
// the lines of the box.
const std::string olderQuestion =
    "Ładowana wersja programu (1.05 A2) nie jest nowszą wersją programu dla tego urządzenia (1.10)!\rCzy przeprowadzić programowanie ?";
// Asked even though the container is newer than the device. Unlike the question above, it does not
// name the device's version.
const std::string newerQuestion =
    "Ładowana wersja programu (1.05 A2) jest nowszą wersją programu dla tego urządzenia !\rCzy przeprowadzić programowanie ?";

// The container is 105, so 105 asks nothing, 110 asks the older question and 100 the newer one;
// both questions are tried with Yes and No.
INSTANTIATE_TEST_SUITE_P(Versions, VersionQuestion,
                         ::testing::Values(VersionCase{"Same", 105, false, "", true},
                                           VersionCase{"OlderYes", 110, true, olderQuestion, true},
                                           VersionCase{"OlderNo", 110, false, olderQuestion, false},
                                           VersionCase{"NewerYes", 100, true, newerQuestion, true},
                                           VersionCase{"NewerNo", 100, false, newerQuestion, false}),
                         [](const auto& p) { return std::string(p.param.Name); });

// A device reporting 200 gets a message where 110 gets a question: the user cannot choose to go
// on, the port is closed and no record is sent.
TEST(WholeRun, DeviceOfAnotherKindIsToldAndLeftAlone)
{
    sim::SimOptions options;
    options.Version = 200;
    WizardRun run(Container105(), options);
    run.NextToIdentify();
    ASSERT_TRUE(run.Until([&] { return !run.View.Messages.empty(); }));
    EXPECT_EQ(run.View.Messages[0],
              "Połączono z urządzeniem ORN-7 v2.00.\rTen program nie jest przeznaczony do tego urządzenia!");
    EXPECT_FALSE(run.Wizard.DataMod().Comm.Connected());
    EXPECT_TRUE(run.View.Questions.empty());
    EXPECT_EQ(run.Sim.Stats().Records, 0);
}

// A device that is already in its loader needs no request to enter it and gives no version
// question, even with no answer prepared.
TEST(WholeRun, RunningLoaderGoesStraightToClearing)
{
    sim::SimOptions options;
    options.StartInLoader = true;
    WizardRun run(Container105(), options);
    run.NextToIdentify();
    ExpectProgrammed(run);
    EXPECT_TRUE(run.View.Questions.empty());
    // Counts sent frames by the start of their log line, so this is the enter-loader request in
    // whatever key it would continue with.
    EXPECT_EQ(run.CountLog("TX:FF FF 02 0E 0E"), 0) << "no enter-loader request";
}

TEST(WholeRun, NothingAnswersFailsAfterTwelveIdentifyRequests)
{
    sim::SimOptions options;
    options.Silent = true;
    WizardRun run(Container105(), options);
    run.NextToIdentify();
    ASSERT_TRUE(run.UntilStep(stHalted));
    // The worker logs one such line for each request, so this counts the attempts made before
    // giving up.
    EXPECT_EQ(run.CountLog("fndOrn --- wOczek"), 12);
    EXPECT_EQ(run.View.Messages, std::vector<std::string>{"Nie wykryto urządzenia"});
    EXPECT_EQ(run.View.Color(StepPanel::FndORN), PanelColor::Red);
    EXPECT_FALSE(run.Wizard.DataMod().Comm.Connected());

    // Abort asks nothing in the halted step and starts over.
    run.Wizard.ButStopClick();
    // The run has already failed, so there is nothing left for the user to confirm.
    EXPECT_TRUE(run.View.Questions.empty());
    EXPECT_TRUE(run.UntilStep(stDipSwitch));
}

TEST(WholeRun, RecordNeverAcknowledgedFailsWithItsNumber)
{
    sim::SimOptions options;
    options.NeverAckRecord = 3;
    WizardRun run(Container105(), options);
    run.NextToIdentify();
    ASSERT_TRUE(run.UntilStep(stHalted));
    // Record 3 counted from 0 is the fourth, and the message counts from 1. The total comes from
    // the wizard because it depends on how the image was cut.
    const std::string expected = "Urządzenie nie potwierdziło rekordu nr 4 z " + std::to_string(run.Wizard.RecordCount());
    EXPECT_EQ(run.View.Messages, std::vector<std::string>{expected});
    // CountLog matches only at the start of a line, so the lines of record 13 or 23 are not
    // counted here.
    EXPECT_EQ(run.CountLog("3 --- wOczek"), 12);
    EXPECT_EQ(run.View.Color(StepPanel::Prog), PanelColor::Red);
}

TEST(WholeRun, ClearingThatNeverEndsFails)
{
    sim::SimOptions options;
    // Longer than the wizard goes on asking with the shortened timing. The SlowErase case below,
    // at 100 ms, stays within it.
    options.EraseTime = 5s;
    WizardRun run(Container105(), options);
    run.NextToIdentify();
    ASSERT_TRUE(run.UntilStep(stHalted));
    EXPECT_EQ(run.View.Messages, std::vector<std::string>{"Nie udało się wyczyścić pamięci urządzenia"});
    EXPECT_EQ(run.View.Color(StepPanel::ClrMemory), PanelColor::Red);
}

// Faults on the line that the retries and the parser must ride out.
struct LineCase {
    const char* Name;
    std::function<void(sim::SimOptions&)> Set;
};

void Inject(sim::SimOptions& options, std::vector<std::uint8_t> bytes)
{
    // Replies count from 0. Status, handshake, two erases, start and two records make 2 + 2 + 1 +
    // 2 = 7 replies before this one, so the bytes come just ahead of the third record's
    // acknowledgement.
    options.InjectBefore = 7;
    options.Inject = std::move(bytes);
}

class LineFaults : public ::testing::TestWithParam<LineCase> {};

// Whatever the fault, the end must be the same as on a clean line, down to the device's memory.
// How often something was resent is not checked here.
TEST_P(LineFaults, RunStillProgramsTheDevice)
{
    sim::SimOptions options;
    GetParam().Set(options);
    WizardRun run(Container105(), options);
    run.NextToIdentify();
    ExpectProgrammed(run);
}

// The cases lose, damage, split or delay replies, or put extra bytes between them. DropRecordReply
// counts records, while CorruptReply counts all replies: 8 is the acknowledgement of record 3, as
// seven replies come before that of record 2.
INSTANTIATE_TEST_SUITE_P(Faults, LineFaults,
                         ::testing::Values(LineCase{"DroppedAck", [](auto& o) { o.DropRecordReply = 5; }},
                                           LineCase{"CorruptReply", [](auto& o) { o.CorruptReply = 8; }},
                                           LineCase{"ByteByByte", [](auto& o) { o.ByteByByte = true; }},
                                           LineCase{"Noise", [](auto& o) { o.NoiseBytes = 7; }},
                                           LineCase{"SlowErase", [](auto& o) { o.EraseTime = 100ms; }},
                                           // Frame starts in the noise before the third record's
                                           // acknowledgement (reply 8: status, handshake, two
                                           // erases, start, records 1 and 2 come first).
                                           LineCase{"NoiseFfFfBeforeAck", [](auto& o) { Inject(o, {0xFF, 0xFF}); }},
                                           LineCase{"NoiseFfFf00FfBeforeAck",
                                                    [](auto& o) { Inject(o, {0xFF, 0xFF, 0x00, 0xFF}); }},
                                           LineCase{"NoiseStatusHeadAndGarbageBeforeAck",
                                                    [](auto& o) { Inject(o, {0xFF, 0xFF, 0x00, 0x06, 0x31, 0x7A}); }}),
                         [](const auto& p) { return std::string(p.param.Name); });

// A step change wakes the worker at once, but what is resent, and when, stays with the
// resend spacing. Record 2's acknowledgement is lost, or comes back damaged so that it
// matches nothing: on a clock that only the test moves, the record goes out again once
// 100 ms have passed and not before, however many passes and bytes come in between.
struct ResendCase {
    const char* Name;
    std::function<void(sim::SimOptions&)> Set;
};

// Lets GoogleTest print the case's name when a test fails.
void PrintTo(const ResendCase& c, std::ostream* out)
{
    *out << c.Name;
}

class ResendSpacing : public ::testing::TestWithParam<ResendCase> {};

TEST_P(ResendSpacing, HoldsWhatever)
{
    // Atomic because the worker reads the clock while the test moves it. The lambda below holds
    // its own share of the pointer, so the clock lives as long as any copy of the timing.
    auto now = std::make_shared<std::atomic<std::uint32_t>>(1000);
    WizardTiming timing = FastTiming();
    // Replaces the 150 ms of FastTiming with a round value that the steps of 99 and 1 below add up
    // to.
    timing.RecordSpacing = 100;
    timing.Tick = [now] { return now->load(); };
    sim::SimOptions options;
    GetParam().Set(options);
    WizardRun run(Container105(), options, timing);
    run.NextToIdentify();
    // Counts how often record 2 has been sent; the prefix must start the line, so record 12 is not
    // counted.
    const auto sends = [&] { return run.CountLog("2 --- wOczek"); };
    // The condition never holds, so this runs the loop and the timer for the given real time and
    // drops the result. The test's clock does not move meanwhile.
    const auto passes = [&](std::chrono::milliseconds time) { run.Until([] { return false; }, time); };

    // Three records received are numbers 0, 1 and 2. The clock has stood at 1000 until now, so
    // record 2 was sent at 1000.
    ASSERT_TRUE(run.Until([&] { return run.Sim.Stats().Records >= 3; })) << "record 2 reached the device";
    passes(100ms);  // the reply, if any, arrives and is parsed; the worker passes every 2 ms
    EXPECT_EQ(sends(), 1);
    // The index stays at 2 because no valid acknowledgement has come, so the wizard is still
    // waiting for this record.
    EXPECT_EQ(run.Wizard.RecordIndex(), 2);
    // The clock is now at 1099, 99 ms after the send and so one short of the spacing.
    now->fetch_add(99);
    // With a pass every 2 ms the worker gets about 25 chances to resend too early.
    passes(50ms);
    EXPECT_EQ(sends(), 1) << "resent before its 100 ms";
    // At 1100 exactly 100 ms have passed, which must be enough: the limit itself counts as due.
    now->fetch_add(1);
    EXPECT_TRUE(run.Until([&] { return sends() == 2; }, 5s));
    // The clock stays at 1100 from here, so the remaining records must follow from their
    // acknowledgements alone, without waiting for the spacing.
    ExpectProgrammed(run);
    EXPECT_EQ(sends(), 2);
}

// Both cases leave record 2 unacknowledged: the first sends no reply to it, the second sends one
// that is damaged. Only the second brings bytes that the parser has to discard.
INSTANTIATE_TEST_SUITE_P(Replies, ResendSpacing,
                         ::testing::Values(ResendCase{"AckLost", [](auto& o) { o.DropRecordReply = 2; }},
                                           // Replies before it: status, handshake, two erases,
                                           // start, records 0 and 1.
                                           ResendCase{"AckMatchesNothing", [](auto& o) { o.CorruptReply = 7; }}),
                         [](const auto& p) { return std::string(p.param.Name); });

// With size 0 MakeContainer adds neither range, so there are no records. The run must still pass
// through clearing to a proper end, with the index at 0 of 0.
TEST(WholeRun, EmptyContainerSendsOnlyStartEndAndFinish)
{
    WizardRun run(MakeContainer("105 A2", 0));
    ASSERT_EQ(run.Wizard.RecordCount(), 0);
    run.NextToIdentify();
    ExpectProgrammed(run);
    EXPECT_EQ(run.Sim.Stats().Records, 0);
    // No record may go out, not even an empty record 0.
    EXPECT_EQ(run.CountLog("0 --- wOczek"), 0);
}

TEST(WholeRun, HangUpWhileSendingRecordsFailsAtOnce)
{
    sim::SimOptions options;
    options.HangUpAfterRecords = 4;
    WizardRun run(Container105(), options);
    run.NextToIdentify();
    // The 5 s limit is far below the default of 30 s, since a lost connection must be noticed
    // without using up the retries.
    ASSERT_TRUE(run.UntilStep(stHalted, 5s));
    EXPECT_EQ(run.View.Messages, std::vector<std::string>{"Utracono połączenie z urządzeniem"});
    EXPECT_EQ(run.View.Color(StepPanel::Prog), PanelColor::Red);
    // Record 4 is the first that the device can no longer acknowledge. Twelve sends of it would
    // mean that the run ended by its attempts, as in RecordNeverAcknowledgedFailsWithItsNumber.
    EXPECT_LT(run.CountLog("4 --- wOczek"), 12) << "the attempts are not waited out";
}

TEST(WholeRun, AbortAnsweredNoLeavesTheRunAlone)
{
    WizardRun run(Container105());
    run.NextToIdentify();
    // Waits until records are being sent, so the question comes in the middle of the transfer.
    ASSERT_TRUE(run.Until([&] { return run.Wizard.RecordIndex() >= 3; }));
    // No answer is queued, and the view takes that as No.
    run.Wizard.ButStopClick();
    EXPECT_EQ(run.View.Questions, std::vector<std::string>{texts::AbortQuestion});
    ExpectProgrammed(run);
}

TEST(WholeRun, AbortAnsweredYesClosesThePortAndStartsOver)
{
    WizardRun run(Container105());
    run.NextToIdentify();
    ASSERT_TRUE(run.Until([&] { return run.Wizard.RecordIndex() >= 3; }));
    run.View.Answers = {true};
    run.Wizard.ButStopClick();
    // The port must be closed by the time the click returns, before the loop runs again.
    EXPECT_FALSE(run.Wizard.DataMod().Comm.Connected());
    ASSERT_TRUE(run.UntilStep(stDipSwitch));
    EXPECT_EQ(run.View.Lime(), std::vector<StepPanel>{StepPanel::DipSwitch});
    EXPECT_FALSE(run.Sim.Stats().Finished);

    // A new run recovers the device, which waits in its loader.
    run.Wizard.ButDalejClick();
    run.Wizard.ButDalejClick();
    // The selector still names the simulator's port, so two clicks are enough to open it again.
    ASSERT_EQ(run.Wizard.GetStep(), stIdentify);
    ExpectProgrammed(run);
}

// An answer belongs to the step its question was asked in. The device hangs up while the
// version question is open: the run fails behind the box, and neither answer may undo that
// (Yes used to send enter-loader requests to the closed port for ever, No to reset the run).
class AnswerAfterTheDeviceWentAway : public ::testing::TestWithParam<bool> {};

// The parameter is the answer given too late. Both must end the same way: one question, the
// failure's message and a red panel.
TEST_P(AnswerAfterTheDeviceWentAway, IsDroppedAndTheFailureShown)
{
    sim::SimOptions options;
    // A device newer than the container makes the wizard ask, which opens the box this test needs.
    options.Version = 110;
    WizardRun run(Container105(), options);
    run.View.Answers = {GetParam()};
    // Runs inside Ask(), before the answer is taken. The question comes from the timer's tick, so
    // the nested Until() runs the loop but holds the timer still. The run therefore gets as far as
    // stFailed here and reaches stHalted only after the box is closed.
    run.View.WhileOpen = [&] {
        run.Sim.HangUp();
        EXPECT_TRUE(run.UntilStep(stFailed, 5s));
    };
    run.NextToIdentify();
    ASSERT_TRUE(run.UntilStep(stHalted, 5s)) << "step " << StepName(run.Wizard.GetStep());
    EXPECT_EQ(run.View.Questions, std::vector<std::string>{olderQuestion});
    EXPECT_EQ(run.View.Messages, std::vector<std::string>{"Utracono połączenie z urządzeniem"});
    EXPECT_EQ(run.View.Color(StepPanel::FndORN), PanelColor::Red);
    EXPECT_EQ(run.CountLog("TX:FF FF 02 0E 0E"), 0) << "no enter-loader request";
}

// The names Yes and No stand in the test's name in place of the index.
INSTANTIATE_TEST_SUITE_P(Answers, AnswerAfterTheDeviceWentAway, ::testing::Values(true, false),
                         [](const auto& p) { return std::string(p.param ? "Yes" : "No"); });

// Abort's question asked while records are sent; what the run does before Yes is given.
struct AbortCase {
    const char* Name;
    std::function<void(sim::SimOptions&)> Set;
    // Tells when the box may be answered: it is polled while the question is open, with the record
    // index from just before Abort was pressed.
    std::function<bool(WizardRun&, std::int32_t recordAsked)> Meanwhile;
    bool Aborts;  // false: the run's own end stands
};

void PrintTo(const AbortCase& c, std::ostream* out)
{
    *out << c.Name;
}

class AbortQuestionOpen : public ::testing::TestWithParam<AbortCase> {};

// Yes is given in each case, but only after Meanwhile holds. If the run has ended by then, its own
// end must stay on the screen.
TEST_P(AbortQuestionOpen, YesStopsOnlyARunThatGoesOn)
{
    const AbortCase& c = GetParam();
    sim::SimOptions options;
    c.Set(options);
    WizardRun run(Container105(), options);
    run.NextToIdentify();
    ASSERT_TRUE(run.Until([&] { return run.Wizard.RecordIndex() >= 1; }));
    run.View.Answers = {true};
    // Taken before the click, so that Meanwhile can tell records sent behind the open box from
    // those sent earlier.
    const std::int32_t asked = run.Wizard.RecordIndex();
    // This question comes from a click and not from the timer's tick, so the nested Until() also
    // runs the timer, and the run can go all the way to stDone or stHalted behind the box.
    run.View.WhileOpen = [&] { EXPECT_TRUE(run.Until([&] { return c.Meanwhile(run, asked); })); };
    const std::uint8_t endBefore = run.Wizard.GetStep();
    run.Wizard.ButStopClick();
    EXPECT_EQ(run.View.Questions, std::vector<std::string>{texts::AbortQuestion});
    if (c.Aborts) {
        EXPECT_FALSE(run.Wizard.DataMod().Comm.Connected());
        ASSERT_TRUE(run.UntilStep(stDipSwitch));
        EXPECT_EQ(run.View.Lime(), std::vector<StepPanel>{StepPanel::DipSwitch});
        EXPECT_FALSE(run.Sim.Stats().Finished);
    } else {
        const std::uint8_t end = run.Wizard.GetStep();
        EXPECT_TRUE(end == stDone || end == stHalted) << StepName(end) << " after " << StepName(endBefore);
        // The worker's next passes change nothing: the end is still shown.
        ASSERT_FALSE(run.Until([&] { return run.Wizard.GetStep() != end; }, 200ms));
        if (end == stDone) {
            ExpectProgrammed(run);
        } else {
            EXPECT_EQ(run.View.Color(StepPanel::Prog), PanelColor::Red);
            // Exactly one message: the failure was told while the question was open, and the late
            // Yes must not make it appear again.
            EXPECT_EQ(run.View.Messages.size(), 1u);
        }
    }
}

// RecordsGoOn waits for two more records, which proves that the run went on behind the box before
// Yes stopped it. The other two wait for stDone and stHalted, so their Yes comes after the end.
INSTANTIATE_TEST_SUITE_P(
    Runs, AbortQuestionOpen,
    ::testing::Values(
        AbortCase{"RecordsGoOn", [](auto&) {},
                  [](WizardRun& run, std::int32_t asked) { return run.Wizard.RecordIndex() >= asked + 2; }, true},
        AbortCase{"RunSucceeds", [](auto&) {}, [](WizardRun& run, std::int32_t) { return run.Wizard.GetStep() == stDone; },
                  false},
        AbortCase{"RunFails", [](auto& o) { o.NeverAckRecord = 3; },
                  [](WizardRun& run, std::int32_t) { return run.Wizard.GetStep() == stHalted; }, false}),
    [](const auto& p) { return std::string(p.param.Name); });

// The failure's message is open when Abort starts over: the message's close must not then
// halt the new run.
TEST(WholeRun, AbortWhileTheFailureIsShownStartsOver)
{
    sim::SimOptions options;
    options.Silent = true;
    WizardRun run(Container105(), options);
    // Presses Abort from inside the message box. The view clears WhileOpen before calling it, so
    // this happens once, for the first box only.
    run.View.WhileOpen = [&] { run.Wizard.ButStopClick(); };
    run.NextToIdentify();
    // The view records the message before it runs WhileOpen, so a message in the list shows that
    // the box was opened.
    ASSERT_TRUE(run.Until([&] { return !run.View.Messages.empty(); }));
    EXPECT_TRUE(run.UntilStep(stDipSwitch, 5s)) << "step " << StepName(run.Wizard.GetStep());
    // Abort asked nothing, because the run had already failed when it was pressed.
    EXPECT_TRUE(run.View.Questions.empty());
}

TEST(WholeRun, PortThatCannotBeOpenedSaysWhy)
{
    WizardRun run(Container105());
    ASSERT_TRUE(run.UntilStep(stDipSwitch));
    run.Wizard.ButDalejClick();
    // Changed in the port step, before the click that opens the port, as a user picking another
    // entry would do.
    run.View.SelectorText = "/dev/orn7-no-such-port";
    run.Wizard.ButDalejClick();
    // The wizard stays in the port step, so the user can choose another port and press Next again.
    EXPECT_EQ(run.Wizard.GetStep(), stSelectPort);
    // One message holds both the request to choose a port and, after \r, the reason why this one
    // failed.
    EXPECT_EQ(run.View.Messages,
              std::vector<std::string>{"Wybierz numer portu COM\rNie ma portu /dev/orn7-no-such-port"});
}

TEST(WholeRun, StoppingWhileRecordsAreSentEndsCleanly)
{
    // Held by pointer so that the test can destroy the run at a chosen moment, here in the middle
    // of the transfer.
    auto run = std::make_unique<WizardRun>(Container105());
    run->NextToIdentify();
    ASSERT_TRUE(run->Until([&] { return run->Wizard.RecordIndex() >= 2; }));
    run.reset();  // worker stopped and joined, port closed, nothing waits
}

// The worker's first pass hands the view's reset to the UI thread, which here never runs its
// loop: ending the program must release that hand-over, not wait for it.
TEST(WholeRun, EndingWhileTheWorkerWaitsInAHandOver)
{
    auto run = std::make_unique<WizardRun>(Container105());
    // Gives the worker time to reach the hand-over. A plain sleep is used because Until() would
    // run the loop and complete it.
    std::this_thread::sleep_for(50ms);
    // Still in its first step, which shows that the reset has not been carried out.
    EXPECT_EQ(run->Wizard.GetStep(), stReset);
    // The destructor stops the worker on this same thread, so if the hand-over were not released,
    // this line would never return.
    run.reset();
}

}  // namespace
}  // namespace orn7::test
