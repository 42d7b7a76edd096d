// orn7-programmer.exe, the real program under Wine on a virtual X display, driven from outside
// as a user would: its windows found by process, its buttons clicked (BN_CLICKED), its
// controls' texts read with WM_GETTEXT and the list messages, the panels' colours read from
// the screen. The device is the virtual ORN-7 inside the program (--simulate) or the native
// `orn7 simulate` on a pseudo-terminal linked as a COM port.
#include "MinisignFixtures.h"
#include "WineSupport.h"

#include "firmware/Bytes.h"
#include "firmware/Firmware.h"
#include "firmware/Image.h"
#include "link/LoaderConstants.h"
#include "win32/Look.h"
#include "win32/UAbout.h"
#include "win32/ULog.h"
#include "win32/URoot.h"
#include "wizard/Texts.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

namespace orn7::test {
namespace {

using win32::Utf8;
using win32::Wide;

// Asked of the control itself: GetWindowText would give another process's control only the
// title stored with its window, which a combo box or an edit control does not keep.
std::string WindowText(HWND window)
{
    // The length comes back without the terminator. A program that hangs or takes over five
    // seconds yields "<no answer>", so a comparison fails with something readable and the test run
    // does not block.
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return "<no answer>";
    // One character more than the length, since WM_GETTEXT counts the terminator in the size it is
    // given but not in its result: "Dalej" needs a buffer of 6, returns 5 and is cut back to 5.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    // The system copies WM_GETTEXT's buffer between processes, so a pointer into this process
    // works. If this second call times out, got stays 0 and the text is empty.
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                        5000, &got);
    text.resize(got);
    return Utf8(text);
}

// A core text as a message box shows it: "\r" is a line break.
std::string Shown(const std::string& text)
{
    // "a\rb" becomes "a\r\nb", so a text constant of the program can be compared with what
    // MessageText reads from the box.
    std::string out;
    for (const char c : text)
        out += c == '\r' ? std::string("\r\n") : std::string(1, c);
    return out;
}

void SetText(HWND window, const std::string& text)
{
    // Sent, not posted: the call returns once the control has taken the text, so a click posted
    // afterwards finds it there, and the temporary wide string lives long enough.
    SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
}

const std::string ProgrammerExe = ORN7_PROGRAMMER_EXE;


std::string ClassName(HWND window)
{
    // A longer name would be cut to 63 characters; a failed call leaves the zeros, which read as
    // an empty name that matches no class searched for.
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return Utf8(name);
}

// Searches children at every depth, where GetDlgItem would look only at direct ones. Gives the
// first window with the id, or null if there is none.
HWND FindDescendant(HWND parent, int id)
{
    struct Search {
        int Id;
        HWND Found = nullptr;
    } search{id};
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (GetDlgCtrlID(child) != s->Id)
                return TRUE;
            s->Found = child;
            // FALSE ends the enumeration at the first match; TRUE above asks for the next child.
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// The running program and its windows.
class Programmer {
public:
    // Quotes each argument so that a path with spaces stays one argument. Quotation marks inside
    // an argument are not escaped, so callers must pass none.
    explicit Programmer(const std::vector<std::string>& arguments)
    {
        std::wstring line = L"\"" + Wide(ProgrammerExe) + L"\"";
        for (const auto& argument : arguments)
            line += L" \"" + Wide(argument) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // CreateProcessW may write into the command line, hence the modifiable buffer. On failure
        // process_ is zeroed, which Started() reports and the destructor takes as nothing to clean
        // up.
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_))
            process_ = {};
    }

