// The run driver's whole runs against the virtual ORN-7: every way a run ends, with the
// failure value made where it ended and the exit status orn7 gives it.
#include "RunHarness.h"

#include "cli/ExitCode.h"
#include "firmware/Image.h"
#include "wizard/Texts.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace orn7::test {
namespace {

using namespace std::chrono_literals;

// These tests drive complete programming runs through RunDriver, with no window, against a
// simulated device on a pseudo-terminal. Each builds a DrivenRun, scripts its RecordingObserver,
// calls Run() on the test's own thread and then compares the returned outcome with what the
// observer recorded. The table-driven test covers how runs end; the two tests after it cover a
// wrongly set line and an interrupt from a second thread. Device options must be complete before
// DrivenRun is constructed, because its constructor starts the simulator with them.
std::shared_ptr<TFirmWare> Container105()
{
    // Built on the first call and then shared by the tests, since only reading is needed.
    // MakeContainer splits the 3000 bytes into ranges of 1000 and 2000 bytes with a gap between
    // them.
    static const auto container = MakeContainer("105 A2", 3000);
    return container;
}

// The loader is told to finish as the run ends; the device writes its memory a moment later.
bool Finished(const sim::Simulator& sim)
{
    // Polls for at most 5 s, so a device that never finishes makes the caller's assertion fail
    // instead of hanging the test.
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        if (sim.Stats().Finished)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Writes a device version as the driver reports it: 105 gives "1", "." and then "0" and "5", so
// "1.05". The last two digits are made separately to keep the zero that 105 % 100 would lose.
std::string VersionOf(int version)
{
    return std::to_string(version / 100) + "." + std::to_string(version / 10 % 10) + std::to_string(version % 10);
}

// One row of the table: how the device and the observer behave, and what the run must then report.
// An empty Set leaves the simulator at its defaults.
struct EndCase {
    const char* Name;
    std::function<void(sim::SimOptions&)> Set;
    // Used from the front, one for each question; the observer answers No once they run out.
    std::deque<bool> Answers;
    std::optional<RunStage> InterruptAt;  // the observer interrupts once this stage is entered
    std::string Port;                     // empty: the device's
    std::optional<FailureKind> Kind;      // none: programmed
    std::string Text;                     // RECORDS stands for the record count
    int Exit;
    // The stages the observer must see, in order, with the one where the run ended last.
    std::vector<RunStage> Stages;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in place of the
// bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.Name;
}

class RunEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(RunEnds, WithTheFailureWhereItHappened)
{
    const EndCase& c = GetParam();
    sim::SimOptions options;
    if (c.Set)
        c.Set(options);
    // An empty port makes DrivenRun use the simulator's own path; a named one sends the driver
    // there while the simulator still runs unused.
    DrivenRun run(Container105(), options, FastRunOptions(), c.Port);
    run.Observer.Answers = c.Answers;
    if (c.InterruptAt) {
        // The observer records a stage before it calls this, so the stage that is interrupted
        // still belongs to the expected list. Interrupt() is called here from inside Run(), on the
        // same thread.
        run.Observer.OnStage = [&](RunStage stage) {
            if (stage == *c.InterruptAt)
                run.Driver->Interrupt();
        };
    }
    const RunOutcome outcome = run.Driver->Run();

    // Checked first because the next line dereferences it: the observer must have been told the
    // end, whatever the end was.
    ASSERT_TRUE(run.Observer.Outcome);
    EXPECT_EQ(run.Observer.Outcome->Failure.has_value(), outcome.Failure.has_value()) << "told as returned";
    EXPECT_EQ(run.Observer.Stages, c.Stages);
    EXPECT_EQ(cli::ExitCode(outcome), c.Exit);
    EXPECT_FALSE(run.Driver->Wizard().DataMod().Comm.Connected()) << "the port is given back";
    const std::int32_t records = run.Driver->Wizard().RecordCount();
    if (!c.Kind) {
        ASSERT_TRUE(outcome.Programmed()) << outcome.Failure->Text;
        EXPECT_EQ(outcome.DeviceVersion, VersionOf(options.Version));
        // Catches a question that was never asked as well as one too many, since the observer
        // records a question even when it has no answer left.
        EXPECT_EQ(run.Observer.Questions.size(), c.Answers.size());
        ASSERT_FALSE(run.Observer.Progress.empty());
        // Only the last report is compared: it must have reached the full record count and all
        // 3000 bytes of the container's two ranges.
        const RecordProgress& last = run.Observer.Progress.back();
        EXPECT_EQ(last.Index, records);
        EXPECT_EQ(last.Count, records);
        EXPECT_EQ(last.Bytes, last.TotalBytes);
        EXPECT_EQ(last.TotalBytes, 3000u);
        ASSERT_TRUE(Finished(run.Sim));
        const auto memory = run.Sim.MemorySnapshot();
        // Compares the whole memory, so a byte written outside the container's ranges fails the
        // test as well as a missing one.
        EXPECT_EQ(std::vector<std::uint8_t>(memory.begin(), memory.end()), RecordsToMemory(run.Container->RecordList()));
        return;
    }
    ASSERT_TRUE(outcome.Failure);
    EXPECT_EQ(outcome.Failure->Kind, *c.Kind) << outcome.Failure->Text;
    std::string text = c.Text;
    // The record count depends on how the image was cut into records, so the table holds a
    // placeholder of 7 letters that is replaced here by the real number.
    if (const auto at = text.find("RECORDS"); at != std::string::npos)
        text.replace(at, 7, std::to_string(records));
    EXPECT_EQ(outcome.Failure->Text, text);
    // After a failure the loader must not have been told to finish.
    EXPECT_FALSE(run.Sim.Stats().Finished);
}

using enum RunStage;
// Each list is the path of a run that ends in its last stage; Done is missing because only a
// programmed run enters it.
const std::vector<RunStage> ToIdentify{Switches, Port, Identify};
const std::vector<RunStage> ToClearing{Switches, Port, Identify, Clearing};
const std::vector<RunStage> ToProgramming{Switches, Port, Identify, Clearing, Programming};

// The exit status groups the ends: 0 programmed, 1 the device failed on the way, 4 the port could
// not be used, 5 wrong device or declined, 130 interrupted. Port failures expect no stage at all,
// as the port is taken before Switches is entered. Records count from 0 in the simulator and from
// 1 in the text, so NeverAckRecord = 3 is reported as "nr 4". The 1 s in the LoaderSilent text is
// LoaderLimit from FastRunOptions.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunEnds,
    ::testing::Values(
        EndCase{"Programmed", {}, {}, {}, "", {}, "", 0, {Switches, Port, Identify, Clearing, Programming, Done}},
        EndCase{"OlderContainerAcceptedProgrammed", [](auto& o) { o.Version = 110; }, {true}, {},
                "", {}, "", 0, {Switches, Port, Identify, Clearing, Programming, Done}},
        EndCase{"NoDevice", [](auto& o) { o.Silent = true; }, {}, {}, "", FailureKind::NoDevice,
                "Nie wykryto urządzenia", 1, ToIdentify},
        EndCase{"WrongDevice", [](auto& o) { o.Version = 200; }, {}, {}, "", FailureKind::WrongDevice,
                "Połączono z urządzeniem ORN-7 v2.00.\rTen program nie jest przeznaczony do tego urządzenia!", 5,
                ToIdentify},
        EndCase{"Declined", [](auto& o) { o.Version = 104; }, {false}, {}, "", FailureKind::Declined,
                "Na pytanie o wersję odpowiedziano Nie: niczego nie zaprogramowano.", 5, ToIdentify},
        EndCase{"PortMissing", {}, {}, {}, "/dev/orn7-no-such-port", FailureKind::PortUnavailable,
                "Nie ma portu /dev/orn7-no-such-port", 4, {}},
        EndCase{"PortIsNoSerialPort", {}, {}, {}, "/dev/null", FailureKind::PortUnavailable,
                "/dev/null nie jest portem szeregowym", 4, {}},
        EndCase{"ClearingFailed", [](auto& o) { o.EraseTime = 10s; }, {}, {}, "", FailureKind::ClearingFailed,
                "Nie udało się wyczyścić pamięci urządzenia", 1, ToClearing},
        EndCase{"RecordNotAcked", [](auto& o) { o.NeverAckRecord = 3; }, {}, {}, "", FailureKind::RecordNotAcked,
                "Urządzenie nie potwierdziło rekordu nr 4 z RECORDS", 1, ToProgramming},
        EndCase{"EndNotAcked", [](auto& o) { o.NeverAckEnd = true; }, {}, {}, "", FailureKind::EndNotAcked,
                "Urządzenie nie potwierdziło końca programowania", 1, ToProgramming},
        EndCase{"LoaderSilent", [](auto& o) { o.Version = 110; o.SilentLoader = true; }, {true}, {}, "",
                FailureKind::LoaderSilent, "Program ładujący urządzenia nie odpowiedział w ciągu 1 s", 1, ToIdentify},
        EndCase{"DeviceLost", [](auto& o) { o.HangUpAfterRecords = 4; }, {}, {}, "", FailureKind::DeviceLost,
                "Utracono połączenie z urządzeniem", 1, ToProgramming},
        EndCase{"InterruptedAtTheSwitches", {}, {}, Switches, "", FailureKind::Interrupted,
                "Przerwano: do urządzenia nic nie wysłano.", 130, {Switches}},
        EndCase{"InterruptedWhileClearing", [](auto& o) { o.EraseTime = 10s; }, {}, Clearing, "",
                FailureKind::Interrupted, "Przerwano: port jest zamknięty.", 130, ToClearing}),
    [](const auto& p) { return std::string(p.param.Name); });

// The device hears only a line at 9600 8N1 without flow control. A port set otherwise,
// through the component's own settings or behind its back (flow control that no setting of
// the component asks for), carries garbage: the run fails its identification, and the
// device says what it heard wrong. Every programmed run elsewhere proves the right line.
TEST(RunDriver, ALineSetOtherwiseFailsTheIdentification)
{
    // Each case uses one of the two hooks: Set goes through the component while the port is still
    // closed, Spoil changes the open terminal directly.
    const struct {
        const char* Fault;
        std::function<void(TComm64&)> Set;     // before the run
        std::function<void(termios&)> Spoil;   // once the run has the port
    } cases[] = {
        {"linia pracuje z prędkością 19200 bodów; urządzenie 9600", [](TComm64& c) { c.SetBaudRate(cbr19200); }, {}},
        {"linia ma 2 bity stopu; urządzenie 1", [](TComm64& c) { c.SetStopbits(sb2_0); }, {}},
        {"linia ma sterowanie przepływem RTS/CTS; urządzenie żadnego", {}, [](termios& t) { t.c_cflag |= CRTSCTS; }},
        {"linia ma sterowanie przepływem XON/XOFF; urządzenie żadnego", {},
         [](termios& t) { t.c_iflag |= IXON | IXOFF; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fault);
        DrivenRun run(Container105());
        std::mutex lock;
        std::string heard;
        // The callback and the comparison at the end both take the lock, so the fault may be
        // reported from a thread other than the test's. Only the latest fault is kept.
        run.Sim.OnLineFault([&](const std::string& fault) {
            std::lock_guard guard(lock);
            heard = fault;
        });
        if (c.Set)
            c.Set(run.Driver->Wizard().DataMod().Comm);
        // Opened before the run, this descriptor is not kept off by the run's exclusive open.
        const int side = open(run.Sim.PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(side, 0);
        // Switches is the first stage and comes after the port has been opened; a change made
        // earlier could be overwritten when the run sets up the line. Terminal settings belong to
        // the terminal and not to a descriptor, so a change through side also affects the run's
        // port.
        run.Observer.OnStage = [&](RunStage stage) {
            termios t{};
            // Reads the current settings first, so that Spoil changes only its own flags and the
            // rest of the line stays as the run set it.
            if (stage == RunStage::Switches && c.Spoil && tcgetattr(side, &t) == 0) {
                c.Spoil(t);
                EXPECT_EQ(tcsetattr(side, TCSANOW, &t), 0);
            }
        };
        const RunOutcome outcome = run.Driver->Run();
        // Closed before the assertions, because a failing ASSERT leaves the function at once.
        close(side);
        ASSERT_TRUE(outcome.Failure);
        EXPECT_EQ(outcome.Failure->Kind, FailureKind::NoDevice) << outcome.Failure->Text;
        // No frame was understood, yet bytes did arrive. Together the two counts tell a garbled
        // line from a run that sent nothing.
        EXPECT_EQ(run.Sim.Stats().Frames, 0);
        EXPECT_GT(run.Sim.Stats().Unheard, 0u);
        std::lock_guard guard(lock);
        EXPECT_EQ(heard, c.Fault);
    }
}

// Another thread may end a run (a second device's failure, a signal's watcher): the run
// stops where it is and gives its port back.
TEST(RunDriver, InterruptFromAnotherThreadEndsTheRun)
{
    sim::SimOptions options;
    // Keeps the run in Clearing long enough for the other thread to interrupt it there.
    options.EraseTime = 10s;
    DrivenRun run(Container105(), options);
    std::atomic<bool> clearing{false};
    // Latches: once Clearing has been seen the flag stays true, even if a later stage is entered
    // before the other thread looks.
    run.Observer.OnStage = [&](RunStage stage) { clearing = clearing || stage == RunStage::Clearing; };
    std::thread stopper([&] {
        // The 30 s limit lets the thread end even if Clearing never comes. It then interrupts
        // anyway, so Run() can return, and the check of clearing below reports the problem.
        for (auto until = std::chrono::steady_clock::now() + 30s; !clearing.load() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(1ms);
        run.Driver->Interrupt("stopped by the test");
    });
    const RunOutcome outcome = run.Driver->Run();
    // Joined before the first ASSERT: returning early with a joinable std::thread would terminate
    // the whole test program.
    stopper.join();
    EXPECT_TRUE(clearing.load());
    ASSERT_TRUE(outcome.Failure);
    EXPECT_EQ(outcome.Failure->Kind, FailureKind::Interrupted);
    // The text given to Interrupt() replaces the driver's own wording, which the table above
    // expects when none is given.
    EXPECT_EQ(outcome.Failure->Text, "stopped by the test");
    EXPECT_FALSE(run.Driver->Wizard().DataMod().Comm.Connected());
}

}  // namespace
}  // namespace orn7::test
