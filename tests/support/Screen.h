// The screen a terminal shows after the text written to it: the lines, as the few controls
// the commands use (carriage return, line feed, cursor up, erase to the end of the line or
// of the screen) leave them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace orn7::test {

inline std::vector<std::string> Screen(const std::string& text)
{
    std::vector<std::string> lines{""};
    std::size_t row = 0;
    std::size_t column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\033') {
            const std::size_t end = text.find_first_of("AKJ", i);
            if (end == std::string::npos)
                break;
            if (text[end] == 'A')
                row -= std::min(row, static_cast<std::size_t>(std::stoul("0" + text.substr(i + 2, end - i - 2))));
            else
                lines[row].resize(std::min(lines[row].size(), column));
            if (text[end] == 'J')
                lines.resize(row + 1);
            i = end;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            column = 0;
            if (++row == lines.size())
                lines.emplace_back();
        } else {
            std::string& line = lines[row];
            if (line.size() <= column)
                line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

// The columns a line of UTF-8 takes on a terminal (each character one).
inline std::size_t Columns(const std::string& text)
{
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

}  // namespace orn7::test
