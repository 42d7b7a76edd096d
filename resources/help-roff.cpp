// Turns a program's --help into man's own markup, so that man fills and wraps the page for
// the reader's terminal instead of showing the help's lines as they were laid out for 80
// columns and a page indent of none:
//   orn7_help_roff synopsis <HELP   the usage lines, as .SY blocks
//   orn7_help_roff body <HELP       the rest: paragraphs, and lists as tagged paragraphs
// It reads the help's layout, never its words, which change: the usage line ("usage: NAME
// ...", continued on indented lines, a line that starts with NAME beginning another form);
// paragraphs of lines that start in the first column, blocks set apart by blank lines; and
// lists of "  TERM  TEXT" lines, TEXT continued on lines indented to its column, where a line
// indented further inside TEXT begins a list of its own. Columns are counted in characters,
// not bytes: the Polish help has letters of two bytes.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// One line of the help as characters, so that a column is an index.
using Line = std::u32string;

Line Decode(const std::string& text)
{
    Line line;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        int more = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        char32_t c = more == 3 ? byte & 0x07 : more == 2 ? byte & 0x0F : more == 1 ? byte & 0x1F : byte;
        ++i;
        for (; more > 0 && i < text.size(); --more, ++i)
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        line.push_back(c);
    }
    return line;
}

std::string Encode(const Line& line)
{
    std::string text;
    for (const char32_t c : line) {
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | (c >> 12)));
            text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | (c >> 18)));
            text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

std::size_t Indent(const Line& line)
{
    const std::size_t at = line.find_first_not_of(U' ');
    return at == Line::npos ? line.size() : at;
}

bool Blank(const Line& line)
{
    return Indent(line) == line.size();
}

Line Trim(const Line& line)
{
    const std::size_t first = line.find_first_not_of(U' ');
    if (first == Line::npos)
        return {};
    return line.substr(first, line.find_last_not_of(U' ') - first + 1);
}

// Text as roff sees it: a backslash is printed, not an escape; '-' is the ASCII minus a reader
// types, not a hyphen.
std::string Escape(const Line& text)
{
    std::string roff;
    for (const char32_t c : text) {
        if (c == U'\\')
            roff += "\\e";
        else if (c == U'-')
            roff += "\\-";
        else
            roff += Encode(Line(1, c));
    }
    return roff;
}

// A line of filled text: one that starts with '.' or "'" is text, not a request.
std::string TextLine(const Line& text)
{
    const std::string roff = Escape(Trim(text));
    return (roff.starts_with('.') || roff.starts_with('\'') ? "\\&" : "") + roff + "\n";
}

bool Upper(char32_t c)
{
    return (c >= U'A' && c <= U'Z') || c > 0x7F;
}

bool Lower(char32_t c)
{
    return c >= U'a' && c <= U'z';
}

// A usage's words as a synopsis shows them: what is typed as it stands in bold, what stands
// for something (a word in capitals, as the help writes those) in italics, brackets, bars and
// blanks plain; a word that ends in '=' is typed (P=). Inside brackets, and between an option
// and its argument, the blanks do not break, so that a line never ends inside one.
std::string Styled(const Line& words)
{
    std::string roff;
    int depth = 0;
    for (std::size_t i = 0; i < words.size();) {
        const char32_t c = words[i];
        if (c == U'[' || c == U']' || c == U'|' || c == U' ' || c == U'=') {
            if (c == U'[')
                ++depth;
            if (c == U']' && depth > 0)
                --depth;
            if (c == U' ') {
                const std::size_t next = words.find_first_not_of(U' ', i);
                const bool argument = next != Line::npos && Upper(words[next]);
                roff += depth > 0 || argument ? "\\ " : " ";
                i = next == Line::npos ? words.size() : next;
                continue;
            }
            roff += Escape(Line(1, c));
            ++i;
            continue;
        }
        std::size_t end = words.find_first_of(U"[] |=", i);
        if (end == Line::npos)
            end = words.size();
        if (end < words.size() && words[end] == U'=')
            ++end;  // P= is typed as it stands
        const Line piece = words.substr(i, end - i);
        bool lower = false;
        bool letter = false;
        for (const char32_t p : piece) {
            lower = lower || Lower(p);
            letter = letter || Lower(p) || Upper(p);
        }
        if (!letter)
            roff += Escape(piece);
        else if (lower || piece.back() == U'=')
            roff += "\\fB" + Escape(piece) + "\\fR";
        else
            roff += "\\fI" + Escape(piece) + "\\fR";
        i = end;
    }
    return roff;
}

