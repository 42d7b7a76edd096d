// The run driver's whole runs against the virtual ORN-7: every way a run ends, with the
// failure value made where it ended and the exit status orn7 gives it.
#include "RunHarness.h"

#include "runs/Outcome.h"
#include "firmware/Bytes.h"
#include "firmware/Image.h"
#include "link/LoaderConstants.h"
#include "serial/EventThreads.h"
#include "sim/VirtualDevice.h"
#include "wizard/Texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    DrivenRun run(Container105(), options, FastRunOptions(), c.Port);
    run.Observer.Answers = c.Answers;
    if (c.InterruptAt) {
        run.Observer.OnStage = [&](RunStage stage) {
            if (stage == *c.InterruptAt)
                run.Driver->Interrupt();
        };
    }
    const RunOutcome outcome = run.Driver->Run();

    ASSERT_TRUE(run.Observer.Outcome);
    EXPECT_EQ(run.Observer.Outcome->Failure.has_value(), outcome.Failure.has_value()) << "told as returned";
    EXPECT_EQ(run.Observer.Stages, c.Stages);
    EXPECT_EQ(runs::Code(runs::RowOf(runs::OutcomeOf(outcome)).Exit), c.Exit);
    EXPECT_FALSE(run.Driver->Wizard().DataMod().Comm.Connected()) << "the port is given back";
    const std::int32_t records = run.Driver->Wizard().RecordCount();
    if (!c.Kind) {
        ASSERT_TRUE(outcome.Programmed()) << outcome.Failure->Text;
        EXPECT_EQ(outcome.DeviceVersion, VersionOf(options.Version));
        EXPECT_EQ(run.Observer.Questions.size(), c.Answers.size());
        ASSERT_FALSE(run.Observer.Progress.empty());
        const RecordProgress& last = run.Observer.Progress.back();
        EXPECT_EQ(last.Index, records);
        EXPECT_EQ(last.Count, records);
        EXPECT_EQ(last.Bytes, last.TotalBytes);
        EXPECT_EQ(last.TotalBytes, 3000u);
        ASSERT_TRUE(Finished(run.Sim));
        const auto memory = run.Sim.MemorySnapshot();
        EXPECT_EQ(std::vector<std::uint8_t>(memory.begin(), memory.end()), RecordsToMemory(run.Container->RecordList()));
        return;
    }
    ASSERT_TRUE(outcome.Failure);
    EXPECT_EQ(outcome.Failure->Kind, *c.Kind) << outcome.Failure->Text;
    std::string text = c.Text;
    if (const auto at = text.find("RECORDS"); at != std::string::npos)
        text.replace(at, 7, std::to_string(records));
    EXPECT_EQ(outcome.Failure->Text, text);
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
        // Before the run: the simulator's thread may still tell a fault as the run goes.
        std::mutex lock;
        std::string heard;
        DrivenRun run(Container105());
        run.Sim.OnLineFault([&](const std::string& fault) {
            std::lock_guard guard(lock);
            heard = fault;
        });
        if (c.Set)
            c.Set(run.Driver->Wizard().DataMod().Comm);
        // Opened before the run, this descriptor is not kept off by the run's exclusive open.
        const int side = open(run.Sim.PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(side, 0);
        run.Observer.OnStage = [&](RunStage stage) {
            termios t{};
            if (stage == RunStage::Switches && c.Spoil && tcgetattr(side, &t) == 0) {
                c.Spoil(t);
                EXPECT_EQ(tcsetattr(side, TCSANOW, &t), 0);
            }
        };
        const RunOutcome outcome = run.Driver->Run();
        close(side);
        ASSERT_TRUE(outcome.Failure);
        EXPECT_EQ(outcome.Failure->Kind, FailureKind::NoDevice) << outcome.Failure->Text;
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

// The link's log of a run, and one look at the port as the check after the finish sends its
// first request: the opens of the port's device until then, and another program's open.
class CheckWatch {
public:
    explicit CheckWatch(DrivenRun& run) : Port(run.Sim.PortPath()), Opens(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(Opens, 0);
        EXPECT_GE(inotify_add_watch(Opens, Port.c_str(), IN_OPEN), 0);
        run.Driver->Wizard().DataMod().SetLog([this](const std::string& line) { Logged(line); });
    }
    ~CheckWatch() { close(Opens); }
    CheckWatch(const CheckWatch&) = delete;
    CheckWatch& operator=(const CheckWatch&) = delete;

    static inline const std::string FinishFrame =
        "TX:" + HexDump(std::array<std::uint8_t, 5>{0xEE, 0xEE, 0x00, FinishKey >> 8, FinishKey & 0xFF});
    static inline const std::string StatusQuery = "TX:FF FF 00 80 7E ";

    std::vector<std::string> Lines() const
    {
        std::lock_guard guard(Lock);
        return All;
    }
    // Nothing when the check sent no request into the run's log.
    std::optional<OpenFailure> OtherOpen() const
    {
        std::lock_guard guard(Lock);
        return Seen;
    }
    int OpensBeforeTheCheck() const
    {
        std::lock_guard guard(Lock);
        return OpenCount;
    }

private:
    void Logged(const std::string& line)
    {
        std::lock_guard guard(Lock);
        All.push_back(line);
        if (line.starts_with(FinishFrame))
            Finished = true;
        else if (Finished && !Seen && line == StatusQuery)
            Look();
    }

    void Look()
    {
        std::array<char, 4096> events{};
        for (ssize_t n; (n = read(Opens, events.data(), events.size())) > 0;) {
            for (ssize_t at = 0; at < n;) {
                inotify_event event{};
                std::memcpy(&event, events.data() + at, sizeof event);
                at += static_cast<ssize_t>(sizeof event + event.len);
                OpenCount += (event.mask & IN_OPEN) ? 1 : 0;
            }
        }
        TComm64 other;
        other.DeviceName = Port;
        Seen = other.Open() ? OpenFailure::None : other.LastOpenError().Kind;
    }

    const std::string Port;
    const int Opens;
    mutable std::mutex Lock;
    std::vector<std::string> All;
    bool Finished = false;
    std::optional<OpenFailure> Seen;
    int OpenCount = 0;
};

// The status reply of an application of this version, as the device sends it.
std::string StatusReplyDump(int version)
{
    std::vector<std::uint8_t> frame{0xFF, 0xFF, 0x00, 0x06, 0x80, 0x00, static_cast<std::uint8_t>(version / 100),
                                    static_cast<std::uint8_t>(version / 10 % 10), static_cast<std::uint8_t>(version % 10), 0};
    frame.back() = ByteSum(frame, static_cast<std::int32_t>(frame.size()));
    return HexDump(frame);
}

// After the finish the run asks the device, restarted into its application, who it is: on
// the port it has held since it began, so that no other program can take the port in between
// (two stations on one port), and through the run's own link, whose log shows the check's
// requests and the device's answer as it shows the rest of the run.
TEST(RunDriver, TheCheckAfterTheFinishAsksOnTheRunsPortAndLogsIt)
{
    const struct {
        int VersionAfter;
        std::string Failure;  // empty: programmed
        std::string After;
    } cases[] = {
        {105, "", "1.05"},
        {104, "Urządzenie nie wróciło jako właśnie wysłane oprogramowanie: zgłasza v1.04, a wysłane oprogramowanie to v1.05 A2",
         "1.04"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.VersionAfter);
        sim::SimOptions options;
        options.VersionAfter = c.VersionAfter;
        RunOptions check = FastRunOptions();
        check.Verify = true;
        DrivenRun run(Container105(), options, check);
        CheckWatch watch(run);
        const RunOutcome outcome = run.Driver->Run();

        if (c.Failure.empty()) {
            EXPECT_TRUE(outcome.Programmed()) << outcome.Failure->Text;
            EXPECT_EQ(run.Observer.Stages.back(), RunStage::Done);
        } else {
            ASSERT_TRUE(outcome.Failure);
            EXPECT_EQ(outcome.Failure->Kind, FailureKind::NotVerified);
            EXPECT_EQ(outcome.Failure->Text, c.Failure);
            EXPECT_EQ(run.Observer.Stages.back(), RunStage::Verify);
        }
        EXPECT_EQ(outcome.VersionAfter, c.After);
        EXPECT_FALSE(run.Driver->Wizard().DataMod().Comm.Connected()) << "the port is given back at the end";

        ASSERT_TRUE(watch.OtherOpen()) << "no request of the check in the run's log";
        EXPECT_EQ(*watch.OtherOpen(), OpenFailure::Busy) << "the port is held as the check asks";
        EXPECT_EQ(watch.OpensBeforeTheCheck(), 1) << "one open for the run and its check";
        // The device's answer to the check, after the finish, among the run's other answers.
        const auto lines = watch.Lines();
        auto at = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with(CheckWatch::FinishFrame); });
        at = std::find(at, lines.end(), CheckWatch::StatusQuery);
        std::string received;
        for (; at != lines.end(); ++at)
            if (at->starts_with("RX:"))
                received += at->substr(3);
        EXPECT_NE(received.find(StatusReplyDump(c.VersionAfter)), std::string::npos) << received;
    }
}

