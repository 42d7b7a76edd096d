// orn7-programmer before its window: --help, and a clear word where no window can be shown.
#include "GuiSupport.h"
#include "Process.h"
#include "i18n/Messages.h"
#include "qt/URoot.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace orn7::test {
namespace {

using namespace std::chrono_literals;

// The program under /usr/bin/env, so that the test decides its environment.
struct ProgramCase {
    const char* Name;
    std::vector<std::string> Environment;  // env arguments: -u NAME, NAME=VALUE
    std::vector<std::string> Arguments;
    // The exit code: 0 when help was asked for, 1 when no window can be shown.
    int Exit;
    const char* Out;  // what stdout contains ("" for nothing at all)
    const char* Err;  // what the single stderr line contains ("" for nothing at all)
};
// Lets GoogleTest name the case in its messages instead of printing the struct's bytes.
void PrintTo(const ProgramCase& c, std::ostream* out)
{
    *out << c.Name;
}

class Program : public testing::TestWithParam<ProgramCase> {};

// Runs the real program as a child process and compares its exit code and both output streams. An
// empty expectation is strict: that stream must then hold nothing at all.
TEST_P(Program, ExitsWithoutAWindow)
{
    const ProgramCase& c = GetParam();
    // env reads options and NAME=VALUE words up to the first other word, which it runs as the
    // command. The environment therefore has to come before the program, and the program's own
    // arguments after it.
    std::vector<std::string> argv{"/usr/bin/env"};
    argv.insert(argv.end(), c.Environment.begin(), c.Environment.end());
    argv.push_back(ORN7_PROGRAMMER);
    argv.insert(argv.end(), c.Arguments.begin(), c.Arguments.end());
    Process program(argv);
    // Ends the test on a wrong exit code, with the child's stderr as the explanation.
    ASSERT_EQ(program.Wait(30s), c.Exit) << program.Err();
    if (*c.Out)
        EXPECT_NE(program.Out().find(c.Out), std::string::npos) << program.Out();
    else
        EXPECT_EQ(program.Out(), "");
    if (*c.Err) {
        EXPECT_NE(program.Err().find(c.Err), std::string::npos) << program.Err();
        // The first line break must also be the last character. That rules out a second line as
        // well as a line without an end.
        EXPECT_EQ(program.Err().find('\n'), program.Err().size() - 1) << "one line: " << program.Err();
    } else {
        EXPECT_EQ(program.Err(), "");
    }
}

// Takes away the display and platform settings the test itself was started with, so the cases
// behave the same on a desktop and on a machine without a screen.
const std::vector<std::string> NoDisplay{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};

// Help needs no display and is recognised after other arguments too. --simulate does not lift the
// need for a display, and -platform xcb counts over QT_QPA_PLATFORM=offscreen, which alone would
// have needed none.
INSTANTIATE_TEST_SUITE_P(
    Cases, Program,
    testing::Values(ProgramCase{"Help", NoDisplay, {"--help"}, 0, "P=FILE", ""},
                    ProgramCase{"HelpNamesEveryArgument", NoDisplay, {"P=x", "-h"}, 0, "--simulate[=DDD]", ""},
                    ProgramCase{"NoDisplay", NoDisplay, {}, 1, "", "orn7 flash --port PORT"},
                    ProgramCase{"X11NamedWithoutDisplay",
                                {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"},
                                {"--simulate"},
                                1,
                                "",
                                "no display"},
                    ProgramCase{"PlatformArgument",
                                {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=offscreen"},
                                {"-platform", "xcb"},
                                1,
                                "",
                                "no display"}),
    [](const testing::TestParamInfo<ProgramCase>& param) { return std::string(param.param.Name); });

// What the window's start-up prints on stderr follows the locale, as its usage does: English
// under C, Polish under pl_PL, one language a line; its message boxes speak Polish whatever
// the locale. A container that is not valid is named there too, as a missing one is.
TEST(Program, StartUpLinesOnStderrFollowTheLocale)
{
    Files files;
    const std::string missing = files.Missing("brak.bin");
    const std::string bad = files.Write("bad.bin", std::vector<std::uint8_t>(10, 0x42));
    const std::string zero = files.Write("zero.bin", WithHeaderText(MakeContainer(300), 25, "0 "));
    const struct {
        const char* Lang;
        std::string Argument;
        std::string Line;
        bool Ends;  // without a box: the program ends at once
    } cases[] = {
        {"C.UTF-8", "P=" + missing,
         "orn7-programmer: P=" + missing + ": no such file; using the built-in container\n", false},
        {"pl_PL.UTF-8", "P=" + missing,
         "orn7-programmer: P=" + missing + ": nie ma takiego pliku; zostanie użyty: wbudowany kontener\n", false},
        {"C.UTF-8", "P=" + bad,
         "orn7-programmer: " + bad + ": not a valid container: the container holds 10 bytes, fewer than its 60 bytes "
         "of key and header\n",
         false},
        {"pl_PL.UTF-8", "P=" + bad,
         "orn7-programmer: " + bad + ": to nie jest prawidłowy kontener: kontener ma 10 B, mniej niż 60 bajtów klucza "
         "i nagłówka\n",
         false},
        {"C.UTF-8", "P=" + zero, "orn7-programmer: " + zero + ": the header's zero field reads \"0\", not \"00\"\n", true},
        {"pl_PL.UTF-8", "P=" + zero,
         "orn7-programmer: " + zero + ": pole zerowe nagłówka zawiera \"0\", a nie \"00\"\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Lang) + " " + c.Argument);
        // Where a message box waits for its OK, the program is ended with the test's process.
        Process program({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", ORN7_PROGRAMMER, c.Argument}, c.Lang);
        EXPECT_TRUE(program.WaitForOutput(c.Line, 30s)) << program.Err();
        if (c.Ends) {
            EXPECT_EQ(program.Wait(30s), 1) << program.Err();
        }
        EXPECT_EQ(program.Out(), "");
    }
}

// In the user's language, as the program prints it before any window.
TEST(Program, HelpNamesTheArguments)
{
    // The file argument is looked for twice: in the synopsis after "P=", and with two spaces on
    // either side, which only its own row in the list can match.
    const struct {
        i18n::Language Language;
        std::vector<const char*> Names;
    } cases[] = {
        {i18n::Language::English, {"orn7-programmer [P=FILE", "  FILE  ", "C=NUMBER", "--simulate", "--help", "orn7 flash"}},
        {i18n::Language::Polish, {"orn7-programmer [P=PLIK", "  PLIK  ", "C=LICZBA", "--simulate", "--help", "orn7 flash"}},
    };
    for (const auto& c : cases) {
        // The language holds for the whole process, so it is set back to Polish after the loop.
        // The checks inside don't end the test early, and the reset is reached even when one
        // fails.
        i18n::SetLanguage(c.Language);
        const std::string usage = UsageText("orn7-programmer");
        for (const char* name : c.Names)
            EXPECT_NE(usage.find(name), std::string::npos) << name << " in\n" << usage;
    }
    i18n::SetLanguage(i18n::Language::Polish);
}

// Whether Qt could start, by platform, display and arguments.
struct DisplayCase {
    const char* Name;
    // A variable that is not listed reads as empty, the same as one that is not set.
    std::map<std::string, std::string> Environment;
    std::vector<std::string> Arguments;
    bool Missing;
};
void PrintTo(const DisplayCase& c, std::ostream* out)
{
    *out << c.Name;
}

class Display : public testing::TestWithParam<DisplayCase> {};

// MissingDisplay gets its variables through a function, so each case supplies its own map and the
// real environment plays no part. An empty answer means that Qt could start; otherwise it is the
// reason why not.
TEST_P(Display, IsFoundOrReported)
{
    const DisplayCase& c = GetParam();
    const std::string why = MissingDisplay(c.Arguments, [&](const char* name) {
        const auto it = c.Environment.find(name);
        return it == c.Environment.end() ? std::string() : it->second;
    });
    EXPECT_EQ(!why.empty(), c.Missing) << why;
}

// Without a platform named, either display variable is enough. xcb needs DISPLAY or a -display
// argument, and WAYLAND_DISPLAY doesn't help it. Options after a colon don't change the platform,
// and in a list such as "wayland;xcb" one usable entry is enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, Display,
    testing::Values(DisplayCase{"Nothing", {}, {}, true}, DisplayCase{"X11", {{"DISPLAY", ":0"}}, {}, false},
                    DisplayCase{"Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, {}, false},
                    DisplayCase{"Offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, false},
                    DisplayCase{"XcbWithoutDisplay", {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, {}, true},
                    DisplayCase{"XcbWithOptions", {{"QT_QPA_PLATFORM", "xcb:nograb"}, {"DISPLAY", ":1"}}, {}, false},
                    DisplayCase{"ListFallsBack", {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}}, {}, false},
                    DisplayCase{"ListWithoutEither", {{"QT_QPA_PLATFORM", "wayland;xcb"}}, {}, true},
                    DisplayCase{"DisplayArgument", {{"QT_QPA_PLATFORM", "xcb"}}, {"-display", ":3"}, false},
                    DisplayCase{"PlatformArgumentWins", {{"QT_QPA_PLATFORM", "xcb"}}, {"-platform", "offscreen"}, false}),
    [](const testing::TestParamInfo<DisplayCase>& param) { return std::string(param.param.Name); });

}  // namespace
}  // namespace orn7::test