// The usage: its first line without what comes before the colon ("usage: "), and the
// indented lines after it up to the first blank line or unindented line. Returns how many
// lines it takes.
std::size_t Usage(const std::vector<Line>& help, std::vector<Line>& forms)
{
    if (help.empty())
        return 0;
    const std::size_t colon = help[0].find(U": ");
    forms.push_back(Trim(colon == Line::npos ? help[0] : help[0].substr(colon + 2)));
    const Line name = forms[0].substr(0, forms[0].find(U' '));
    std::size_t at = 1;
    for (; at < help.size() && !Blank(help[at]) && Indent(help[at]) > 0; ++at) {
        const Line words = Trim(help[at]);
        if (words == name || words.starts_with(name + U' '))
            forms.push_back(words);
        else
            forms.back() += U' ' + words;
    }
    return at;
}

std::string Synopsis(const std::vector<Line>& forms)
{
    std::string roff;
    for (const Line& form : forms) {
        // The command is the words up to the first that is not a plain lower-case one.
        std::size_t end = 0;
        for (std::size_t next = 0; next < form.size();) {
            std::size_t stop = form.find(U' ', next);
            if (stop == Line::npos)
                stop = form.size();
            const Line word = form.substr(next, stop - next);
            bool plain = !word.empty() && word[0] != U'-';
            for (const char32_t c : word)
                plain = plain && !Upper(c) && c != U'[' && c != U'=' && c != U'|';
            if (!plain)
                break;
            end = stop;
            next = stop + 1;
        }
        if (end == 0)
            end = form.find(U' ') == Line::npos ? form.size() : form.find(U' ');
        roff += ".SY \"" + Escape(form.substr(0, end)) + "\"\n";
        if (end < form.size())
            roff += Styled(Trim(form.substr(end))) + "\n";
        roff += ".YS\n";
    }
    return roff;
}

struct Item {
    Line Term;
    std::vector<Line> Body;  // re-based: its column 0 is the list's text column
};

std::string Lines(const std::vector<Line>& lines, std::size_t base, int listIndent);