// Refuses this process any thread beyond those it has (a limit on a user's processes, as
// ulimit -u sets it), or lifts that again; true when the limit binds as asked. Root is not
// held to the limit: the first call gives root up.
bool LimitThreads(bool limited)
{
    if (geteuid() == 0) {
        constexpr uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0)
            return false;
    }
    rlimit now{};
    if (getrlimit(RLIMIT_NPROC, &now) != 0)
        return false;
    // The soft limit only: it can be raised again, up to the hard one.
    static const rlim_t unlimited = now.rlim_cur;
    now.rlim_cur = limited ? 1 : unlimited;
    if (setrlimit(RLIMIT_NPROC, &now) != 0)
        return false;
    try {
        std::thread([] {}).join();
        return !limited;
    } catch (const std::system_error&) {
        return limited;
    }
}

// Whether this system holds a process to the limit (a container may not).
bool ThreadsCanBeRefused()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(LimitThreads(true) ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Refuses threads once the run's worker is up: the port's event thread is the next to start.
class RefusingObserver final : public RunObserver {
public:
    std::vector<RunStage> Stages;
    bool Limited = false;
    void StageEntered(RunStage stage) override { Stages.push_back(stage); }
    void Tick() override
    {
        if (!Limited)
            Limited = LimitThreads(true);
    }
};

// A run that the system refuses a thread as it begins (its worker, or its port's event
// thread), then another on the same port once threads can be had again. Says on stderr how
// each ended, and exits 0 when both ended as they should.
[[noreturn]] void RunWithoutThreads(bool refuseTheWorker, bool virtualPort)
{
    std::optional<sim::VirtualDevice> device;
    std::optional<sim::Simulator> simulator;
    std::string port = "SYM:ORN-7-no-threads";
    if (virtualPort) {
        device.emplace(port, sim::SimOptions{});
    } else {
        simulator.emplace();
        if (simulator->Start())
            _exit(10);
        port = simulator->PortPath();
        chmod(port.c_str(), 0666);  // for the user the test becomes
    }
    const auto container = Container105();
    {
        RefusingObserver observer;
        RunDriver driver(*container, port, observer, FastRunOptions());
        if (refuseTheWorker)
            observer.Limited = LimitThreads(true);
        const RunOutcome outcome = driver.Run();
        if (!observer.Limited)
            _exit(11);
        std::fprintf(stderr, "[%s]\n", outcome.Failure ? outcome.Failure->Text.c_str() : "programmed");
        const FailureKind expected = refuseTheWorker ? FailureKind::OutOfResources : FailureKind::PortUnavailable;
        if (!outcome.Failure || outcome.Failure->Kind != expected || !observer.Stages.empty() || outcome.LoaderEntered)
            _exit(12);
    }
    if (!LimitThreads(false))
        _exit(13);
    RecordingObserver observer;
    RunDriver driver(*container, port, observer, FastRunOptions());
    const RunOutcome outcome = driver.Run();
    std::fprintf(stderr, "then [%s]\n", outcome.Failure ? outcome.Failure->Text.c_str() : "programmed");
    // The verdict is the exit status: nothing of the test binary runs after it, so the ports'
    // event threads are joined here, as a program's end joins them.
    WaitForEventThreads();
    _exit(outcome.Programmed() ? 0 : 14);
}

// Out of threads, a run ends as a failure that says why, nothing sent, and the program goes
// on: no abort, no thread left joinable on the way out, the port given back for the next run.
TEST(RunDriverDeathTest, AThreadTheSystemRefusesFailsTheRunWithItsReason)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!ThreadsCanBeRefused())
        GTEST_SKIP() << "this system starts threads beyond a limit on processes";
    const std::string refused = "Zasoby chwilowo niedostępne\\]\nthen \\[programmed\\]";
    EXPECT_EXIT(RunWithoutThreads(true, false), ::testing::ExitedWithCode(0),
                "\\[Nie można uruchomić wątku roboczego programowania: " + refused);
    EXPECT_EXIT(RunWithoutThreads(false, false), ::testing::ExitedWithCode(0),
                "\\[/dev/pts/[0-9]+: nie można uruchomić wątku zdarzeń portu: " + refused);
    EXPECT_EXIT(RunWithoutThreads(false, true), ::testing::ExitedWithCode(0),
                "\\[SYM:ORN-7-no-threads: nie można uruchomić wątku zdarzeń portu: " + refused);
}

}  // namespace
}  // namespace orn7::test
