// What the commands do with a terminal the same way on every platform: the status line.
#include "cli/Terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace orn7::cli::term {

namespace detail {

std::atomic<int> InterruptCount{0};

}  // namespace detail

bool Interrupted()
{
    return detail::InterruptCount > 0;
}

int Interrupts()
{
    return detail::InterruptCount;
}

std::string FirstColumns(const std::string& text, std::size_t max)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // Cuts where the character after the last wanted one begins, so that one's continuation
        // bytes are kept: "aéb" with max 2 is cut at byte 3, giving "aé".
        if (count++ == max)
            return text.substr(0, i);
    }
    return text;
}

std::string LastColumns(const std::string& text, std::size_t max)
{
    const std::size_t length = DisplayLength(text);
    if (length <= max)
        return text;
    if (max == 0)
        return {};
    // Skips the characters before the last max - 1, never into a UTF-8 sequence.
    std::size_t skip = length - (max - 1);
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            continue;
        // With 10 characters and max 4, skip is 7: the loop stops at the eighth, and the mark plus
        // three characters make 4.
        if (skip-- == 0)
            break;
    }
    return "\u2026" + text.substr(at);
}

std::vector<std::string> Wrap(const std::string& text, std::size_t width, std::size_t indent)
{
    if (width == 0 || DisplayLength(text) <= width)
        return {text};
    // Room after the indent, at least a few characters whatever the width.
    const std::size_t room = width > indent + 8 ? width - indent : std::max<std::size_t>(width, 8);
    std::vector<std::string> lines;
    std::string line;
    std::size_t length = 0;
    const auto limit = [&] { return lines.empty() ? width : room; };
    const auto flush = [&] {
        lines.push_back((lines.empty() ? std::string() : std::string(indent, ' ')) + line);
        line.clear();
        length = 0;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        std::string word = text.substr(at, end - at);
        at = end + 1;
        std::size_t wordLength = DisplayLength(word);
        if (length > 0 && length + 1 + wordLength > limit())
            flush();
        while (wordLength > limit()) {  // a word longer than a line: broken where the line ends
            const std::string head = FirstColumns(word, limit() - length);
            line += head;
            word.erase(0, head.size());
            wordLength = DisplayLength(word);
            flush();
        }
        if (length > 0) {
            line += ' ';
            ++length;
        }
        line += word;
        length += wordLength;
    }
    if (length > 0 || lines.empty())
        flush();
    return lines;
}

std::size_t DisplayLength(const std::string& text)
{
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

void PrintFields(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::size_t width = 0;
    for (const auto& field : fields)
        width = std::max(width, DisplayLength(field.first));
    for (const auto& [label, value] : fields) {
        const std::string padding(width + 1 - DisplayLength(label), ' ');
        std::printf("%s%s%s\n", label.c_str(), value.empty() ? "" : padding.c_str(), value.c_str());
    }
}

StatusLine::StatusLine() : Terminal(IsTerminal(stderr)) {}

int StatusLine::Width() const
{
    return Terminal ? Columns(stderr) : 0;
}

// The caller holds Lock. The erase sequence after the text removes what a longer earlier line left
// behind.
void StatusLine::Draw()
{
    // One column stays free: a line that fills the last column makes some terminals wrap.
    const int width = Width();
    const std::string text = width > 1 ? FirstColumns(Text, static_cast<std::size_t>(width - 1)) : Text;
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    Shown = true;
}

void StatusLine::Show(const std::string& text)
{
    std::lock_guard lock(Lock);
    if (!Terminal)
        return;
    Text = text;
    Draw();
}

void StatusLine::Clear()
{
    std::lock_guard lock(Lock);
    // Forgotten even when nothing is on the screen, or the next Print could bring the old status
    // back.
    Text.clear();
    if (Shown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        Shown = false;
    }
}

int StatusLine::Print(std::FILE* stream, const std::string& text)
{
    std::lock_guard lock(Lock);
    // Output that goes elsewhere, such as to a file, leaves the status line untouched.
    const bool onScreen = Shown && (stream == stderr || SameTerminal(stream, stderr));
    if (onScreen) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        Shown = false;
    }
    // Cleared so that an older error is not reported as this write's; a failure that sets no errno
    // is given as EIO.
    errno = 0;
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    const int error = std::fflush(stream) == 0 && !std::ferror(stream) ? 0 : errno != 0 ? errno : EIO;
    // The stream's error mark would otherwise make every later Print report this failure again.
    std::clearerr(stream);
    if (onScreen && !Text.empty())
        Draw();
    return error;
}

}  // namespace orn7::cli::term
