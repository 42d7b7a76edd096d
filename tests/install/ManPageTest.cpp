// Each program's man page against its own --help, asked in the page's language: the page, as
// man shows it, opens its synopsis with the help's usage line and holds the rest of the help
// and that of each command line for line, so that neither can say what the other does not.
#include "Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace orn7::test {
namespace {

using namespace std::chrono_literals;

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

// The installed page as a terminal shows it, plain, on lines long enough for any help line.
std::vector<std::string> Rendered(const std::string& page)
{
    const Output shown = RunProgram({"/bin/sh", "-c", "gzip -dc \"$0\" | groff -k -man -Tutf8 -P-cbou -rLL=250n", page});
    EXPECT_EQ(shown.Code, 0) << shown.Err;
    EXPECT_EQ(shown.Err, "") << page;  // groff's warnings: something in the page it misread
    return Lines(shown.Out);
}

// Where the help's lines stand one after the other, all indented alike; or -1.
int Find(const std::vector<std::string>& page, const std::vector<std::string>& help)
{
    for (std::size_t at = 0; at + help.size() <= page.size(); ++at) {
        if (!page[at].ends_with(help[0]))
            continue;
        const std::size_t indent = page[at].size() - help[0].size();
        if (page[at].find_first_not_of(' ') < indent)
            continue;
        bool same = true;
        for (std::size_t i = 0; same && i < help.size(); ++i)
            same = page[at + i] == (help[i].empty() ? "" : std::string(indent, ' ') + help[i]);
        if (same)
            return static_cast<int>(at);
    }
    return -1;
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

class ManPage : public testing::TestWithParam<PageCase> {};

TEST_P(ManPage, HoldsEveryHelpLineForLine)
{
    const PageCase& c = GetParam();
    const std::vector<std::string> page = Rendered(std::string(ORN7_MAN_PAGES) + "/" + c.Page);
    ASSERT_FALSE(page.empty());

    const Output usage = RunIn(c.Environment, c.Program, {"--help"});
    ASSERT_EQ(usage.Code, 0) << usage.Err;
    std::vector<std::string> help = Lines(usage.Out);
    ASSERT_FALSE(help.empty());
    // "usage: PROGRAM ..." opens the synopsis without what comes before the colon, and is not
    // said again.
    const std::size_t colon = help[0].find(": ");
    ASSERT_NE(colon, std::string::npos) << help[0];
    const std::string synopsis = help[0].substr(colon + 2);
    const auto title = std::find(page.begin(), page.end(), c.Synopsis);
    ASSERT_NE(title, page.end()) << c.Synopsis;
    ASSERT_NE(title + 1, page.end());
    EXPECT_EQ(title[1].substr(title[1].find_first_not_of(' ')), synopsis);
    EXPECT_EQ(std::count_if(page.begin(), page.end(),
                            [&](const std::string& line) { return line.find(synopsis) != std::string::npos; }),
              1)
        << synopsis;
    help.erase(help.begin());
    while (!help.empty() && help.front().empty())
        help.erase(help.begin());
    EXPECT_GE(Find(page, help), 0) << usage.Out;

    // The commands' names are never translated: the untranslated usage lists them.
    const Output untranslated = RunIn(ORN7_HELP_UNTRANSLATED, c.Program, {"--help"});
    const std::vector<std::string> commands = Commands(Lines(untranslated.Out));
    for (const std::string& expected : c.Commands)
        EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end()) << expected;
    int previous = -1;
    for (const std::string& command : commands) {
        const Output commandHelp = RunIn(c.Environment, c.Program, {"help", command});
        ASSERT_EQ(commandHelp.Code, 0) << command << ": " << commandHelp.Err;
        // In the order the usage lists them.
        const int at = Find(page, Lines(commandHelp.Out));
        EXPECT_GT(at, previous) << command << ":\n" << commandHelp.Out;
        previous = at;
    }
}

std::vector<PageCase> Pages()
{
    const std::vector<std::string> commands{"info", "pack", "flash", "simulate", "ports"};
    std::vector<PageCase> pages{
        {"orn7", "man1/orn7.1.gz", ORN7_BINARY, ORN7_HELP_UNTRANSLATED, "SYNOPSIS", commands},
        // Polish in its frame; in its help sections as far as the program speaks Polish.
        {"orn7_pl", "pl/man1/orn7.1.gz", ORN7_BINARY, ORN7_HELP_POLISH, "SKŁADNIA", commands},
    };
#ifdef ORN7_PROGRAMMER
    pages.push_back({"orn7-programmer", "man1/orn7-programmer.1.gz", ORN7_PROGRAMMER, ORN7_HELP_UNTRANSLATED,
                     "SYNOPSIS", {}});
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
