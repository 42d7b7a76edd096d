// Each program's man page against its own --help, asked in the page's language, as man shows
// the page on an 80-column terminal: the page opens its synopsis with the help's usage, holds
// the rest of the help and that of each command word for word (man fills the lines anew), so
// that neither can say what the other does not; every option of the help is one of the page's
// tagged paragraphs; and no line of it is wider than the terminal.
#include "Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace orn7::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t TerminalWidth = 80;

struct Output {
    int Code;
    std::string Out;
    std::string Err;
};

Output RunProgram(const std::vector<std::string>& argv)
{
    Process process(argv);
    const int code = process.Wait(60s);
    return {code, process.Out(), process.Err()};
}

// The program with its arguments under an environment given as "NAME=VALUE ...".
Output RunIn(const std::string& environment, const std::string& program, std::vector<std::string> args)
{
    std::vector<std::string> argv{"/usr/bin/env"};
    std::istringstream words(environment);
    for (std::string word; words >> word;)
        argv.push_back(word);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

// Characters, not bytes: the Polish pages have letters of two bytes.
std::size_t Width(const std::string& line)
{
    return static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Words one blank apart, however the lines were filled.
std::string Words(const std::string& text)
{
    std::istringstream in(text);
    std::string words;
    for (std::string word; in >> word;)
        words += (words.empty() ? "" : " ") + word;
    return words;
}

std::string Trimmed(const std::string& line)
{
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? "" : line.substr(first);
}

// A help: its usage, the first line without what comes before its colon and the indented
// lines that go on with it; and the rest.
struct Help {
    std::string Usage;
    std::string Rest;
};

Help Split(const std::string& text)
{
    const std::vector<std::string> lines = Lines(text);
    Help help;
    std::size_t at = 0;
    if (!lines.empty()) {
        const std::size_t colon = lines[0].find(": ");
        help.Usage = colon == std::string::npos ? lines[0] : lines[0].substr(colon + 2);
        for (at = 1; at < lines.size() && !lines[at].empty() && lines[at][0] == ' '; ++at)
            help.Usage += " " + Trimmed(lines[at]);
    }
    for (; at < lines.size(); ++at)
        help.Rest += lines[at] + "\n";
    help.Usage = Words(help.Usage);
    help.Rest = Words(help.Rest);
    return help;
}

// The options that the help lists, each the first word of one of its items ("  --port PORT
// ...", "  -h, --help ...", "  P=FILE ..."); not those of a list inside an item's text.
std::vector<std::string> Options(const std::string& text)
{
    std::vector<std::string> options;
    for (const std::string& line : Lines(text)) {
        if (!line.starts_with("  ") || line.size() < 3 || line[2] == ' ')
            continue;
        const std::string word = line.substr(2, line.find(' ', 2) - 2);
        if (word.starts_with('-') || word.find('=') != std::string::npos)
            options.push_back(word);
    }
    return options;
}

// The commands that the usage lists under "Commands:", one a line.
std::vector<std::string> Commands(const std::vector<std::string>& usage)
{
    std::vector<std::string> commands;
    auto line = std::find(usage.begin(), usage.end(), "Commands:");
    if (line != usage.end())
        for (++line; line != usage.end() && line->starts_with("  "); ++line)
            commands.push_back(line->substr(2, line->find(' ', 2) - 2));
    return commands;
}

struct PageCase {
    const char* Name;
    std::string Page;  // under the build's man directory
    std::string Program;
    std::string Environment;            // the help's language
    std::string Synopsis;               // the section's title
    std::vector<std::string> Commands;  // the ones the usage must list (it may list more)
};
void PrintTo(const PageCase& c, std::ostream* out)
{
    *out << c.Name;
}

class ManPage : public testing::TestWithParam<PageCase> {
protected:
    // The installed page as man shows it on a terminal 80 columns wide, plain, whatever the
    // tests' own environment says of man.
    static std::vector<std::string> Shown(const std::string& page)
    {
        const Output shown = RunProgram({"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8",
                                         "MANWIDTH=" + std::to_string(TerminalWidth), "man", "-l", page});
        EXPECT_EQ(shown.Code, 0) << shown.Err;
        return Lines(shown.Out);
    }

    std::string PagePath() const { return std::string(ORN7_MAN_PAGES) + "/" + GetParam().Page; }
};

TEST_P(ManPage, GroffReadsItWithoutAWarning)
{
    const Output shown =
        RunProgram({"/bin/sh", "-c", "gzip -dc \"$0\" | groff -k -man -Tutf8 -P-cbou >/dev/null", PagePath()});
    EXPECT_EQ(shown.Code, 0) << shown.Err;
    EXPECT_EQ(shown.Err, "");  // something in the page that it misread
}

TEST_P(ManPage, FitsAnEightyColumnTerminal)
{
    const std::vector<std::string> page = Shown(PagePath());
    ASSERT_GT(page.size(), 10u);
    for (const std::string& line : page)
        EXPECT_LE(Width(line), TerminalWidth) << line;
}

TEST_P(ManPage, HoldsItsHelpAndEachCommandsInOrder)
{
    const PageCase& c = GetParam();
    const std::vector<std::string> page = Shown(PagePath());
    ASSERT_FALSE(page.empty());
    std::string all;
    for (const std::string& line : page)
        all += line + "\n";
    const std::string words = Words(all);

    const Output usage = RunIn(c.Environment, c.Program, {"--help"});
    ASSERT_EQ(usage.Code, 0) << usage.Err;
    const Help help = Split(usage.Out);
    ASSERT_FALSE(help.Usage.empty());
    // "usage: PROGRAM ..." opens the synopsis without what comes before the colon, and is not
    // said again.
    const auto title = std::find(page.begin(), page.end(), c.Synopsis);
    ASSERT_NE(title, page.end()) << c.Synopsis;
    std::string synopsis;
    for (auto line = title + 1; line != page.end() && (line->empty() || line->starts_with(' ')); ++line)
        synopsis += *line + "\n";
    EXPECT_TRUE(Words(synopsis).starts_with(help.Usage)) << Words(synopsis) << "\n" << help.Usage;
    const std::size_t first = words.find(help.Usage);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(words.find(help.Usage, first + 1), std::string::npos) << help.Usage;
    EXPECT_NE(words.find(help.Rest), std::string::npos) << help.Rest << "\n\n" << words;

    // The commands' names are never translated: the untranslated usage lists them.
    const Output untranslated = RunIn(ORN7_HELP_UNTRANSLATED, c.Program, {"--help"});
    const std::vector<std::string> commands = Commands(Lines(untranslated.Out));
    for (const std::string& expected : c.Commands)
        EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end()) << expected;
    std::size_t previous = 0;
    for (const std::string& command : commands) {
        const Output commandHelp = RunIn(c.Environment, c.Program, {"help", command});
        ASSERT_EQ(commandHelp.Code, 0) << command << ": " << commandHelp.Err;
        const Help own = Split(commandHelp.Out);
        // In the order the usage lists them, its usage first.
        const std::size_t at = words.find(own.Usage + " " + own.Rest, previous);
        EXPECT_NE(at, std::string::npos) << command << ":\n" << own.Usage << "\n" << own.Rest;
        if (at != std::string::npos)
            previous = at;
    }
}

TEST_P(ManPage, HasEveryOptionAsATaggedParagraph)
{
    const PageCase& c = GetParam();
    const std::vector<std::string> page = Shown(PagePath());
    std::vector<std::string> helps{RunIn(c.Environment, c.Program, {"--help"}).Out};
    for (const std::string& command : Commands(Lines(RunIn(ORN7_HELP_UNTRANSLATED, c.Program, {"--help"}).Out)))
        helps.push_back(RunIn(c.Environment, c.Program, {"help", command}).Out);
    std::size_t options = 0;
    for (const std::string& help : helps)
        for (const std::string& option : Options(help)) {
            ++options;
            // A tag stands at the start of its line, its text beside it or below.
            EXPECT_TRUE(std::any_of(page.begin(), page.end(),
                                    [&](const std::string& line) { return Trimmed(line).starts_with(option + " "); })
                        || std::find_if(page.begin(), page.end(),
                                        [&](const std::string& line) { return Trimmed(line) == option; })
                               != page.end())
                << option;
        }
    EXPECT_GT(options, 2u);
}

std::vector<PageCase> Pages()
{
    const std::vector<std::string> commands{"info", "pack", "flash", "simulate", "ports", "station"};
    std::vector<PageCase> pages{
        {"orn7", "man1/orn7.1.gz", ORN7_BINARY, ORN7_HELP_UNTRANSLATED, "SYNOPSIS", commands},
        // Polish in its frame; in its help sections as far as the program speaks Polish.
        {"orn7_pl", "pl/man1/orn7.1.gz", ORN7_BINARY, ORN7_HELP_POLISH, "SKŁADNIA", commands},
    };
#ifdef ORN7_PROGRAMMER
    pages.push_back({"orn7-programmer", "man1/orn7-programmer.1.gz", ORN7_PROGRAMMER, ORN7_HELP_UNTRANSLATED,
                     "SYNOPSIS", {}});
    pages.push_back({"orn7-programmer_pl", "pl/man1/orn7-programmer.1.gz", ORN7_PROGRAMMER, ORN7_HELP_POLISH,
                     "SKŁADNIA", {}});
#endif
    return pages;
}

INSTANTIATE_TEST_SUITE_P(Programs, ManPage, testing::ValuesIn(Pages()),
                         [](const testing::TestParamInfo<PageCase>& param) {
                             std::string name = param.param.Name;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace orn7::test