    // Ends a program that a failed assertion left running. Tests declare their Peer or TempDir
    // before the Programmer, so the program goes first, while its port and folder still exist.
    ~Programmer()
    {
        if (!process_.hProcess)
            return;
        // A wait of zero only asks whether the process has already ended.
        if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0)
            TerminateProcess(process_.hProcess, 1);
        // TerminateProcess returns before the process is gone; the wait gives it time to let go of
        // its files and port.
        WaitForSingleObject(process_.hProcess, 5000);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }

    // A copy would close the same two handles a second time.
    Programmer(const Programmer&) = delete;
    Programmer& operator=(const Programmer&) = delete;

    // A visible top-level window of the program with this class ("#32770": a message box).
    HWND TopLevel(const std::string& windowClass) const
    {
        // Carries the search's input and result through the callback's single LPARAM, as the
        // callback must be a lambda without captures.
        struct Search {
            DWORD Process;
            std::string Class;
            HWND Found = nullptr;
        } search{process_.dwProcessId, windowClass};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                // All three must match: the process keeps out other programs' windows, and
                // visibility keeps out a form that exists but is hidden, such as the closed log.
                if (owner != s->Process || !IsWindowVisible(window) || ClassName(window) != s->Class)
                    return TRUE;
                s->Found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.Found;
    }

    // Polls TopLevel and returns null if the window does not show before WaitFor gives up, so
    // callers assert on the result.
    HWND WaitForTopLevel(const std::string& windowClass) const
    {
        HWND found = nullptr;
        WaitFor([&] { return (found = TopLevel(windowClass)) != nullptr; });
        return found;
    }

    // The main window, once it shows.
    HWND Main()
    {
        // Only a window that was found is kept; after a null the next call searches again.
        if (!main_)
            main_ = WaitForTopLevel("TForm1");
        return main_;
    }

    HWND Control(int id) { return FindDescendant(Main(), id); }
    std::string Text(int id) { return WindowText(Control(id)); }
    // What a click on an enabled button tells its window. BM_CLICK would go through the
    // button's mouse capture, which Wine gives up whenever the X display moves the focus
    // (another program's window coming or going): the click is then lost.
    void Click(int id) { ClickOn(Control(id)); }
    bool Enabled(int id) { return IsWindowEnabled(Control(id)); }

    // What the panel shows on the screen, read inside its bevel, left of its caption.
    COLORREF Color(int id)
    {
        RECT area;
        GetWindowRect(Control(id), &area);
        const HDC screen = GetDC(nullptr);
        // Reads the screen itself, so it sees what was really painted, but also any window lying
        // over the panel. Tests that open another window must keep it off the panels.
        const COLORREF color = GetPixel(screen, area.left + 4, area.top + 4);
        ReleaseDC(nullptr, screen);
        return color;
    }
    bool WaitForColor(int id, COLORREF color, std::chrono::milliseconds limit = kPatience)
    {
        return WaitFor([&] { return Color(id) == color; }, limit);
    }

    // The message box that shows, its text, and the press of one of its buttons.
    HWND WaitForMessageBox() const { return WaitForTopLevel("#32770"); }
    static std::string MessageText(HWND box)
    {
        std::string text;
        EnumChildWindows(
            box,
            [](HWND child, LPARAM data) -> BOOL {
                if (ClassName(child) == "Static")
                    *reinterpret_cast<std::string*>(data) += WindowText(child);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&text));
        return text;
    }
    static void Press(HWND box, int button) { ClickOn(GetDlgItem(box, button)); }
    static void ClickOn(HWND button)
    {
        if (button && IsWindowEnabled(button))
            PostMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
    }

    // The exit code once the program has ended, or -1.
    int WaitForExit(std::chrono::milliseconds limit = kPatience)
    {
        DWORD code = 0;
        // A timeout and a failed query both give -1, so a test can also use a short limit to show
        // that the program is still running.
        if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0
            || !GetExitCodeProcess(process_.hProcess, &code))
            return -1;
        return static_cast<int>(code);
    }

    bool Started() const { return process_.hProcess != nullptr; }

private:
    PROCESS_INFORMATION process_{};
    HWND main_ = nullptr;
};

using Id = TForm1::ControlId;
// Compared exactly with the pixel read by Color, so these must equal the colours the program
// paints with.
constexpr COLORREF Lime = RGB(0, 255, 0);
constexpr COLORREF Red = RGB(255, 0, 0);
// The colour of a panel that is neither active nor failed. It is asked of the system at start, as
// it depends on the desktop's settings.
const COLORREF ButtonFace = GetSysColor(COLOR_BTNFACE);
// In the order of the wizard's steps; the tests compare the sequence they observe with this array,
// so the order matters.
constexpr Id StepPanels[] = {Id::IdPanelDipSwitch, Id::IdPanelRS232, Id::IdPanelFndORN,
                             Id::IdPanelClrMemory, Id::IdPanelProg,  Id::IdPanelKoniecProg};

// The one step panel that is lime, or 0.
int LimePanel(Programmer& program)
{
    // Each panel is a separate look at the screen, so a change of step in the middle of the loop
    // can give 0; callers that poll must ignore it.
    for (const Id panel : StepPanels)
        if (program.Color(panel) == Lime)
            return panel;
    return 0;
}

