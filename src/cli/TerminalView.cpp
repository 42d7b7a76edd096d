#include "cli/TerminalView.h"

#include "cli/Args.h"
#include "i18n/Messages.h"
#include "i18n/Printable.h"
#include "wizard/Texts.h"

#include <algorithm>
#include <cstdio>

namespace orn7::cli {
namespace {

using i18n::Format;
using i18n::Tr;

// text for a person at the terminal: its lines ("\r" breaks one) each broken between words to
// the terminal's width (0: not a terminal, left whole), the lines after the first of each
// indented, and shown without a control character the terminal would act on.
std::string ForTheTerminal(const std::string& text, int columns, std::size_t indent)
{
    const std::size_t width = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    std::string out;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\r', at), text.size());
        for (const auto& line : term::Wrap(i18n::Printable(text.substr(at, end - at)), width, indent))
            out += (out.empty() ? "" : "\n") + line;
        at = end + 1;
    }
    return out;
}

std::string Bar(std::int32_t index, std::int32_t count, std::size_t width)
{
    const std::size_t filled =
        count > 0 ? static_cast<std::size_t>(index) * width / static_cast<std::size_t>(count) : width;
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

}  // namespace

RunOptions Checked(RunOptions options)
{
    options.Verify = true;
    return options;
}

std::string StageText(RunStage stage)
{
    switch (stage) {
    case RunStage::Switches:
        return Tr("Set all of the device's switches to OFF");
    case RunStage::Port:
        return Tr("Connect the RS 232 cable and choose the port");
    case RunStage::Identify:
        return Tr("Identifying the device");
    case RunStage::Clearing:
        return Tr("Clearing the memory");
    case RunStage::Programming:
        return Tr("Programming");
    case RunStage::Verify:
        return Tr("Checking that the device came back with the new firmware");
    case RunStage::Done:
        return Tr("ORN 7 has been programmed correctly!");
    }
    return {};
}

std::string FailureText(const RunOutcome& outcome)
{
    if (!outcome.Failure)
        return {};
    std::string text = outcome.Failure->Text;
    if (outcome.Failure->Kind == FailureKind::DeviceLost && outcome.Records && outcome.Records->Count > 0) {
        const std::int32_t at = std::min(outcome.Records->Index + 1, outcome.Records->Count);
        text += Format(Tr(" at record %d of %d"), at, outcome.Records->Count);
    }
    if (outcome.LoaderEntered) {
        // The advice is a sentence of its own after the failure's.
        if (!text.empty() && text.back() != '.' && text.back() != '!')
            text += '.';
        text += std::string("\r") +
                Tr(outcome.Failure->Kind == FailureKind::NotVerified ? texts::NotVerifiedAdvice : texts::LeftInLoader);
    }
    return text;
}

void StagedRun::StageEntered(RunStage stage)
{
    Stage = stage;
    const auto now = Clock::now();
    if (stage == RunStage::Port) {
        RunSince = now;
        Times.Begin(Port);
    }
    if (stage == RunStage::Clearing)
        ClearingSince = now;
    if (stage == RunStage::Programming)
        ProgrammingSince = now;
    ShowStage(stage);
}

std::string StagedRun::ClearingStatus() const
{
    if (Stage != RunStage::Clearing)
        return {};
    return StageText(RunStage::Clearing) + ": " + std::to_string(static_cast<long>(SecondsSince(ClearingSince))) + " s";
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Progress ProgressOf(const RecordProgress& done, std::chrono::steady_clock::time_point since)
{
    Progress progress;
    progress.Index = done.Index;
    progress.Count = done.Count;
    progress.Sent = done.Bytes;
    progress.Total = done.TotalBytes;
    const double elapsed = SecondsSince(since);
    progress.Rate = elapsed > 0 ? static_cast<double>(progress.Sent) / elapsed : 0;
    progress.LeftSeconds = progress.Rate > 0 ? static_cast<double>(progress.Total - progress.Sent) / progress.Rate : 0;
    return progress;
}

std::string RecordLine(const Progress& progress)
{
    return Format(Tr("record %d of %d (%llu of %llu bytes)"), progress.Index, progress.Count,
                  static_cast<unsigned long long>(progress.Sent), static_cast<unsigned long long>(progress.Total));
}

std::string Duration(double seconds)
{
    const auto s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

std::string ProgressLine(const Progress& progress, std::size_t width)
{
    constexpr std::size_t MinBar = 10;
    constexpr std::size_t MaxBar = 30;
    const std::string record = Format(Tr("record %d of %d"), progress.Index, progress.Count);
    const std::string bytes = Format("%llu/%llu B", static_cast<unsigned long long>(progress.Sent),
                                     static_cast<unsigned long long>(progress.Total));
    const std::string rate = Format("%.0f B/s", progress.Rate);
    const std::string left = Format(Tr("left %s"), Duration(progress.LeftSeconds).c_str());

    // Shown in this order; dropped from the last of Keep first.
    enum Part { Bytes, Rate, Left };
    constexpr Part Keep[] = {Left, Bytes, Rate};
    const auto compose = [&](std::size_t parts) {
        std::string line = record;
        for (const Part part : {Bytes, Rate, Left}) {
            if (std::find(Keep, Keep + parts, part) == Keep + parts)
                continue;
            line += "  " + (part == Bytes ? bytes : part == Rate ? rate : left);
        }
        return line;
    };
    for (std::size_t parts = std::size(Keep) + 1; parts-- > 0;) {
        const std::string line = compose(parts);
        const std::size_t length = term::DisplayLength(line);
        if (length + MinBar + 3 <= width)
            return Bar(progress.Index, progress.Count, std::min(MaxBar, width - length - 3)) + " " + line;
    }
    for (std::size_t parts = std::size(Keep) + 1; parts-- > 0;) {
        const std::string line = compose(parts);
        if (term::DisplayLength(line) <= width || parts == 0)
            return line;
    }
    return record;
}

TerminalView::TerminalView(Answer answer, bool interactive, term::StatusLine& status)
    : Policy(answer), Interactive(interactive), Status(status)
{
}

void TerminalView::Say(const std::string& text)
{
    Status.Clear();
    Status.Print(stderr, ForTheTerminal(text, Status.Width(), 2));
}

void TerminalView::Fail(const std::string& text)
{
    Status.Clear();
    Status.Print(stderr, ForTheTerminal(ErrorLine(text), Status.Width(), 6));
}

void TerminalView::ShowStatus(const std::string& text)
{
    Status.Show(text);
}

void TerminalView::ShowProgress(const Progress& progress)
{
    // The width is asked at every redraw: the terminal may be resized during a run.
    const int columns = Status.Width();
    Status.Show(ProgressLine(progress, columns > 1 ? static_cast<std::size_t>(columns - 1) : 79));
}

void TerminalView::EndStatus()
{
    Status.Clear();
}

bool TerminalView::Ask(const std::string& text)
{
    Say(text);
    if (Policy == Answer::Yes) {
        Say(Tr("--yes: Yes"));
        return true;
    }
    if (!Interactive) {
        Say(Tr("No (no terminal to ask on; --yes answers Yes)"));
        return false;
    }
    std::fputs(Tr("[y/N] "), stderr);
    std::fflush(stderr);
    std::string reply;
    switch (term::ReadLine(reply)) {
    case term::Reply::Interrupted:
        std::fputs("\n", stderr);
        Interrupted = true;
        return false;
    case term::Reply::EndOfInput:
        std::fputs("\n", stderr);
        return false;
    case term::Reply::Line:
        break;
    }
    // Either language's yes: the answer of a person who switched languages is still clear.
    return reply == "t" || reply == "T" || reply == "tak" || reply == "y" || reply == "Y" || reply == "yes";
}

}  // namespace orn7::cli