// A list: its items start at the indent of its first line; each item's text starts at the
// list's text column, which the lines that continue an item show, or else the gaps of two
// blanks or more after the items' terms.
// top: a list of the help's own, not one inside an item's text; opening: it opens its block of
// the help, which a blank line sets apart from what comes before.
std::string List(const std::vector<Line>& lines, bool top, bool opening)
{
    const std::size_t indent = Indent(lines[0]);
    std::map<std::size_t, int> continued;
    std::map<std::size_t, int> gaps;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (Indent(lines[i]) != indent)
            continue;
        if (i + 1 < lines.size() && Indent(lines[i + 1]) > indent)
            ++continued[Indent(lines[i + 1])];
        const std::size_t gap = lines[i].find(U"  ", indent);
        if (gap != Line::npos && lines[i].find_first_not_of(U' ', gap) != Line::npos)
            ++gaps[lines[i].find_first_not_of(U' ', gap)];
    }
    const auto most = [](const std::map<std::size_t, int>& counts) {
        std::size_t best = 0;
        int count = 0;
        for (const auto& [column, n] : counts)
            if (n > count) {
                best = column;
                count = n;
            }
        return best;
    };
    std::size_t column = most(continued);
    if (column == 0)
        column = most(gaps);

    std::vector<Item> items;
    for (const Line& line : lines) {
        if (Indent(line) == indent) {
            Item item;
            const Line content = line.substr(indent);
            // Where the text starts, in the line. A term may reach the text column with one
            // blank before its text ("--operator NAME who..."), but a word in capitals there
            // is the term's own argument ("--expect-sha256 HEX", its text below).
            std::size_t split = Line::npos;
            bool words = false;
            for (std::size_t c = column; c < line.size() && line[c] != U' '; ++c)
                words = words || Lower(line[c]);
            if (column > indent && line.size() > column && line[column - 1] == U' ' && words
                && !Blank(line.substr(indent, column - indent)))
                split = column;
            else if (const std::size_t gap = content.find(U"  "); gap != Line::npos)
                split = line.find_first_not_of(U' ', indent + gap);
            if (split == Line::npos) {
                item.Term = Trim(content);
            } else {
                item.Term = Trim(line.substr(indent, split - indent));
                item.Body.push_back(line.substr(split));
            }
            items.push_back(item);
        } else if (!items.empty()) {
            // A line short of the text column still belongs to the item it follows.
            const std::size_t at = std::min(Indent(line), column > indent ? column : Indent(line));
            items.back().Body.push_back(line.substr(at));
        }
    }

    bool bare = true;     // lines that are neither terms with texts nor texts: shown as they are
    bool compact = true;  // one line an item: no blank line between the items
    for (const Item& item : items) {
        bare = bare && item.Body.empty();
        compact = compact && item.Body.size() <= 1;
    }
    std::string roff;
    if (bare) {
        roff += ".RS\n.nf\n";
        for (const Item& item : items)
            roff += TextLine(item.Term);
        return roff + ".fi\n.RE\n";
    }
    const int width = static_cast<int>(column > indent ? column - indent : 8);
    if (!top)
        roff += ".RS\n";
    // A list of one-line items keeps them together, and keeps to the line before it unless a
    // blank line sets it apart ("Commands:" and its list).
    if (compact && !opening)
        roff += ".PD 0\n";
    for (const Item& item : items) {
        roff += ".TP " + std::to_string(width) + "n\n";
        roff += (top ? Styled(item.Term) : Escape(item.Term)) + "\n";
        roff += Lines(item.Body, 0, width);
        if (compact && opening && &item == &items.front())
            roff += ".PD 0\n";
    }
    if (compact)
        roff += ".PD\n";
    if (!top)
        roff += ".RE\n";
    return roff;
}

// Lines at the indent base and deeper: runs at base are paragraphs, runs deeper are lists.
// listIndent: inside a list item, the item's indent, which a second paragraph keeps; 0 at the
// top, where paragraphs are plain ones.
std::string Lines(const std::vector<Line>& lines, std::size_t base, int listIndent)
{
    std::string roff;
    bool first = true;
    for (std::size_t i = 0; i < lines.size();) {
        std::vector<Line> run;
        const bool text = Indent(lines[i]) <= base;
        for (; i < lines.size() && (Indent(lines[i]) <= base) == text; ++i)
            run.push_back(lines[i]);
        if (text) {
            if (listIndent == 0)
                roff += ".PP\n";
            else if (!first)
                roff += ".IP \"\" " + std::to_string(listIndent) + "n\n";
            for (const Line& line : run)
                roff += TextLine(line);
        } else {
            roff += List(run, listIndent == 0, first);
        }
        first = false;
    }
    return roff;
}

std::string Body(const std::vector<Line>& help)
{
    std::string roff;
    std::vector<Line> block;
    const auto flush = [&] {
        if (!block.empty())
            roff += Lines(block, 0, 0);
        block.clear();
    };
    for (const Line& line : help) {
        if (Blank(line))
            flush();
        else
            block.push_back(line);
    }
    flush();
    return roff;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "synopsis" && mode != "body") {
        std::cerr << "usage: orn7_help_roff synopsis|body <HELP\n";
        return 2;
    }
    std::vector<Line> help;
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        help.push_back(Decode(line));
    }
    std::vector<Line> forms;
    const std::size_t usage = Usage(help, forms);
    if (mode == "synopsis")
        std::cout << Synopsis(forms);
    else
        std::cout << Body(std::vector<Line>(help.begin() + static_cast<std::ptrdiff_t>(usage), help.end()));
    return std::cout.good() ? 0 : 1;
}