// A file that is missing or cannot be opened gives no bytes, so a caller polling for the device's
// memory just sees a mismatch and tries again.
std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The whole memory a device should hold after a run with the built-in container, which is what the
// empty path loads. EXPECT is used because ASSERT needs a function that returns void.
std::vector<std::uint8_t> BuiltInMemory()
{
    TFirmWare container;
    EXPECT_TRUE(container.LoadFirmware({}));
    return RecordsToMemory(container.RecordList());
}

std::size_t BuiltInRecordCount()
{
    TFirmWare container;
    EXPECT_TRUE(container.LoadFirmware({}));
    return container.RecordList().size();
}

// Splits at "\r\n" and keeps empty lines: "a\r\nb\r\n" gives "a", "b" and "". The result has at
// least one element, even for an empty text, so back() can be used on it.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= text.size();) {
        // Without another break find gives npos, and min turns that into the end of the text. The
        // last line is then taken and at moves past the end, which ends the loop.
        const std::size_t end = std::min(text.find("\r\n", at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        char display[256];
        // Zero means the variable is unset or empty. A value too long for the buffer returns the
        // size needed, which still counts as a display. Skipping in SetUp keeps the test's body
        // from running.
        if (GetEnvironmentVariableA("DISPLAY", display, sizeof display) == 0)
            GTEST_SKIP() << "no X display for the window (scripts/test starts Xvfb)";
    }

    // Next on the switch step and on the port step, then the panels as they turn lime, until
    // the end panel does or a message box shows.
    static std::vector<int> RunFromTheStart(Programmer& program)
    {
        // The click waits until the step shows, so it cannot arrive before the wizard is ready for
        // it. These are EXPECTs because the function returns a value; a failure does not stop the
        // caller.
        EXPECT_TRUE(program.WaitForColor(Id::IdPanelDipSwitch, Lime));
        program.Click(Id::IdButDalej);
        EXPECT_TRUE(program.WaitForColor(Id::IdPanelRS232, Lime));
        EXPECT_TRUE(WaitFor([&] { return program.Enabled(Id::IdButDalej); }));
        program.Click(Id::IdButDalej);
        std::vector<int> order{Id::IdPanelDipSwitch, Id::IdPanelRS232};
        WaitFor(
            [&] {
                const int lime = LimePanel(program);
                // Polling sees the same panel many times, and 0 between two steps; only a change
                // to another lime panel is recorded.
                if (lime != 0 && lime != order.back())
                    order.push_back(lime);
                // The message box must end the wait too, as a question or a failure holds the run
                // and the end panel would never light.
                return lime == Id::IdPanelKoniecProg || program.TopLevel("#32770");
            },
            120s);
        // Returned after a timeout as well, so callers check what the last panel is.
        return order;
    }

    // Next on the switch step and on the port step, until the run is programming.
    static ::testing::AssertionResult StartProgramming(Programmer& program)
    {
        if (!program.Main())
            return ::testing::AssertionFailure() << "no main window";
        if (!program.WaitForColor(Id::IdPanelDipSwitch, Lime))
            return ::testing::AssertionFailure() << "the switch step did not show";
        program.Click(Id::IdButDalej);
        if (!WaitFor([&] { return program.Enabled(Id::IdButDalej); }))
            return ::testing::AssertionFailure() << "Dalej stayed off on the port step";
        program.Click(Id::IdButDalej);
        if (!program.WaitForColor(Id::IdPanelProg, Lime, 120s)) {
            const HWND message = program.TopLevel("#32770");
            return ::testing::AssertionFailure() << "the run did not reach programming; the lime panel: "
                                                 << LimePanel(program) << "; a message box: "
                                                 << (message ? Programmer::MessageText(message) : "none");
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(Window, SimulateShowsTheWizardAndTwoClicksOnDalejProgramTheVirtualDevice)
{
    Programmer program({"--simulate-fast"});
    ASSERT_TRUE(program.Main()) << "no main window";
    EXPECT_EQ(WindowText(program.Main()), "Program urządzenia ORN-7  1.05 A2");
    RECT client;
    GetClientRect(program.Main(), &client);
    EXPECT_EQ(client.right, 434);
    EXPECT_EQ(client.bottom, 468);
    EXPECT_EQ(program.Text(Id::IdPanelDipSwitch), texts::PanelDipSwitch);
    EXPECT_EQ(program.Text(Id::IdPanelKoniecProg), texts::PanelKoniecProg);
    EXPECT_EQ(program.Text(Id::IdButDalej), "Dalej");
    EXPECT_EQ(program.Text(Id::IdButStop), "Przerwij");
    // The virtual port is listed and chosen.
    EXPECT_EQ(program.Text(Id::IdComboBox1), "SYM:ORN-7");
    EXPECT_NE(SendMessageW(program.Control(Id::IdComboBox1), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                           reinterpret_cast<LPARAM>(L"SYM:ORN-7")),
              CB_ERR);
    EXPECT_FALSE(IsWindowVisible(program.Control(Id::IdBar))) << "no bar before records are sent";

    // The virtual device clears at once: its clearing panel is lime for a few milliseconds,
    // which a look from outside may miss. Every panel seen comes in the steps' order.
    const std::vector<int> order = RunFromTheStart(program);
    std::vector<int> expected(std::begin(StepPanels), std::end(StepPanels));
    if (std::find(order.begin(), order.end(), Id::IdPanelClrMemory) == order.end())
        std::erase(expected, Id::IdPanelClrMemory);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(program.Text(Id::IdPanelKoniecProg), texts::Success);
    EXPECT_EQ(program.Color(Id::IdPanelProg), ButtonFace);
}

TEST_F(Window, ProgramsTheSeparateVirtualDeviceThroughACOMPort)
{
    // Version 104 is older than the container's 1.05, which is what brings up the question further
    // down.
    Peer device(2, {"run", NativeOrn7(), "simulate", "--version", "104", "--link", "{link}", "--out",
                    "{dir}/memory.bin"});
    ASSERT_TRUE(device.Ready());
    Programmer program({});
    ASSERT_TRUE(program.Main());
    EXPECT_EQ(program.Text(Id::IdComboBox1), "---");
    ASSERT_TRUE(program.WaitForColor(Id::IdPanelDipSwitch, Lime));
    program.Click(Id::IdButDalej);
    ASSERT_TRUE(program.WaitForColor(Id::IdPanelRS232, Lime));
    // The combo box is off until the port step allows a choice; only then is the port's name typed
    // into it.
    ASSERT_TRUE(WaitFor([&] { return program.Enabled(Id::IdComboBox1); }));
    SetText(program.Control(Id::IdComboBox1), device.Port());
    program.Click(Id::IdButDalej);

    // An older device: the newer file's question, answered Yes.
    const HWND question = program.WaitForMessageBox();
    ASSERT_TRUE(question);
    EXPECT_EQ(WindowText(question), "Uwaga!");
    EXPECT_EQ(Programmer::MessageText(question),
              "Ładowana wersja programu (1.05 A2) jest nowszą wersją programu dla tego urządzenia !\r\n"
              "Czy przeprowadzić programowanie ?");
    Programmer::Press(question, IDYES);
    ASSERT_TRUE(program.WaitForColor(Id::IdPanelKoniecProg, Lime, 180s));
    // The end panel's colour and its text are read separately, so the text gets its own wait.
    EXPECT_TRUE(WaitFor([&] { return program.Text(Id::IdPanelKoniecProg) == texts::Success; }))
        << program.Text(Id::IdPanelKoniecProg);
    // The device may write its file after the program reports success, so the comparison is
    // repeated until the file is complete and equal.
    EXPECT_TRUE(WaitFor([&] { return ReadAll(device.Win("memory.bin")) == BuiltInMemory(); }));
}

TEST_F(Window, TheVersionQuestionAnsweredNoEndsTheRunBeforeAnythingIsErased)
{
    Programmer program({"--simulate-fast=104"});
    ASSERT_TRUE(program.Main());
    RunFromTheStart(program);
    const HWND question = program.WaitForMessageBox();
    ASSERT_TRUE(question);
    Programmer::Press(question, IDNO);
    // Back to the start, nothing cleared.
    EXPECT_TRUE(program.WaitForColor(Id::IdPanelDipSwitch, Lime));
    EXPECT_EQ(program.Color(Id::IdPanelClrMemory), ButtonFace);
}

TEST_F(Window, AFailureTurnsItsPanelRedAndSaysWhy)
{
    // The connection drops while records are being sent, so the programming panel is the one
    // expected to turn red. The first message box must already be the failure, with no version
    // question before it.
    Peer device(2, {"run", NativeOrn7(), "simulate", "--hang-up-after", "10", "--link", "{link}"});
    ASSERT_TRUE(device.Ready());
    Programmer program({});
    ASSERT_TRUE(program.Main());
    ASSERT_TRUE(program.WaitForColor(Id::IdPanelDipSwitch, Lime));
    program.Click(Id::IdButDalej);
    ASSERT_TRUE(WaitFor([&] { return program.Enabled(Id::IdComboBox1); }));
    SetText(program.Control(Id::IdComboBox1), device.Port());
    program.Click(Id::IdButDalej);
    const HWND message = program.WaitForMessageBox();
    ASSERT_TRUE(message);
    EXPECT_EQ(Programmer::MessageText(message), "Utracono połączenie z urządzeniem");
    // Painted by the message box's own loop, maybe a moment after it shows.
    EXPECT_TRUE(program.WaitForColor(Id::IdPanelProg, Red, 5s));
    Programmer::Press(message, IDOK);
}

TEST_F(Window, AbortAnsweredNoGoesOnAndAnsweredYesStopsTheRun)
{
    // At the line's pace, so that the records take long enough to be stopped while they go.
    Programmer program({"--simulate"});
    ASSERT_TRUE(StartProgramming(program));

    program.Click(Id::IdButStop);
    HWND question = program.WaitForMessageBox();
    ASSERT_TRUE(question);
    EXPECT_EQ(Programmer::MessageText(question),
              "Czy napewno przerwać proces programowania ?\r\nPrzerwanie programowania spowoduje, że urządzenie nie "
              "będzie działać !");
    Programmer::Press(question, IDNO);
    // The first box must be gone before the second click, or the next wait could find the old box
    // and press a button in it.
    ASSERT_TRUE(WaitFor([&] { return !program.TopLevel("#32770"); }));
    EXPECT_TRUE(program.Enabled(Id::IdButStop)) << "the run goes on";

    program.Click(Id::IdButStop);
    question = program.WaitForMessageBox();
    ASSERT_TRUE(question);
    Programmer::Press(question, IDYES);
    EXPECT_TRUE(program.WaitForColor(Id::IdPanelDipSwitch, Lime));
    // After an abort neither panel may keep the lime of a running step or the red of a failure.
    EXPECT_EQ(program.Color(Id::IdPanelProg), ButtonFace);
    EXPECT_EQ(program.Color(Id::IdPanelKoniecProg), ButtonFace);
}

TEST_F(Window, TheLogCollectsOnlyWhileItShowsAndKeepsItsLinesWhenClosed)
{
    // At the line's pace, so that frames still go once the log is open.
    Programmer program({"--simulate"});
    ASSERT_TRUE(StartProgramming(program));

    // Frames went both ways while the log was hidden: none of them stands in it.
    program.Click(Id::IdButton1);
    const HWND log = program.WaitForTopLevel("TForm2");
    ASSERT_TRUE(log);
    EXPECT_EQ(WindowText(log), "Form2");
    RECT outer;
    GetWindowRect(log, &outer);
    EXPECT_EQ(outer.right - outer.left, 672);
    EXPECT_EQ(outer.bottom - outer.top, 447);
    const HWND memo = FindDescendant(log, TForm2::IdMemo1);
    // The log's length soon after opening. Growth by more than 100 characters then proves that
    // lines arrive while it shows, whatever it held at first.
    const std::size_t shownFirst = WindowText(memo).size();
    EXPECT_EQ(WindowText(memo).find("TX:FF FF 00 80 7E"), std::string::npos) << "no identify request from before it opened";
    ASSERT_TRUE(WaitFor([&] { return WindowText(memo).size() > shownFirst + 100; }));

    // Closing only hides it; Log shows the same window with its lines again.
    PostMessageW(log, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(log); }));
    const std::string kept = WindowText(memo);
    // The run goes on during this half second, so frames are exchanged that the hidden log must
    // leave out.
    Sleep(500);
    EXPECT_EQ(WindowText(memo), kept) << "nothing is added while it is hidden";
    program.Click(Id::IdButton1);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(log) != FALSE; }));
    EXPECT_EQ(program.WaitForTopLevel("TForm2"), log) << "one log window";
    // Only the beginning is compared, as new lines may have been added since the log showed again.
    EXPECT_EQ(WindowText(memo).substr(0, kept.size()), kept);
}

