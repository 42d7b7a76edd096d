// Each program's man page against its own --help: the page, as man shows it, holds the help
// of the program and of each of its commands line for line, so that neither can say what
// the other does not.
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
    std::string Program;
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
    const std::vector<std::string> page = Rendered(std::string(ORN7_MAN_PAGES) + "/" + c.Name + ".1.gz");
    ASSERT_FALSE(page.empty());

    const Output usage = RunProgram({c.Program, "--help"});
    ASSERT_EQ(usage.Code, 0) << usage.Err;
    const std::vector<std::string> usageLines = Lines(usage.Out);
    EXPECT_GE(Find(page, usageLines), 0) << usage.Out;

    const std::vector<std::string> commands = Commands(usageLines);
    for (const std::string& expected : c.Commands)
        EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end()) << expected;
    int previous = -1;
    for (const std::string& command : commands) {
        const Output help = RunProgram({c.Program, "help", command});
        ASSERT_EQ(help.Code, 0) << command << ": " << help.Err;
        // In the order the usage lists them.
        const int at = Find(page, Lines(help.Out));
        EXPECT_GT(at, previous) << command << ":\n" << help.Out;
        previous = at;
    }
}

std::vector<PageCase> Pages()
{
    std::vector<PageCase> pages{{"orn7", ORN7_BINARY, {"info", "pack", "flash", "simulate", "ports"}}};
#ifdef ORN7_PROGRAMMER
    pages.push_back({"orn7-programmer", ORN7_PROGRAMMER, {}});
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
