/*
 * Checks that text is JSON without building any values, and uses that to decide whether an
 * existing file may be replaced as a report. CheckReportToReplace cuts the file into lines as its
 * chunks arrive and hands each to IsJsonObject, which runs a JsonReader over it; the first line
 * that fails decides the answer. StationRunsIn stands apart: it searches for a key's exact
 * spelling and parses nothing.
 */
#include "runs/ReportFile.h"

#include "i18n/Messages.h"
#include "runs/FileOut.h"

#include <cstdint>
#include <set>

namespace orn7::runs {
namespace {

using i18n::Format;
using i18n::Tr;

// A report's line is a few hundred bytes; a longer "line" is some other file's.
constexpr std::size_t LongestLine = 1 << 20;

// Reads one JSON value after another from text; a recursive descent whose depth is bounded,
// so that no input, however nested, runs the stack out.
class JsonReader {
public:
    // Holds a view only, so the text must outlive the reader. At moves forward only and is not set
    // back on failure, so a reader serves for one check.
    explicit JsonReader(std::string_view text) : Text(text) {}

    bool Object()
    {
        Blanks();
        // Peek limits the outermost value to an object; an array or a bare number is refused. The
        // test of At below refuses anything left over, as in "{} {}".
        if (!Peek('{') || !Value(0))
            return false;
        Blanks();
        return At == Text.size();
    }

private:
    static constexpr int MaxDepth = 64;

    bool Peek(char c) const { return At < Text.size() && Text[At] == c; }
    bool Take(char c)
    {
        if (!Peek(c))
            return false;
        ++At;
        return true;
    }
    void Blanks()
    {
        while (At < Text.size() && (Text[At] == ' ' || Text[At] == '\t' || Text[At] == '\n' || Text[At] == '\r'))
            ++At;
    }
    bool Word(std::string_view word)
    {
        // At the end of the text substr gives a shorter piece, so "tru" simply compares unequal.
        // It would throw for At beyond the end, which the bounds checks before each step prevent.
        if (Text.substr(At, word.size()) != word)
            return false;
        At += word.size();
        return true;
    }
    bool Value(int depth)
    {
        Blanks();
        // The outermost object has depth 0 and depth 64 still passes, so 65 containers may be
        // nested if the innermost is empty.
        if (At >= Text.size() || depth > MaxDepth)
            return false;
        switch (Text[At]) {
        case '{':
            return Members(depth);
        case '[':
            return Elements(depth);
        case '"':
            return String();
        case 't':
            return Word("true");
        case 'f':
            return Word("false");
        case 'n':
            return Word("null");
        default:
            return Number();
        }
    }
    bool Members(int depth)
    {
        Take('{');
        Blanks();
        if (Take('}'))
            return true;
        // A comma demands another member: in {"a":1,} String meets the closing brace and fails.
        do {
            Blanks();
            if (!String())
                return false;
            Blanks();
            if (!Take(':') || !Value(depth + 1))
                return false;
            Blanks();
        } while (Take(','));
        return Take('}');
    }
    bool Elements(int depth)
    {
        Take('[');
        Blanks();
        if (Take(']'))
            return true;
        do {
            if (!Value(depth + 1))
                return false;
            Blanks();
        } while (Take(','));
        return Take(']');
    }
    static bool Hex(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    // Escapes are checked; the bytes of the text itself only for what JSON forbids in a
    // string (control characters), as a database's reader does.
    bool String()
    {
        if (!Take('"'))
            return false;
        while (At < Text.size()) {
            // Unsigned, because where char is signed the bytes of UTF-8 text are negative and
            // would pass for control characters below.
            const auto c = static_cast<unsigned char>(Text[At++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            if (At >= Text.size())
                return false;
            // The escaped character is consumed here, so that an escaped quote does not end the
            // string.
            const char escape = Text[At++];
            if (escape == 'u') {
                for (int i = 0; i < 4; ++i) {
                    if (At >= Text.size() || !Hex(Text[At++]))
                        return false;
                }
            } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }
    bool Digits()
    {
        const std::size_t start = At;
        while (At < Text.size() && Text[At] >= '0' && Text[At] <= '9')
            ++At;
        return At > start;
    }
    bool Number()
    {
        Take('-');
        // After a leading 0 no more digits are taken: for 01 this returns true with the 1 unread,
        // and the caller fails on finding neither a comma nor a closing bracket.
        if (Take('0')) {
            // no leading zeros
        } else if (!Digits()) {
            return false;
        }
        if (Take('.') && !Digits())
            return false;
        if (Take('e') || Take('E')) {
            if (!Take('+'))
                Take('-');
            if (!Digits())
                return false;
        }
        return true;
    }

    std::string_view Text;
    std::size_t At = 0;
};

}  // namespace

bool IsJsonObject(std::string_view text)
{
    return JsonReader(text).Object();
}

Failure<> CheckReportToReplace(const std::string& path)
{
    std::string line;
    std::uint64_t number = 0;
    bool report = true;
    const auto each = [&](std::string_view chunk) {
        // report is tested first, so the loop stops at the first bad line and number still names
        // it in the message. A blank line is not an object and counts as bad.
        for (std::size_t end; report && (end = chunk.find('\n')) != std::string_view::npos;
             chunk.remove_prefix(end + 1)) {
            line.append(chunk.substr(0, end));
            ++number;
            report = line.size() <= LongestLine && IsJsonObject(line);
            line.clear();
        }
        if (report)
            line.append(chunk);
        // Checked before any line break is seen, so that a huge file without one is given up
        // instead of being gathered in memory.
        if (report && line.size() > LongestLine) {
            ++number;
            report = false;
        }
        return report;
    };
    if (auto why = ReadOutput(path, each))
        return why;
    // A file that ends in a line break leaves line empty here, and so does an empty file, which is
    // thus accepted.
    if (report && !line.empty()) {  // a last line without its line break
        ++number;
        report = IsJsonObject(line);
    }
    if (report)
        return std::nullopt;
    return Format(Tr("%s holds something other than a report (its line %llu is not a JSON object); only an empty "
                     "file or an earlier report is replaced"),
                  path.c_str(), static_cast<unsigned long long>(number));
}

std::uint64_t StationRunsIn(std::string_view text)
{
    // As JsonLine writes it: inside a JSON string a quote is escaped, so this is only ever a key.
    constexpr std::string_view key = "\"station_run\": \"";
    // The views point into text, so no id is copied; the set drops repeats, and lines with the ids
    // a, a and b count as 2.
    std::set<std::string_view> runs;
    for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, at)) {
        at += key.size();
        const auto end = text.find('"', at);
        // An id cut off by the end of the text is not counted.
        if (end == std::string_view::npos)
            break;
        runs.insert(text.substr(at, end - at));
    }
    return runs.size();
}

}  // namespace orn7::runs