TEST_F(Window, TheLogTakesEveryLineOfSeveralRunsAndKeepsTheNewestInView)
{
    Programmer program({"--simulate-fast"});
    ASSERT_TRUE(program.Main());
    program.Click(Id::IdButton1);
    const HWND log = program.WaitForTopLevel("TForm2");
    ASSERT_TRUE(log);
    // Beside the main window, whose panels the runs are read from on the screen.
    RECT main;
    GetWindowRect(program.Main(), &main);
    SetWindowPos(log, nullptr, main.right, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const HWND memo = FindDescendant(log, TForm2::IdMemo1);
    EXPECT_TRUE(GetWindowLongW(memo, GWL_STYLE) & WS_VSCROLL);

    // The finish request is the one frame whose key is fixed.
    const std::array<std::uint8_t, 5> finishHead{CommandMark, CommandMark, 0x00, FinishKey >> 8, FinishKey & 0xFF};
    const std::string finishLine = "TX:" + HexDump(finishHead);
    const std::size_t records = BuiltInRecordCount();
    ASSERT_GT(records, 100u) << "more lines than the window shows at once";
    for (int run = 1; run <= 3; ++run) {
        const std::vector<int> order = RunFromTheStart(program);
        ASSERT_EQ(order.back(), Id::IdPanelKoniecProg) << "run " << run;
        // The device's answer to the finish request is logged before the end panel lights.
        std::vector<std::string> lines;
        EXPECT_TRUE(WaitFor([&] {
            lines = Lines(WindowText(memo));
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(finishLine); })
                   == run;
        })) << "run " << run << ": " << lines.size() << " lines, the last: " << lines.back();

        // Every record of every run, in order; a record sent again logs its line again.
        std::vector<std::size_t> sent;
        for (const std::string& line : lines)
            if (const auto at = line.find(" --- wOczek "); at != std::string::npos && line[0] >= '0' && line[0] <= '9')
                if (const std::size_t index = std::stoul(line.substr(0, at)); sent.empty() || sent.back() != index)
                    sent.push_back(index);
        std::vector<std::size_t> expected;
        for (int r = 0; r < run; ++r)
            for (std::size_t i = 0; i < records; ++i)
                expected.push_back(i);
        EXPECT_EQ(sent, expected) << "run " << run;
        const auto finish = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& l) { return l.starts_with(finishLine); });
        ASSERT_NE(finish, lines.rend());
        EXPECT_NE(finish, lines.rbegin()) << "the device's answer follows the finish request";
        EXPECT_TRUE(lines.back().starts_with("RX:")) << lines.back();

        // The last line is in view, even after the user scrolled back to the top.
        const auto length = SendMessageW(memo, WM_GETTEXTLENGTH, 0, 0);
        const auto position = SendMessageW(memo, EM_POSFROMCHAR, static_cast<WPARAM>(length - 1), 0);
        RECT client;
        GetClientRect(memo, &client);
        EXPECT_GE(static_cast<short>(HIWORD(position)), 0) << "run " << run;
        EXPECT_LT(static_cast<short>(HIWORD(position)), client.bottom) << "run " << run;
        EXPECT_GT(SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
        SendMessageW(memo, WM_VSCROLL, SB_TOP, 0);
        EXPECT_EQ(SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0), 0);

        program.Click(Id::IdButDalej);  // the end step starts over
    }
}

