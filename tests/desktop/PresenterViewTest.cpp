// The main window's presenter without a toolkit: a window that records every call made on it,
// the presenter's UI thread a task loop of the test's own, and the virtual ORN-7 inside the
// process. Its start-up (with the keys a site trusts too), the timer stopped while a tick's
// question is open, a second close, and the port selector keeping what was typed across a
// refill of its list.
#include "MinisignFixtures.h"

#include "desktop/MainWindowPresenter.h"
#include "link/Steps.h"
#include "serial/EventThreads.h"
#include "sim/VirtualDevice.h"
#include "wizard/TaskLoop.h"
#include "wizard/Texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace orn7 {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every call the presenter makes on its window, as it makes them; the virtual device of
// --simulate is the one inside the process.
class RecordingWindow final : public MainWindowView {
public:
    std::vector<std::string> Calls;  // "Tell: ...", "StartTimer", ...
    std::vector<std::string> Told;
    std::vector<std::string> Asked;
    std::vector<std::string> Errors;
    std::string Caption;
    std::string Field = "";  // the selector's field
    std::vector<PortItem> Items;
    bool TimerRunning = false;
    std::chrono::milliseconds Interval{};
    // Runs while a question is open, as the window's message box keeps its loop going; the
    // answer is No unless it says Yes.
    std::function<bool()> WhileAsked;
    std::function<void(StepPanel, PanelColor)> OnPanel;  // each panel's colour as it is set

    void SetCaption(const std::string& caption) override { Caption = caption; }
    void SetText(Control, const std::string&) override {}
    void SetEnabled(Control, bool) override {}
    void Place(Control, const Rect&) override {}
    void SetNextDefault(bool) override {}
    void SetPanelColor(StepPanel panel, PanelColor color) override
    {
        if (OnPanel)
            OnPanel(panel, color);
    }
    void SetPortCaptionIndent(std::optional<int>) override {}
    int CaptionWidth(const std::string& caption) const override { return static_cast<int>(caption.size()) * 6; }
    int SelectorWidthFor(const std::string& text) const override { return static_cast<int>(text.size()) * 7 + 20; }
    std::string PortSelectorText() const override { return Field; }
    void SetPortSelectorText(const std::string& text) override { Field = text; }
    // As a combo box's list is emptied and filled again, its field with it.
    void SetPortItems(const std::vector<PortItem>& items) override
    {
        Items = items;
        Field.clear();
        Calls.push_back("SetPortItems");
    }
    void SetProgressVisible(bool) override {}
    void SetProgressRange(int) override {}
    void SetProgressPosition(int) override {}
    bool Ask(const std::string& text) override
    {
        Asked.push_back(text);
        Calls.push_back(std::string("Ask, the timer ") + (TimerRunning ? "running" : "stopped"));
        return WhileAsked ? std::exchange(WhileAsked, nullptr)() : false;
    }
    void Tell(const std::string& text) override
    {
        Told.push_back(text);
        Calls.push_back("Tell");
    }
    void StartTimer(std::chrono::milliseconds interval) override
    {
        TimerRunning = true;
        Interval = interval;
        Calls.push_back("StartTimer");
    }
    void StopTimer() override
    {
        TimerRunning = false;
        Calls.push_back("StopTimer");
    }
    void ReportError(const std::string& line) override { Errors.push_back(line); }
    Failure<> StartVirtualDevice(const sim::SimOptions& options, std::string& port) override
    {
        port = "SYM:ORN-7";
        Device = std::make_unique<sim::VirtualDevice>(port, options);
        return std::nullopt;
    }

private:
    std::unique_ptr<sim::VirtualDevice> Device;
};

// The test's loop as the presenter's UI thread. After, once set, runs on the UI thread right
// after the next change that the worker hands over, before the worker goes on: as a click that
// waited in the window's queue while the change was being shown.
class UiOfTheTest final : public UiThread {
public:
    explicit UiOfTheTest(TaskLoop& loop) : Loop(loop) {}
    void RunAndWait(std::function<void()> fn) override
    {
        Loop.RunAndWait([this, fn = std::move(fn)] {
            fn();
            if (const auto after = std::exchange(After, nullptr))
                after();
        });
    }
    void Shutdown() override { Loop.Shutdown(); }
    std::function<void(std::function<void()>)> Handle() const override { return Loop.Handle(); }

    std::function<void()> After;

private:
    TaskLoop& Loop;
};

