// What the commands make of text from outside before it reaches a terminal, and what they
// take for a report: the pieces alone, without a device.
#include "runs/ReportFile.h"
#include "i18n/Printable.h"

#include <gtest/gtest.h>

#include <string>

namespace orn7::cli {
namespace {

using namespace std::string_literals;

TEST(Printable, ShowsControlCharactersAndBrokenUtf8AsEscapesAndKeepsText)
{
    const std::pair<std::string, std::string> cases[] = {
        {"105 A2 ~!\\\"", "105 A2 ~!\\\""},                         // visible ASCII, the backslash too
        {"Zażółć gęślą jaźń", "Zażółć gęślą jaźń"},                 // Polish letters stay
        {"\xC2\xA0\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC2\xA0\xE2\x82\xAC\xF0\x9F\x98\x80"},  // U+00A0, €, a four-byte one
        {"1\x1B]0;T\x07" "5 Z", "1\\x1B]0;T\\x075 Z"},              // a window title set by OSC
        {"\x1B[5m\x1B[31m", "\\x1B[5m\\x1B[31m"},
        {"a\tb\nc\rd", "a\\x09b\\x0Ac\\x0Dd"},                      // one field stays one line
        {"\0\x7F"s, "\\x00\\x7F"},
        {"\xC2\x9B" "2J\xC2\x85", "\\x9B2J\\x85"},                  // C1: CSI and NEL as characters
        {"\x9B" "2J", "\\x9B2J"},                                   // and as the byte alone
        {"\xFF\xFE", "\\xFF\\xFE"},
        {"\xC0\xAF", "\\xC0\\xAF"},                                 // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                        // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},               // past U+10FFFF
        {"\xC5", "\\xC5"},                                          // cut at the end
        {"\xE2\x82x", "\\xE2\\x82x"},                               // cut before the next character
        {"", ""},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(i18n::Printable(text), shown) << testing::PrintToString(text);
}

TEST(ReportFile, TakesForAReportLineOnlyAJsonObject)
{
    const std::string objects[] = {
        "{}",
        " {\"port\": \"/dev/ttyUSB0\", \"programmed\": true, \"failure\": null}\r",
        "{\"a\": [1, -0, -2.5e+3, 0.5E-2, true, false, null, {\"b\": \"\\u0041\\n\\\"\\\\\\/\"}], \"c\": []}",
        "{\"operator\": \"Zażółć\", \"\": 0}",
    };
    for (const auto& text : objects)
        EXPECT_TRUE(runs::IsJsonObject(text)) << text;
    const std::string others[] = {
        "",
        "  ",
        "[{}]",
        "\"text\"",
        "root:x:0:0:root:/root:/bin/bash",
        "{\"a\": 1",
        "{\"a\": 1}}",
        "{\"a\": 1} {\"b\": 2}",
        "{\"a\": 1,}",
        "{a: 1}",
        "{\"a\" 1}",
        "{\"a\": 01}",
        "{\"a\": 1.}",
        "{\"a\": .5}",
        "{\"a\": -}",
        "{\"a\": 1e}",
        "{\"a\": tru}",
        "{\"a\": \"tab\there\"}",  // a control character unescaped
        "{\"a\": \"\\x41\"}",
        "{\"a\": \"\\u00G1\"}",
        "{\"a\": \"open}",
        "{\"a\": [1, 2}",
        "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}",  // too deep, and no crash
    };
    for (const auto& text : others)
        EXPECT_FALSE(runs::IsJsonObject(text)) << text.substr(0, 80);
}

}  // namespace
}  // namespace orn7::cli