// Reads another process's list box line by line. LB_GETTEXTLEN leaves out the terminator, hence
// the extra character, and the length LB_GETTEXT returns cuts it off again.
std::vector<std::string> ListLines(HWND list)
{
    std::vector<std::string> lines;
    const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring line(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        line.resize(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()))));
        lines.push_back(Utf8(line));
    }
    return lines;
}

TEST_F(Window, AboutShowsTheContainersLinesOnceAndClosesAtAClick)
{
    // Wine shows the Unix root as drive Z:, so the drive joined to the absolute Unix path names
    // the same file for the program.
    const std::string container = "Z:" ORN7_CONTAINER_FILE;
    Programmer program({"P=" + container});
    ASSERT_TRUE(program.Main());
    program.Click(Id::IdButInfo);
    const HWND about = program.WaitForTopLevel("TFAbout");
    ASSERT_TRUE(about);
    EXPECT_EQ(WindowText(about), "");
    EXPECT_TRUE(GetWindowLongW(about, GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT client;
    GetClientRect(about, &client);
    EXPECT_EQ(client.right, 563);
    EXPECT_EQ(client.bottom, 186);
    const HWND list = FindDescendant(about, TFAbout::IdListBox1);
    const std::vector<std::string> lines = ListLines(list);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("Firmware v.105 A2  ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" (File)")) << lines[0];
    EXPECT_EQ(lines[1], container);
    EXPECT_EQ(lines[2], "Loader   v.1.0c PL");

    // A second Info changes nothing; a right-button press into the list closes the window.
    program.Click(Id::IdButInfo);
    // Time for a second window to appear or for the first to be replaced; the same handle
    // afterwards shows that neither happened.
    Sleep(300);
    EXPECT_EQ(program.TopLevel("TFAbout"), about);
    PostMessageW(list, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(10, 10));
    // IsWindow, not IsWindowVisible: this form is destroyed when it closes, while the log is only
    // hidden. The next click must then create it anew.
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(about); }));
    program.Click(Id::IdButInfo);
    EXPECT_TRUE(program.WaitForTopLevel("TFAbout"));
}