// The presenter on its window, started with arguments, its UI thread the test's loop. Gone,
// it has let its ports' event threads end: none is left on its way out when the test
// program ends.
struct Window {
    // keyFolders: the folders of the site's trusted keys; none: the site's own.
    explicit Window(std::vector<std::string> arguments,
                    std::optional<std::vector<std::string>> keyFolders = std::nullopt)
    {
        FormOptions options;
        options.Arguments = std::move(arguments);
        options.TrustedKeyFolders = std::move(keyFolders);
        options.ErrorLanguage = i18n::Language::English;
        options.TimerInterval = 20ms;
        Presenter.FormCreate(options);
    }
    ~Window() { Presenter.FormClose(); }

    // Runs the loop (and the timer when it runs) until done holds, or a minute passes.
    bool Until(const std::function<bool()>& done)
    {
        auto next = std::chrono::steady_clock::now();
        return Loop.Run(
            5ms,
            [&] {
                if (Shown.TimerRunning && std::chrono::steady_clock::now() >= next) {
                    next = std::chrono::steady_clock::now() + Shown.Interval;
                    Presenter.Timer1Timer();
                }
                Presenter.UpdateProgress();
                if (std::chrono::steady_clock::now() > Deadline)
                    Loop.Quit();
            },
            done);
    }

    struct EventThreadsEnded {
        ~EventThreadsEnded() { WaitForEventThreads(); }
    } Ended;
    RecordingWindow Shown;
    TaskLoop Loop;
    UiOfTheTest Ui{Loop};
    MainWindowPresenter Presenter{Shown, Ui};
    const std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::now() + 60s;
};

