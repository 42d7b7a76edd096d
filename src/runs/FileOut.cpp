// What the files the commands write check the same way on every platform.
#include "runs/FileOut.h"

#include "i18n/Messages.h"

#include <algorithm>

namespace orn7::runs {

Failure<> CheckOutput(const std::string& path, const std::vector<std::string>& inputs)
{
    if (auto why = detail::CheckTarget(path))
        return why;
    // SameFile needs both files to exist, so a path not yet made matches no input.
    for (const auto& input : inputs) {
        if (SameFile(input, path))
            return i18n::Format(i18n::Tr("%s is the input %s; the output must be another file"), path.c_str(),
                                input.c_str());
    }
    return std::nullopt;
}

namespace detail {

void LineCount::Add(const char* bytes, std::size_t size)
{
    // An empty chunk has no last byte to read; Last keeps the earlier chunk's.
    if (size == 0)
        return;
    Breaks += static_cast<std::uint64_t>(std::count(bytes, bytes + size, '\n'));
    Last = bytes[size - 1];
}

std::uint64_t LineCount::Lines() const
{
    // "a\nb" has one break and ends in 'b', so 2; an empty file leaves Last at its initial '\n',
    // so 0.
    return Breaks + (Last == '\n' ? 0 : 1);
}

std::string NotARegularFile(const std::string& path)
{
    return i18n::Format(i18n::Tr("%s%s; lines are added to a regular file only"), "",
                        i18n::Format(i18n::Tr("%s is not a regular file"), path.c_str()).c_str());
}

}  // namespace detail

std::uint64_t LineFile::LinesAtOpen() const
{
    // Close resets Self but leaves OpenLines, so a closed file's old count is masked here.
    return Self ? OpenLines : 0;
}

}  // namespace orn7::runs