TEST_F(Window, AContainerWhoseNameHasPolishLettersIsLoaded)
{
    TempDir dir;
    const std::string copy = dir.Win("kontener-zażółć.bin");
    ASSERT_TRUE(CopyFileW(Wide("Z:" ORN7_CONTAINER_FILE).c_str(), Wide(copy).c_str(), FALSE));
    Programmer program({"P=" + copy});
    ASSERT_TRUE(program.Main());
    program.Click(Id::IdButInfo);
    const HWND about = program.WaitForTopLevel("TFAbout");
    ASSERT_TRUE(about);
    const std::vector<std::string> lines = ListLines(FindDescendant(about, TFAbout::IdListBox1));
    // The first line is compared with itself, since its ending is checked just below; what this
    // pins down is the count of three, the path with its letters intact and the loader's line. The
    // empty case avoids reading lines[0] from an empty list.
    EXPECT_EQ(lines, (std::vector<std::string>{lines.empty() ? "" : lines[0], copy, "Loader   v.1.0c PL"}));
    EXPECT_TRUE(!lines.empty() && lines[0].ends_with(" (File)"));
    // The folder's own clean-up takes names in the ANSI code page.
    PostMessageW(program.Main(), WM_CLOSE, 0, 0);
    // The program must have ended before the copy is deleted, so that it cannot still hold the
    // file.
    EXPECT_EQ(program.WaitForExit(), 0);
    DeleteFileW(Wide(copy).c_str());
}