// A file of the test's own.
class TestFile {
public:
    explicit TestFile(const std::string& bytes)
        : Path((fs::temp_directory_path() / ("orn7-presenter-" + std::to_string(getpid()) + "-"
                                             + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                   .string())
    {
        std::ofstream(Path, std::ios::binary) << bytes;
    }
    ~TestFile() { fs::remove(Path); }
    TestFile(const TestFile&) = delete;
    TestFile& operator=(const TestFile&) = delete;
    const std::string Path;
};

// What the start-up makes of its command line: the built-in container and the timer going
// without one; a P= that does not exist told and passed over; one that is not a container,
// or a command line that is not the window's, told and the program ended.
TEST(PresenterStartUp, LoadsWhatTheCommandLineNamesAndTellsWhatItCannot)
{
    {
        Window window({});
        EXPECT_FALSE(window.Presenter.Terminated());
        EXPECT_EQ(window.Shown.Caption, texts::CaptionPrefix + window.Presenter.Wizard()->FileVersionText());
        EXPECT_TRUE(window.Shown.TimerRunning);
        EXPECT_EQ(window.Shown.Interval, 20ms);
        EXPECT_TRUE(window.Shown.Told.empty());
        EXPECT_TRUE(window.Presenter.FirmWare().Header().FromMemory);
    }
    {
        Window window({"P=/nonexistent/firmware.orn"});
        EXPECT_FALSE(window.Presenter.Terminated());
        ASSERT_EQ(window.Shown.Told.size(), 1u);
        EXPECT_NE(window.Shown.Told[0].find("/nonexistent/firmware.orn"), std::string::npos) << window.Shown.Told[0];
        ASSERT_EQ(window.Shown.Errors.size(), 1u);
        EXPECT_NE(window.Shown.Errors[0].find("/nonexistent/firmware.orn: no such file"), std::string::npos)
            << window.Shown.Errors[0];
    }
    {
        const TestFile notAContainer("not a container");
        Window window({"P=" + notAContainer.Path});
        EXPECT_TRUE(window.Presenter.Terminated());
        ASSERT_EQ(window.Shown.Told.size(), 1u);
        EXPECT_NE(window.Shown.Told[0].find(notAContainer.Path), std::string::npos) << window.Shown.Told[0];
        EXPECT_FALSE(window.Shown.TimerRunning);
    }
    {
        Window window({"--simulate=abc"});
        EXPECT_TRUE(window.Presenter.Terminated());
        ASSERT_EQ(window.Shown.Told.size(), 1u);
        EXPECT_NE(window.Shown.Told[0].find("--simulate=abc"), std::string::npos) << window.Shown.Told[0];
        EXPECT_EQ(window.Presenter.Wizard(), nullptr);
    }
}

// A tick's question (the version question, from the timer) is asked with the timer stopped,
// so that the next tick cannot open it again; the timer goes on once it is answered.
TEST(PresenterTimer, IsStoppedWhileATicksQuestionIsOpen)
{
    Window window({"--simulate-fast=104"});
    ASSERT_FALSE(window.Presenter.Terminated());
    const TWizard& run = *window.Presenter.Wizard();
    ASSERT_TRUE(window.Until([&] { return run.GetStep() == stDipSwitch; }));
    window.Presenter.ButDalejClick();  // the switches are set
    ASSERT_EQ(window.Shown.Field, "SYM:ORN-7");
    window.Presenter.ButDalejClick();  // the virtual device's port, chosen
    ASSERT_TRUE(window.Until([&] { return !window.Shown.Asked.empty(); }));
    EXPECT_EQ(window.Shown.Asked.size(), 1u);
    EXPECT_NE(std::find(window.Shown.Calls.begin(), window.Shown.Calls.end(), "Ask, the timer stopped"),
              window.Shown.Calls.end());
    EXPECT_TRUE(window.Shown.TimerRunning) << "going again once answered";
}

// Dalej clicked the moment the switch step shows (the click waiting in the window's queue
// while the step was being shown) goes on to the port step: the step is there as soon as the
// window shows it.
TEST(PresenterSteps, DalejTheMomentTheSwitchStepShowsGoesOn)
{
    Window window({"--simulate-fast"});
    ASSERT_FALSE(window.Presenter.Terminated());
    window.Shown.OnPanel = [&window](StepPanel panel, PanelColor color) {
        if (panel == StepPanel::DipSwitch && color == PanelColor::Lime)
            window.Ui.After = [&window] { window.Presenter.ButDalejClick(); };
    };
    const TWizard& run = *window.Presenter.Wizard();
    EXPECT_TRUE(window.Until([&] { return run.GetStep() == stSelectPort; })) << "the step: " << int(run.GetStep());
}

// Closing twice (a window closed by its program and again by the system) ends the run once.
TEST(PresenterClose, ASecondCloseDoesNothing)
{
    Window window({});
    window.Presenter.FormClose();
    const auto calls = window.Shown.Calls.size();
    window.Presenter.FormClose();
    window.Presenter.Timer1Timer();  // a tick that was on its way
    EXPECT_EQ(window.Shown.Calls.size(), calls);
    EXPECT_FALSE(window.Shown.TimerRunning);
}

// What the user typed in the selector's field stays there when the list of ports is filled
// again (each Dalej at the switch step refills it), though the list's field is emptied with it.
TEST(PresenterPorts, TheTypedPortStaysAcrossARefillOfTheList)
{
    Window window({});
    const TWizard& run = *window.Presenter.Wizard();
    ASSERT_TRUE(window.Until([&] { return run.GetStep() == stDipSwitch; }));
    window.Shown.Field = "/dev/ttyUSB7";
    window.Presenter.ComboBox1Change("/dev/ttyUSB7");
    window.Presenter.ButDalejClick();
    ASSERT_NE(std::count(window.Shown.Calls.begin(), window.Shown.Calls.end(), "SetPortItems"), 0);
    EXPECT_EQ(window.Shown.Field, "/dev/ttyUSB7");
}

// A folder of the test's own, removed with it.
class TestFolder {
public:
    TestFolder()
        : Path(fs::temp_directory_path()
               / ("orn7-presenter-keys-" + std::to_string(getpid()) + "-"
                  + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        fs::remove_all(Path);
        fs::create_directories(Path);
    }
    ~TestFolder() { fs::remove_all(Path); }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    // A file of the folder, from a fixture of minisign's, or written.
    std::string Copy(const std::string& fixture, const std::string& name) const
    {
        const fs::path to = Path / name;
        fs::create_directories(to.parent_path());
        fs::copy_file(fs::u8path(ORN7_TRUST_FIXTURES "/" + fixture), to, fs::copy_options::overwrite_existing);
        return Utf8(to);
    }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const fs::path to = Path / name;
        fs::create_directories(to.parent_path());
        std::ofstream(to, std::ios::binary) << bytes;
        return Utf8(to);
    }
    std::string Name(const std::string& name) const { return Utf8(Path / name); }

    static std::string Utf8(const fs::path& path)
    {
        const auto text = path.u8string();
        return std::string(text.begin(), text.end());
    }
    const fs::path Path;
};

// With a key in the site's folders, a P= container is loaded only with a good signature by it;
// any other is refused as an invalid one is: a message box that names the file and says why,
// and the program ends. A P= that names no file still falls back to the built-in container,
// which needs no signature; and with no key the site trusts, nothing is asked of a container.
TEST(PresenterStartUp, WithTrustedKeysAContainerFileMustBeSignedByOne)
{
    const TestFolder folder;
    const std::string keys = folder.Name("trusted-keys");
    folder.Copy("release.pub", "trusted-keys/release.pub");
    folder.Write("no-keys/README", "no key here");
    folder.Write("broken-key/release.pub", "untrusted comment: minisign public key\nRWQ\n");
    const std::string container = folder.Copy("firmware.orn", "firmware.orn");
    const std::string signature = container + ".minisig";
    const std::string missing = folder.Name("missing.orn");
    // As the folder's listing names it: with the system's own separator.
    const std::string brokenKey = (fs::path(folder.Name("broken-key")) / "release.pub").string();
    const std::string refused = std::string(NotSignedMessage) + "\r" + container + ": ";
    const struct {
        const char* Name;
        const char* Signature;  // the fixture put at firmware.orn.minisig; none: no signature
        const char* Folder;
        std::vector<std::string> Arguments;
        bool Ends;
        std::string Told;   // the message box, or how it begins; none when empty
        std::string Error;  // a line of the error output that the start-up wrote, or ""
    } cases[] = {
        {"Signed", "firmware.orn.minisig", "trusted-keys", {"P=" + container}, false, "", ""},
        {"SignedTheLegacyWay", "legacy.minisig", "trusted-keys", {"P=" + container}, false, "", ""},
        {"Unsigned", nullptr, "trusted-keys", {"P=" + container}, true,
         refused + "there is no signature file " + signature,
         "orn7-programmer: " + container + ": not signed with a trusted key: there is no signature file " + signature},
        {"SignedWithAnotherKey", "other.minisig", "trusted-keys", {container}, true,
         refused + "signed with key " ORN7_OTHER_KEY_ID ", which is not trusted here", ""},
        {"NotASignature", "release.pub", "trusted-keys", {"P=" + container}, true,
         refused + signature + ": its signature is cut short", ""},
        {"MissingFileFallsBack", nullptr, "trusted-keys", {"P=" + missing}, false, "Nie znaleziono pliku " + missing, ""},
        {"NoKeyNoCheck", nullptr, "no-keys", {"P=" + container}, false, "", ""},
        // A key file that cannot be used trusts nothing, and signatures stay required; the
        // box says why, or the refusal would be a riddle.
        {"BrokenKeyFile", "firmware.orn.minisig", "broken-key", {"P=" + container}, true,
         refused + "signed with key " ORN7_RELEASE_KEY_ID ", which is not trusted here\rA trusted key cannot be used: "
             + brokenKey + ": its key line is cut short",
         "orn7-programmer: warning: " + brokenKey
             + ": its key line is cut short (it trusts no key, and containers still need a good signature)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(signature);
        if (c.Signature)
            folder.Copy(c.Signature, "firmware.orn.minisig");
        Window window(c.Arguments, std::vector<std::string>{folder.Name(c.Folder)});
        EXPECT_EQ(window.Presenter.Terminated(), c.Ends);
        if (c.Told.empty()) {
            EXPECT_TRUE(window.Shown.Told.empty()) << window.Shown.Told[0];
        } else {
            ASSERT_EQ(window.Shown.Told.size(), 1u);
            EXPECT_EQ(window.Shown.Told[0].substr(0, c.Told.size()), c.Told) << window.Shown.Told[0];
        }
        if (!c.Error.empty()) {
            EXPECT_NE(std::find(window.Shown.Errors.begin(), window.Shown.Errors.end(), c.Error),
                      window.Shown.Errors.end())
                << ::testing::PrintToString(window.Shown.Errors);
        }
        if (c.Ends) {
            EXPECT_EQ(window.Presenter.Wizard(), nullptr);
            EXPECT_FALSE(window.Shown.TimerRunning);
        } else {
            ASSERT_NE(window.Presenter.Wizard(), nullptr);
            EXPECT_TRUE(window.Shown.TimerRunning);
            EXPECT_EQ(window.Presenter.Header().FromMemory, c.Arguments[0] == "P=" + missing);
        }
    }
    // A byte changed after signing: the same bytes are checked and loaded, and they are not the
    // ones signed.
    folder.Copy("firmware.orn.minisig", "firmware.orn.minisig");
    std::string bytes;
    {
        std::ifstream in(fs::u8path(container), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bytes[100] = static_cast<char>(bytes[100] ^ 0x01);
    folder.Write("firmware.orn", bytes);
    Window changed({"P=" + container}, std::vector<std::string>{keys});
    EXPECT_TRUE(changed.Presenter.Terminated());
    ASSERT_EQ(changed.Shown.Told.size(), 1u);
    EXPECT_EQ(changed.Shown.Told[0], refused + "the file is not the one that was signed: it was changed after signing, "
                                               "or the signature is another file's");
}

}  // namespace
}  // namespace orn7
