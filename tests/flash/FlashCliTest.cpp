// orn7 flash as scripts call it: the real binary against `orn7 simulate`, with the product's
// timing. Exit codes and messages are the contract.
#include "CommandTest.h"
#include "Screen.h"

#include <csignal>
#include <optional>
#include <regex>

#include <fcntl.h>
#include <sys/file.h>

namespace orn7::test {
namespace {

class FlashCli : public CommandTest {
protected:
    Process Flash(std::vector<std::string> options) { return Command("flash", std::move(options)); }
};

TEST_F(FlashCli, ProgramsTheBuiltInContainer)
{
    auto sim = Simulate({});
    Process flash = Flash({"--port", Path("port"), "--log", Path("traffic.log")});
    ASSERT_EQ(flash.Wait(120s), 0) << flash.Err();
    EXPECT_NE(flash.Err().find("ORN 7 has been programmed correctly!"), std::string::npos) << flash.Err();
    EXPECT_NE(flash.Err().find("record"), std::string::npos) << "progress lines";
    // The image is written when the loader is told to finish; the run does not wait for that.
    ASSERT_TRUE(sim->WaitForOutput("memory written to", 10s)) << sim->Err();

    ASSERT_TRUE(fs::exists(Path("memory.bin")));
    std::ifstream in(Path("memory.bin"), std::ios::binary);
    const std::vector<std::uint8_t> memory{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    TFirmWare container;
    ASSERT_TRUE(container.LoadFirmware({}));
    EXPECT_EQ(memory, RecordsToMemory(container.RecordList()));

    // The log names what made it, the port and the firmware; each line of traffic carries its
    // time in the run.
    std::ifstream log(Path("traffic.log"));
    std::string header;
    std::string first;
    std::getline(log, header);
    std::getline(log, first);
    EXPECT_TRUE(header.starts_with("orn7 " ORN7_VERSION " flash, port " + Path("port") + ", container built-in container (1.05 A2)"))
        << header;
    ASSERT_GT(first.size(), 12u);
    EXPECT_TRUE(first.starts_with("[") && first[10] == ']' && first[6] == '.') << first;
    EXPECT_EQ(first.substr(12), "TX:FF FF 00 80 7E ");
}

// What sha256sum, a tool apart from ours, says of a file: 64 lower-case digits.
std::string Sha256sum(const std::string& path)
{
    Process sum({"/usr/bin/sha256sum", "-b", path});
    EXPECT_EQ(sum.Wait(30s), 0) << sum.Err();
    return sum.Out().substr(0, 64);
}

// A text value of orn7 info --json for the container file (the built-in one when empty).
std::string InfoValue(const std::string& file, const std::string& key)
{
    Process info(file.empty() ? std::vector<std::string>{Orn7, "info", "--json"}
                              : std::vector<std::string>{Orn7, "info", "--json", file});
    EXPECT_EQ(info.Wait(30s), 0) << info.Err();
    const std::string out = info.Out();
    const auto at = out.find("\"" + key + "\": \"");
    if (at == std::string::npos) {
        ADD_FAILURE() << key << " not in " << out;
        return {};
    }
    const auto start = at + key.size() + 5;
    return out.substr(start, out.find('"', start) - start);
}

std::string Upper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// --expect-sha256 takes the image's sum or the container's, in either case, and the run
// programs; the image's sum that orn7 info gives is sha256sum's of the memory the
// programmed device holds (as orn7 simulate --out writes it).
TEST_F(FlashCli, ExpectedSumsProgramAndTheImageSumIsWhatTheDeviceHolds)
{
    std::vector<std::uint8_t> bytes(1500);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
    std::ofstream(Path("firmware.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Process pack({Orn7, "pack", "--version", "105", "--base", "0x0200", Path("firmware.bin"), "-o", Path("packed.orn")});
    ASSERT_EQ(pack.Wait(30s), 0) << pack.Err();

    const struct {
        const char* Name;
        std::string File;  // empty: the built-in container
        const char* Sum;   // which of info's sums is expected
        bool UpperCase;
    } cases[] = {
        {"BuiltInImage", "", "image_sha256", false},
        {"PackedContainerUpperCase", Path("packed.orn"), "sha256", true},
        {"PackedImageUpperCase", Path("packed.orn"), "image_sha256", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string link = Path(std::string(c.Name) + ".port");
        const std::string memory = Path(std::string(c.Name) + ".bin");
        Process sim({Orn7, "simulate", "--link", link, "--out", memory});
        ASSERT_TRUE(sim.WaitForOutput("/dev/pts/", 10s)) << sim.Err();
        const std::string sum = InfoValue(c.File, c.Sum);
        std::vector<std::string> options{"--port", link, "--expect-sha256", c.UpperCase ? Upper(sum) : sum};
        if (!c.File.empty())
            options.insert(options.end(), {"--file", c.File});
        Process flash = Flash(options);
        ASSERT_EQ(flash.Wait(120s), 0) << flash.Err();
        ASSERT_TRUE(sim.WaitForOutput("memory written to", 10s)) << sim.Err();
        EXPECT_EQ(Sha256sum(memory), InfoValue(c.File, "image_sha256"));
    }
}

// A sum that is neither of the container's refuses the run right after the container is
// loaded, with both sums and the one expected: before a port is opened and before --port auto
// probes, or the missing ports here would end it with exit status 4.
TEST_F(FlashCli, OtherFirmwareIsRefusedBeforeAnyPortIsOpened)
{
    const std::string missing = "/dev/orn7-no-such-port";
    const std::string expected(64, 'F');
    const std::string line = "orn7: the built-in container is not the firmware expected: --expect-sha256 "
                             + std::string(64, 'f') + ", but its memory image's SHA-256 is " + InfoValue("", "image_sha256")
                             + " and the container's " + Sha256sum(ORN7_RC_DANE) + "\n";
    const std::vector<std::string> cases[] = {
        {Orn7, "flash", "--port", missing, "--expect-sha256", expected},
        {"/usr/bin/env", "ORN7_PORTS=" + missing, Orn7, "flash", "--port", "auto", "--expect-sha256", expected},
        {Orn7, "flash", "--port", missing, "--port", missing + "-2", "--yes", "--expect-sha256", expected},
    };
    for (const auto& argv : cases) {
        Process flash(argv);
        EXPECT_EQ(flash.Wait(30s), 3) << flash.Err();
        EXPECT_EQ(flash.Err(), line);
        EXPECT_EQ(flash.Out(), "");
    }
    // Its record names the container that was loaded and refused.
    Process reported({Orn7, "flash", "--port", missing, "--expect-sha256", expected, "--report", "-"});
    EXPECT_EQ(reported.Wait(30s), 3) << reported.Err();
    EXPECT_NE(reported.Out().find("\"outcome\": \"other firmware\", \"programmed\": false, \"version_before\": null, "
                                  "\"container_version\": \"1.05 A2\", "),
              std::string::npos)
        << reported.Out();
}

// Runs that end without programming, by what the device does or what the user gave.
struct EndCase {
    const char* Name;
    std::vector<std::string> SimOptions;  // empty: no device at all
    std::vector<std::string> FlashOptions;
    int Exit;
    std::string Message;
};

void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.Name;
}

class FlashEnds : public FlashCli, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FlashEnds, WithItsExitCodeAndMessage)
{
    const EndCase& c = GetParam();
    std::unique_ptr<Process> sim;
    if (!c.SimOptions.empty())
        sim = Simulate(c.SimOptions);
    std::vector<std::string> options;
    for (const auto& o : c.FlashOptions)
        options.push_back(o == "PORT" ? Path("port") : o == "MISSING" ? Path("missing.orn") : o == "SMALL" ? SmallContainer() : o);
    Process flash = Flash(options);
    EXPECT_EQ(flash.Wait(120s), c.Exit) << flash.Err();
    // The first error line; stage lines come before it.
    const std::string err = "\n" + flash.Err();
    const auto at = err.find("\norn7: ");
    ASSERT_NE(at, std::string::npos) << flash.Err();
    // A message that ends in "\n" is the whole line; otherwise how it begins.
    EXPECT_EQ(err.substr(at + 1, err.find('\n', at + 1) - at).substr(0, c.Message.size()), c.Message) << flash.Err();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashEnds,
    ::testing::Values(
        EndCase{"NoPort", {}, {"--file", "x"}, 2, "orn7: --port is required"},
        EndCase{"SamePortTwice", {}, {"--port", "PORT", "--port", "PORT"}, 2, "orn7: --port "},
        EndCase{"LogOfSeveralPorts", {}, {"--port", "PORT", "--port", "MISSING", "--log", "-"}, 2,
                "orn7: --log takes the traffic of one port"},
        EndCase{"EmptyReport", {}, {"--port", "PORT", "--report", ""}, 2, "orn7: --report is empty"},
        EndCase{"MissingFile", {}, {"--port", "PORT", "--file", "MISSING"}, 3, "orn7: no such file "},
        EndCase{"PortMissing", {}, {"--port", "/dev/orn7-no-such-port"}, 4, "orn7: There is no port /dev/orn7-no-such-port"},
        EndCase{"PortIsNoTerminal", {}, {"--port", "/dev/null"}, 4, "orn7: /dev/null is not a serial port"},
        // A bare name stands for one in /dev; one that holds a blank is quoted as typed.
        EndCase{"PortNameWithABlank", {}, {"--port", "no such"}, 4, "orn7: There is no port \"no such\"\n"},
        EndCase{"IntelHexForAContainer", {}, {"--port", "PORT", "--file", ORN7_SAMPLE_HEX}, 3,
                "orn7: " ORN7_SAMPLE_HEX " is an Intel HEX file, not a firmware container: make a container of it "
                "with orn7 pack --version TEXT " ORN7_SAMPLE_HEX " -o FILE\n"},
        // Lost during the records: which record, and how the device is recovered.
        EndCase{"LostDuringTheRecords", {"--hang-up-after", "50"}, {"--port", "PORT"}, 1,
                "orn7: The connection to the device was lost at record 51 of 154. The device may be left in its "
                "loader; a new run (orn7 flash) programs it.\n"},
        EndCase{"NothingAnswers", {"--silent"}, {"--port", "PORT"}, 1, "orn7: No device was detected"},
        // Every record acknowledged and the finish confirmed, yet the device restarts as
        // other firmware (it does not know the container's, unlike the built-in one's): not
        // programmed.
        EndCase{"ComesBackAsOtherFirmware", {"--version-after", "104"}, {"--port", "PORT", "--file", "SMALL"}, 1,
                "orn7: The device did not come back as the firmware just sent: it reports v1.04, the firmware sent "
                "is v1.05 . A new run (orn7 flash) programs it again; if it comes back the same, set it aside and "
                "check that the container is this device's firmware.\n"},
        EndCase{"OlderContainerDeclined", {"--version", "110"}, {"--port", "PORT"}, 5,
                "orn7: The version question was answered No: nothing was programmed."},
        EndCase{"NewerContainerDeclined", {"--version", "104"}, {"--port", "PORT"}, 5,
                "orn7: The version question was answered No: nothing was programmed."},
        EndCase{"OtherKindOfDevice", {"--version", "200"}, {"--port", "PORT", "--yes"}, 5,
                "orn7: Connected to an ORN-7 v2.00. This program is not meant for this device!"},
        // Programmed, but the log that a script asked for is lost: not a success.
        EndCase{"LogCannotBeWritten", {"--version", "105"}, {"--port", "PORT", "--log", "/dev/full"}, 1,
                "orn7: the log /dev/full could not be written: No space left on device"}),
    [](const auto& p) { return std::string(p.param.Name); });

// The check after the finish is in --log like the rest of the run: its status query after the
// finish's frame, and the answer of a device that came back as other firmware.
TEST_F(FlashCli, TheLogHoldsTheCheckAfterTheFinish)
{
    const std::string file = SmallContainer();  // firmware the virtual device does not know
    auto sim = Simulate({"--version-after", "104"});
    Process flash = Flash({"--port", Path("port"), "--file", file, "--log", Path("traffic.log")});
    ASSERT_EQ(flash.Wait(120s), 1) << flash.Err();
    EXPECT_NE(flash.Err().find("it reports v1.04"), std::string::npos) << flash.Err();

    std::ifstream log(Path("traffic.log"));
    std::vector<std::string> traffic;  // without the time in the run
    for (std::string line; std::getline(log, line);)
        if (line.starts_with("[") && line.size() > 12)
            traffic.push_back(line.substr(12));
    auto at = std::find_if(traffic.begin(), traffic.end(), [](const auto& l) { return l.starts_with("TX:EE EE 00 2E 5D "); });
    ASSERT_NE(at, traffic.end()) << "the finish (its fixed key)";
    at = std::find(at, traffic.end(), "TX:FF FF 00 80 7E ");
    ASSERT_NE(at, traffic.end()) << "the check's status query after the finish";
    std::string received;
    for (; at != traffic.end(); ++at)
        if (at->starts_with("RX:"))
            received += at->substr(3);
    // v1.04's status reply: its digits 01 00 04, then the byte sum of the nine bytes before.
    EXPECT_NE(received.find("FF FF 00 06 80 00 01 00 04 89 "), std::string::npos) << received;
}

// The status line's erase-to-end-of-line escapes taken out.
std::string Erased(std::string text)
{
    for (std::size_t at; (at = text.find("\033[K")) != std::string::npos;)
        text.erase(at, 3);
    return text;
}

// The lines as they stay on a terminal's screen: of each line, what follows its last
// carriage return, erased.
// The lines that stay on the screen, a message that the command broke between words to the
// terminal's width (its lines after the first indented) taken as one line again.
std::vector<std::string> Lines(const std::string& screen)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = screen.substr(start, end - start);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        line = Erased(line.substr(line.find_last_of('\r') == std::string::npos ? 0 : line.find_last_of('\r') + 1));
        if (line.starts_with(" ") && !lines.empty())
            lines.back() += " " + line.substr(line.find_first_not_of(' '));
        else
            lines.push_back(line);
    }
    return lines;
}

// orn7 flash on a pseudo-terminal of the given width, as a person runs it.
Process FlashOnTerminal(const std::vector<std::string>& options, unsigned short columns = 80)
{
    std::vector<std::string> argv{Orn7, "flash"};
    argv.insert(argv.end(), options.begin(), options.end());
    return Process(argv, Process::Terminal{columns});
}

// The status line on terminals of 80 and 40 columns: every drawing fits in one column less
// (none wraps), the least needed parts go first, and it is redrawn in place.
TEST_F(FlashCli, TheStatusLineFitsTheTerminalAndRedrawsInPlace)
{
    auto sim = Simulate({"--erase-time", "1500"});  // the device answers the same way after a run
    struct Case {
        unsigned short Columns;
        std::string LastBar;  // the bar's last drawing, up to where the figures change
    };
    const Case cases[] = {
        {80, "] record 154 of 154  38480/38480 B  "},  // every part, the bar narrowed to fit
        {40, "] record 154 of 154\033[K"},             // only the record count beside the bar
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Columns);
        Process run = FlashOnTerminal({"--port", Path("port")}, c.Columns);
        ASSERT_TRUE(run.WaitForOutput("Press Enter", 30s)) << run.Out();
        ASSERT_TRUE(run.Type("\n"));
        ASSERT_EQ(run.Wait(120s), 0) << run.Out();

        const std::string screen = run.Out();
        std::size_t drawn = 0;
        std::size_t widest = 0;
        for (std::size_t start = 0, end; start < screen.size(); start = end + 1) {
            end = std::min(screen.find_first_of("\r\n", start), screen.size());
            const std::string part = Erased(screen.substr(start, end - start));
            if (part.starts_with("[") || part.starts_with("Clearing the memory: ")) {
                widest = std::max(widest, Columns(part));
                ++drawn;
            }
        }
        EXPECT_EQ(widest, c.Columns - 1u);
        EXPECT_GT(drawn, 20u);
        EXPECT_NE(run.Out().find(c.LastBar), std::string::npos) << run.Out();
        EXPECT_NE(run.Out().find("Clearing the memory: 1 s"), std::string::npos) << "seconds passed while clearing";

        // No line that stays on the screen holds the status line: it is cleared before each
        // stage line.
        const auto lines = Lines(run.Out());
        EXPECT_LE(lines.size(), 11u) << run.Out();
        for (const auto& line : lines)
            EXPECT_FALSE(line.starts_with("[") || line.starts_with("Clearing the memory: ")) << line;
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(lines.back().starts_with("The whole run took ")) << lines.back();
        EXPECT_EQ(lines[lines.size() - 2], "ORN 7 has been programmed correctly!");
    }
}

TEST_F(FlashCli, LogLinesOnTheSameTerminalNeverShareTheBarsLine)
{
    auto sim = Simulate({});
    Process run = FlashOnTerminal({"--port", Path("port"), "--log", "-"});
    ASSERT_TRUE(run.WaitForOutput("Press Enter", 30s)) << run.Out();
    ASSERT_TRUE(run.Type("\n"));
    ASSERT_EQ(run.Wait(120s), 0) << run.Out();
    std::size_t logLines = 0;
    for (const auto& line : Lines(run.Out())) {
        if (line.find("TX:") == std::string::npos && line.find("RX:") == std::string::npos)
            continue;
        ++logLines;
        // "[   1.234] TX:...": the time in the run, then the traffic, nothing of the bar.
        EXPECT_TRUE(line.starts_with("[") && line.size() > 15 && (line.substr(12, 3) == "TX:" || line.substr(12, 3) == "RX:"))
            << line;
        EXPECT_EQ(line.find("record "), std::string::npos) << line;
    }
    EXPECT_GT(logLines, 154u * 2);
    EXPECT_NE(run.Out().find("] record 154 of 154"), std::string::npos) << "the bar is drawn between them";
}

// What a person does at the prompts, and how the run ends for it.
struct PromptCase {
    const char* Name;
    std::vector<std::string> SimOptions;
    std::string Port;                                         // empty: the simulator's
    std::vector<std::pair<std::string, std::string>> Script;  // wait for the text, then type
    int Exit;
    std::string Error;  // the first error line
    bool NothingSent;   // not a byte went to the device
};

void PrintTo(const PromptCase& c, std::ostream* out)
{
    *out << c.Name;
}

class FlashPrompts : public FlashCli, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(FlashPrompts, EndTheRunAsTheUserAsked)
{
    const PromptCase& c = GetParam();
    auto sim = Simulate(c.SimOptions);
    // Another program holds the port when the case asks for it.
    std::optional<int> held;
    const std::string port = c.Port.empty() ? Path("port") : c.Port == "HELD" ? Path("port") : c.Port;
    if (c.Port == "HELD") {
        held = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_EQ(flock(*held, LOCK_EX | LOCK_NB), 0);
    }
    Process run = FlashOnTerminal({"--port", port, "--log", Path("traffic.log")});
    for (const auto& [text, keys] : c.Script) {
        ASSERT_TRUE(run.WaitForOutput(text, 30s)) << run.Out();
        ASSERT_TRUE(run.Type(keys));
    }
    EXPECT_EQ(run.Wait(30s), c.Exit) << run.Out();
    std::string first;
    for (const auto& line : Lines(run.Out())) {
        if (line.starts_with("orn7: ")) {
            first = line;
            break;
        }
    }
    EXPECT_EQ(first, c.Error) << run.Out();
    std::ifstream log(Path("traffic.log"));
    const std::string traffic{std::istreambuf_iterator<char>(log), {}};
    // Its header, then the traffic if there was any.
    EXPECT_EQ(traffic.find("TX:") == std::string::npos, c.NothingSent) << traffic;
    EXPECT_EQ(traffic.find("TX:FF FF 02 0E 0E"), std::string::npos) << "no enter-loader request";
    EXPECT_FALSE(fs::exists(Path("memory.bin")));
    if (held)
        close(*held);
}

const std::string Question = "[y/N] ";

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashPrompts,
    ::testing::Values(
        PromptCase{"CtrlCAtTheSwitchPrompt", {}, "", {{"Press Enter", "\x03"}}, 130,
                   "orn7: Interrupted: nothing was sent to the device.", true},
        PromptCase{"CtrlDAtTheSwitchPrompt", {}, "", {{"Press Enter", "\x04"}}, 130,
                   "orn7: No Enter at the switch prompt (end of input): nothing was sent to the device.", true},
        PromptCase{"CtrlCAtTheQuestion", {"--version", "110"}, "", {{"Press Enter", "\n"}, {Question, "\x03"}}, 130,
                   "orn7: Interrupted: the device was only asked for its version; nothing was programmed.", false},
        PromptCase{"QuestionAnsweredNo", {"--version", "104"}, "", {{"Press Enter", "\n"}, {Question, "n\n"}}, 5,
                   "orn7: The version question was answered No: nothing was programmed.", false},
        PromptCase{"QuestionEndOfInputIsNo", {"--version", "110"}, "", {{"Press Enter", "\n"}, {Question, "\x04"}}, 5,
                   "orn7: The version question was answered No: nothing was programmed.", false},
        PromptCase{"MissingPortBeforeThePrompt", {}, "/dev/orn7-no-such-port", {}, 4,
                   "orn7: There is no port /dev/orn7-no-such-port", true},
        PromptCase{"HeldPortBeforeThePrompt", {}, "HELD", {}, 4, "orn7: The port is held by another program", true}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(FlashCli, NoPromptBeforeAPortThatCannotBeOpened)
{
    Process run = FlashOnTerminal({"--port", "/dev/orn7-no-such-port"});
    EXPECT_EQ(run.Wait(30s), 4) << run.Out();
    EXPECT_EQ(run.Out().find("Press Enter"), std::string::npos) << run.Out();
}

// A reader of the log that goes away does not end the run halfway: the device is
// programmed, and the lost log is told and fails the exit status.
TEST_F(FlashCli, ALogReaderThatGoesAwayDoesNotStopTheRun)
{
    auto sim = Simulate({});
    Process shell({"/bin/bash", "-c",
                   "'" + Orn7 + "' flash --port '" + Path("port") + "' --log - | head -n 2; exit ${PIPESTATUS[0]}"});
    EXPECT_EQ(shell.Wait(120s), 1) << shell.Err();
    EXPECT_TRUE(shell.Out().starts_with("orn7 " ORN7_VERSION " flash, port ")) << shell.Out();
    EXPECT_TRUE(shell.Out().ends_with("] TX:FF FF 00 80 7E \n")) << shell.Out();
    EXPECT_NE(shell.Err().find("ORN 7 has been programmed correctly!\n"), std::string::npos) << shell.Err();
    EXPECT_NE(shell.Err().find("\norn7: the log on standard output could not be written: Broken pipe\n"),
              std::string::npos) << shell.Err();
    EXPECT_TRUE(sim->WaitForOutput("memory written to", 10s)) << sim->Err();
}

// Interrupted while the device waits in its loader for a record that it never takes (1.2 s
// of resends). Not while it clears its memory: a device busy clearing answers nothing else
// until it is done, so a new run would find it silent.
TEST_F(FlashCli, InterruptClosesThePortAndSaysHowToRecover)
{
    auto sim = Simulate({"--never-ack", "1"});
    Process flash = Flash({"--port", Path("port")});
    ASSERT_TRUE(flash.WaitForOutput("Programming", 30s)) << flash.Err();
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(10s), 130) << flash.Err();
    EXPECT_NE(flash.Err().find("loader"), std::string::npos) << flash.Err();

    // The port is free again: a new run gets through to the device's loader. A hang-up of
    // its terminal (a dropped session) interrupts it as Ctrl-C does, never kills it unsaid.
    Process again = Flash({"--port", Path("port")});
    EXPECT_TRUE(again.WaitForOutput("Clearing the memory", 30s)) << again.Err();
    again.Signal(SIGHUP);
    EXPECT_EQ(again.Wait(10s), 130);
    EXPECT_NE(again.Err().find("loader"), std::string::npos) << again.Err();
}

// Out of threads (a limit on the user's processes): with several ports each one that gets no
// thread is recorded as out of resources, and the others run; nothing aborts. The limit counts
// every process of the user: a user that no other test uses, with a home of the test's.
TEST_F(FlashCli, PortsThatGetNoThreadAreRecordedAndNothingAborts)
{
    std::vector<std::string> argv{"/usr/bin/env",     "-u",          "XDG_CONFIG_HOME", "HOME=" + Dir.string(),
                                  "/usr/bin/setpriv", "--reuid=64918", "--regid=64918",  "--clear-groups",
                                  "/usr/bin/prlimit", "--nproc=4:4",   Orn7,             "flash", "--yes", "--report", "-"};
    for (int port = 0; port < 8; ++port)
        argv.insert(argv.end(), {"--port", Path("absent" + std::to_string(port))});
    Process flash(argv);
    // The first port's outcome decides: out of resources (1), or the port's absence (4) when
    // its thread came before the limit did.
    const int code = flash.Wait(60s);
    EXPECT_TRUE(code == 1 || code == 4) << code << "\n" << flash.Err();
    EXPECT_EQ(flash.Err().find("terminate called"), std::string::npos) << flash.Err();
    const auto lines = LinesOf(flash.Out());
    EXPECT_EQ(lines.size(), 8u) << flash.Out();
    EXPECT_NE(flash.Out().find("\"outcome\": \"out of resources\""), std::string::npos) << flash.Out();
}

// Several devices at once, as a line runs them: `orn7 simulate --count` for the ones that
// work, a simulator of its own for the one that fails; a small container, since the size is
// not the point.
class FlashSeveral : public FlashCli {};

// With several ports the version question is answered only by --yes: without it the device
// whose version differs is declined, and the others are programmed all the same.
TEST_F(FlashSeveral, TwoAtOnceWithoutYesTheOneThatAsksIsDeclined)
{
    const std::string file = SmallContainer();
    auto sim = SimulateMany(1);
    auto other = Simulate({"--version", "104"});
    Process flash = Flash({"--port", Path("port"), "--port", Path("ok1"), "--file", file, "--report", "-"});
    EXPECT_EQ(flash.Wait(60s), 5) << flash.Err();
    const auto report = LinesOf(flash.Out());
    ASSERT_EQ(report.size(), 2u) << flash.Out();
    EXPECT_EQ(report[0].substr(0, report[0].find(", \"container_version")),
              "{\"port\": \"" + Path("port") + "\", \"outcome\": \"declined\", \"programmed\": false, "
              "\"version_before\": \"1.04\"");
    EXPECT_NE(report[0].find(", \"failure\": \"The version question was answered No: nothing was programmed.\", "),
              std::string::npos)
        << report[0];
    EXPECT_TRUE(report[1].starts_with("{\"port\": \"" + Path("ok1") + "\", \"outcome\": \"programmed\", \"programmed\": true"))
        << report[1];
    EXPECT_NE(flash.Err().find(Path("port") + ": The firmware to load (1.05 ) is newer than the device's! Program it? "
                                              "No: with several ports only --yes answers Yes\n"),
              std::string::npos) << flash.Err();
    ASSERT_TRUE(sim->WaitForOutput("memory written to " + Path("mem1"), 10s)) << sim->Out();
    ExpectProgrammed("mem1");
    EXPECT_FALSE(fs::exists(Path("memory.bin")));
}

// Eight at once, the fifth never acknowledging a record: the seven others are programmed,
// the exit status is the fifth's, and the table and the report say which device failed and
// how.
TEST_F(FlashSeveral, EightAtOnceWithOneFailing)
{
    const std::string file = SmallContainer();
    auto sim = SimulateMany(7);
    auto failing = Simulate({"--never-ack", "2"});
    std::vector<std::string> options{"--file", file, "--yes", "--report", Path("report.json")};
    for (const char* port : {"ok1", "ok2", "ok3", "ok4", "port", "ok5", "ok6", "ok7"})
        options.insert(options.end(), {"--port", Path(port)});
    Process flash = Flash(options);
    EXPECT_EQ(flash.Wait(60s), 1) << flash.Err();

    std::ifstream in(Path("report.json"));
    const auto report = LinesOf({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    ASSERT_EQ(report.size(), 8u);
    for (std::size_t i = 0; i < report.size(); ++i) {
        SCOPED_TRACE(report[i]);
        const bool fails = i == 4;
        EXPECT_NE(report[i].find(fails ? "\"outcome\": \"record not acknowledged\", \"programmed\": false"
                                       : "\"outcome\": \"programmed\", \"programmed\": true"),
                  std::string::npos);
        EXPECT_NE(report[i].find(fails ? "\"exit_code\": 1," : "\"exit_code\": 0,"), std::string::npos);
        // A loaded machine may make a working device's answer late once (a resend): only the
        // failing one's resends are its own.
        EXPECT_NE(report[i].find(fails ? "\"resends\": 11, \"failure\": \"The device did not acknowledge record 2 of "
                                       : "\"failure\": null, "),
                  std::string::npos);
    }
    // The table: a heading and a row per device in command-line order.
    const std::string err = flash.Err();
    const auto table = LinesOf(err.substr(err.find("\nPORT ") + 1));
    ASSERT_EQ(table.size(), 9u) << err;
    EXPECT_TRUE(table[5].starts_with(Path("port") + "  record not acknowledged  1.05    1.05       0:")) << table[5];
    EXPECT_TRUE(table[1].starts_with(Path("ok1") + "   programmed               1.05    1.05       0:")) << table[1];
    EXPECT_NE(err.find(Path("port") + ": The device did not acknowledge record 2 of "), std::string::npos) << err;
    for (int k = 1; k <= 7; ++k) {
        ASSERT_TRUE(sim->WaitForOutput("memory written to " + Path("mem" + std::to_string(k)) + "\n", 10s)) << sim->Out();
        ExpectProgrammed("mem" + std::to_string(k));
    }
}

// On a terminal: the switch prompt once for every device, then one row per device, redrawn
// in place to its outcome, then the table; nothing else stays on the screen.
TEST_F(FlashSeveral, OnATerminalEachDeviceKeepsOneRow)
{
    const std::string file = SmallContainer();
    auto sim = SimulateMany(2);
    Process run = FlashOnTerminal({"--port", Path("ok1"), "--port", Path("ok2"), "--file", file, "--yes"}, 250);
    ASSERT_TRUE(run.WaitForOutput("are set (Ctrl-C to stop). ", 30s)) << run.Out();
    ASSERT_TRUE(run.Type("\n"));
    ASSERT_EQ(run.Wait(60s), 0) << run.Out();
    const auto screen = Screen(run.Out());
    ASSERT_EQ(screen.size(), 8u) << run.Out();
    EXPECT_EQ(screen[0], "ORN-7 programmer  1.05  (" + file + ")");
    EXPECT_EQ(screen[1], "Press Enter when the switches of all the devices (2) are set (Ctrl-C to stop). ");
    EXPECT_TRUE(screen[2].starts_with(Path("ok1") + "  ORN 7 has been programmed correctly! (0:0")) << screen[2];
    EXPECT_TRUE(screen[3].starts_with(Path("ok2") + "  ORN 7 has been programmed correctly! (0:0")) << screen[3];
    EXPECT_EQ(screen[4], "");
    EXPECT_TRUE(screen[5].starts_with("PORT ")) << screen[5];
    EXPECT_TRUE(screen[6].starts_with(Path("ok1") + "  programmed  1.05    1.05       0:0")) << screen[6];
    EXPECT_NE(run.Out().find("] record "), std::string::npos) << "the records were shown on the rows";
}

// Ctrl-C at the switch prompt: nothing goes to any device, and a held port was told before.
TEST_F(FlashSeveral, CtrlCAtTheSwitchPromptSendsNothing)
{
    auto sim = SimulateMany(2);
    const int held = open(Path("ok2").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    Process run = FlashOnTerminal({"--port", Path("ok1"), "--port", Path("ok2"), "--yes", "--report", Path("report.json")}, 250);
    ASSERT_TRUE(run.WaitForOutput("Press Enter when the switches of the device are set", 30s)) << run.Out();
    ASSERT_TRUE(run.Type("\x03"));
    EXPECT_EQ(run.Wait(30s), 130) << run.Out();
    close(held);
    const auto screen = Screen(run.Out());
    EXPECT_NE(std::find(screen.begin(), screen.end(), Path("ok1") + "  Interrupted: nothing was sent to the device."),
              screen.end()) << run.Out();
    EXPECT_NE(std::find(screen.begin(), screen.end(), Path("ok2") + "  The port is held by another program"), screen.end())
        << run.Out();
    std::ifstream in(Path("report.json"));
    const auto report = LinesOf({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    ASSERT_EQ(report.size(), 2u);
    EXPECT_NE(report[0].find("\"outcome\": \"interrupted\", \"programmed\": false, \"version_before\": null"),
              std::string::npos) << report[0];
    EXPECT_NE(report[0].find("\"frames\": 0,"), std::string::npos) << report[0];
    EXPECT_NE(report[1].find("\"outcome\": \"port unavailable\", "), std::string::npos) << report[1];
}

// Ctrl-C stops every run and closes every port; each device's line says how far it got.
TEST_F(FlashSeveral, InterruptStopsEveryRun)
{
    auto sim = std::make_unique<Process>(std::vector<std::string>{Orn7, "simulate", "--count", "2", "--erase-time", "60000",
                                                                  "--link", Path("ok")});
    ASSERT_TRUE(sim->WaitForOutput("(" + Path("ok2") + ")", 10s)) << sim->Err();
    Process flash = Flash({"--port", Path("ok1"), "--port", Path("ok2"), "--yes", "--report", "-"});
    ASSERT_TRUE(flash.WaitForOutput(Path("ok1") + ": Clearing the memory", 30s)) << flash.Err();
    ASSERT_TRUE(flash.WaitForOutput(Path("ok2") + ": Clearing the memory", 30s)) << flash.Err();
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(10s), 130) << flash.Err();
    const auto report = LinesOf(flash.Out());
    ASSERT_EQ(report.size(), 2u) << flash.Out();
    for (const auto& line : report)
        EXPECT_NE(line.find("\"outcome\": \"interrupted\", \"programmed\": false"), std::string::npos) << line;
    EXPECT_NE(flash.Err().find(Path("ok2") + ": Interrupted: the port is closed. The device may be left in its loader; a new run (orn7 flash) programs it."), std::string::npos) << flash.Err();
}

// One port with --report: the same fields, its one line on standard output and nothing else.
TEST_F(FlashSeveral, OnePortReportsItsLineToo)
{
    const std::string file = SmallContainer();
    auto sim = Simulate({});
    Process flash = Flash({"--port", Path("port"), "--file", file, "--report", "-"});
    EXPECT_EQ(flash.Wait(60s), 0) << flash.Err();
    const auto report = LinesOf(flash.Out());
    ASSERT_EQ(report.size(), 1u) << flash.Out();
    EXPECT_TRUE(report[0].starts_with("{\"port\": \"" + Path("port") + "\", \"outcome\": \"programmed\", \"programmed\": "
                                      "true, \"version_before\": \"1.05\", \"container_version\": \"1.05\", "
                                      "\"exit_code\": 0, \"seconds\": "))
        << report[0];
    // Its resends are the machine's load (a late answer), not the device's.
    EXPECT_TRUE(std::regex_search(report[0], std::regex(", \"resends\": [0-9]+, \"failure\": null, \"version_after\": \"1.05\", ")))
        << report[0];
    EXPECT_NE(report[0].find(", \"sequence\": 1, \"start\": \"20"), std::string::npos) << report[0];
    EXPECT_EQ(report[0].find("\"host\": null"), std::string::npos) << report[0];
    EXPECT_EQ(flash.Err().find("PORT "), std::string::npos) << "no table for one port";
}

}  // namespace
}  // namespace orn7::test