// With a release key in the user's folder of trusted keys (%APPDATA%\orn7\trusted-keys), a P=
// container that it did not sign ends the program with a message box that names the file and
// says why, before the window shows; one that it signed loads.
TEST_F(Window, WithATrustedKeyOnlyASignedContainerLoads)
{
    TempDir dir;
    const std::string keys = dir.Win("orn7\\trusted-keys");
    ASSERT_TRUE(CreateDirectoryA(dir.Win("orn7").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(keys.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(ORN7_TRUST_FIXTURES "/release.pub", (keys + "\\release.pub").c_str(), FALSE));
    const std::string unsignedCopy = dir.Win("unsigned.orn");
    ASSERT_TRUE(CopyFileA(ORN7_TRUST_FIXTURES "/firmware.orn", unsignedCopy.c_str(), FALSE));
    // The program is started with this environment; the test's own is put back at the end.
    char before[MAX_PATH] = {};
    const DWORD held = GetEnvironmentVariableA("APPDATA", before, MAX_PATH);
    ASSERT_TRUE(SetEnvironmentVariableA("APPDATA", dir.Win().c_str()));
    {
        Programmer program({"P=" + unsignedCopy});
        const HWND box = program.WaitForMessageBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(Programmer::MessageText(box), "Wskazany plik nie jest podpisany zaufanym kluczem\r\n" + unsignedCopy
                                                     + ": brak pliku podpisu " + unsignedCopy + ".minisig");
        EXPECT_FALSE(program.TopLevel("TForm1")) << "the box comes before the window";
        Programmer::Press(box, IDOK);
        EXPECT_EQ(program.WaitForExit(), 1);
    }
    {
        Programmer program({"P=" ORN7_TRUST_FIXTURES "/firmware.orn"});
        ASSERT_TRUE(program.Main());
        EXPECT_EQ(WindowText(program.Main()), "Program urządzenia ORN-7  1.05 A2");
        EXPECT_FALSE(program.TopLevel("#32770"));
        PostMessageW(program.Main(), WM_CLOSE, 0, 0);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
    SetEnvironmentVariableA("APPDATA", held > 0 && held < MAX_PATH ? before : nullptr);
    DeleteFileA((keys + "\\release.pub").c_str());
    RemoveDirectoryA(keys.c_str());
    RemoveDirectoryA(dir.Win("orn7").c_str());
}

TEST_F(Window, ClosingMidRunAsksTheAbortQuestionFirst)
{
    Programmer program({"--simulate"});  // paced: the run is still on when the window is closed
    ASSERT_TRUE(StartProgramming(program));
    PostMessageW(program.Main(), WM_CLOSE, 0, 0);
    HWND question = program.WaitForMessageBox();
    ASSERT_TRUE(question);
    EXPECT_EQ(Programmer::MessageText(question), Shown(texts::AbortQuestion));
    Programmer::Press(question, IDNO);
    EXPECT_EQ(program.WaitForExit(500ms), -1) << "No keeps the window and the run";

    PostMessageW(program.Main(), WM_CLOSE, 0, 0);
    question = program.WaitForMessageBox();
    ASSERT_TRUE(question);
    Programmer::Press(question, IDYES);
    EXPECT_EQ(program.WaitForExit(), 0);
}

TEST_F(Window, EnterPressesDalejAndTheListShowsPortDescriptions)
{
    Programmer program({"--simulate-fast"});
    ASSERT_TRUE(program.Main());
    ASSERT_TRUE(program.WaitForColor(Id::IdPanelDipSwitch, Lime));
    PostMessageW(program.Control(Id::IdPanelDipSwitch), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_TRUE(program.WaitForColor(Id::IdPanelRS232, Lime));
    // The list is wide enough for the name and its description beside it.
    const auto dropped = SendMessageW(program.Control(Id::IdComboBox1), CB_GETDROPPEDWIDTH, 0, 0);
    EXPECT_GT(dropped, 150);
}

TEST_F(Window, ABadSimulateVersionSaysSoAndEnds)
{
    // Three characters long, but not three digits: the length alone must not be enough.
    Programmer program({"--simulate=1x5"});
    const HWND message = program.WaitForMessageBox();
    ASSERT_TRUE(message);
    EXPECT_EQ(Programmer::MessageText(message),
              "Nieprawidłowy argument --simulate=1x5: wersja symulowanego urządzenia to trzy cyfry, np. "
              "--simulate=105");
    Programmer::Press(message, IDOK);
    // The program ends by itself after the box, with a code that tells a script the start failed.
    EXPECT_EQ(program.WaitForExit(), 1);
}

TEST_F(Window, AFileNotFoundIsNamedBeforeTheWindowShowsWithTheFirmwareLoadedInstead)
{
    TempDir dir;
    const std::string missing = dir.Win("brak.bin");
    const std::string container = "Z:" ORN7_CONTAINER_FILE;
    struct Case {
        std::vector<std::string> Arguments;
        std::string Box;  // what the message box says; none when empty
    };
    // The cases show how several file arguments combine: a missing file falls back to the built-in
    // container or to one named before it, and a later file that exists makes the earlier missing
    // one go unmentioned. The second case also gives the prefix in lower case.
    for (const Case& c :
         {Case{{"P=" + missing},
               "Nie znaleziono pliku " + missing + "\r\nZostanie załadowana wbudowana wersja programu (1.05 A2)"},
          Case{{"P=" + container, "p=" + missing},
               "Nie znaleziono pliku " + missing + "\r\nZostanie załadowana wersja programu (1.05 A2) z pliku " + container},
          Case{{"P=" + missing, "P=" + container}, ""}}) {
        SCOPED_TRACE(c.Arguments.back());
        Programmer program(c.Arguments);
        if (!c.Box.empty()) {
            const HWND box = program.WaitForMessageBox();
            ASSERT_TRUE(box);
            EXPECT_EQ(Programmer::MessageText(box), c.Box);
            // Looked up once without waiting, as the box is still open and holds the program at
            // this point.
            EXPECT_FALSE(program.TopLevel("TForm1")) << "the box comes before the window";
            Programmer::Press(box, IDOK);
        }
        ASSERT_TRUE(program.Main());
        EXPECT_EQ(WindowText(program.Main()), "Program urządzenia ORN-7  1.05 A2");
        // In the first two cases the answered box is gone; in the third, with no box expected,
        // none has come up by the time the window shows.
        EXPECT_FALSE(program.TopLevel("#32770"));
    }
}

}  // namespace
}  // namespace orn7::test
