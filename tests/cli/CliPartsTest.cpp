// The pieces of orn7 flash with several ports that need no device: the rows each device
// shows while the runs go on, the summary table and the report's lines.
#include "cli/Rows.h"
#include "cli/RunTexts.h"
#include "cli/Terminal.h"
#include "runs/UnitRecord.h"
#include "Screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace orn7::cli {
namespace {

using namespace std::chrono_literals;
using runs::Progress;
using runs::UnitRecord;
using test::Screen;

// What is written to a stream, read back.
class Capture {
public:
    // The stream from tmpfile is open for both writing and reading, so the code under test writes
    // to the same FILE that Text() reads back. The file has no name to clean up; closing the
    // stream deletes it.
    Capture() : File(std::tmpfile()) {}
    ~Capture() { std::fclose(File); }
    // A copy would hold the same FILE pointer, and the second destructor would close it again.
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::FILE* Stream() const { return File; }
    // Returns everything written since the start, not just what is new since the last call.
    // Reading up to the end of the file matters: on a stream open for both, writing may follow
    // reading without a repositioning call once the end was met, so a test can go on drawing after
    // a look at the text and its output is appended.
    std::string Text() const
    {
        std::fflush(File);
        std::string text;
        std::rewind(File);
        // c is an int so that EOF stays distinct from the byte FFh.
        for (int c; (c = std::fgetc(File)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

private:
    std::FILE* File;
};

// Progress at record index of count, with 100 bytes to a record: Records(3, 12) stands at 300 of
// 1200 bytes, a quarter. Rate and LeftSeconds keep their defaults; a test that wants the time left
// sets them itself.
Progress Records(int index, int count)
{
    Progress progress;
    progress.Index = index;
    progress.Count = count;
    progress.Sent = static_cast<std::uint64_t>(index) * 100;
    progress.Total = static_cast<std::uint64_t>(count) * 100;
    return progress;
}

// Lines are for a log or a pipe, so the port name leads each one without padding, although the two
// names differ in length.
TEST(Rows, WithoutATerminalEachDeviceGetsALinePerStageAndPerTenthOfItsRecords)
{
    Capture out;
    PlainRows board({"/dev/ttyUSB0", "/dev/ttyUSB10"}, out.Stream());
    board.Stage(0, "Identyfikacja");
    board.Stage(1, "Identyfikacja");
    board.Stage(0, "Identyfikacja");  // no news: no line
    // Twenty-one reports, 0 to 20, must give eleven lines: a tenth of 20 records is 2, so the odd
    // ones pass in silence.
    for (int i = 0; i <= 20; ++i)
        board.Records(1, Records(i, 20));
    // The carriage return inside the note has to come out as a blank, or one note would break the
    // rule of one line per event.
    board.Note(0, "Connected to an ORN-7 v2.00.\rThis program is not meant for this device!");
    board.Outcome(0, "no device");
    board.Outcome(1, "failed: the whole reason", "failed: take it off");  // the whole outcome is the line
    std::string expected = "/dev/ttyUSB0: Identyfikacja\n/dev/ttyUSB10: Identyfikacja\n";
    for (int i = 0; i <= 20; i += 2)
        expected += "/dev/ttyUSB10: record " + std::to_string(i) + " of 20 (" + std::to_string(i * 100) + " of 2000 bytes)\n";
    expected += "/dev/ttyUSB0: Connected to an ORN-7 v2.00. This program is not meant for this device!\n"
                "/dev/ttyUSB0: no device\n/dev/ttyUSB10: failed: the whole reason\n";
    EXPECT_EQ(out.Text(), expected);
}

// The clock is the variable now, which moves when the test moves it, so the redraw limit is
// checked without sleeping. Screen turns the captured output into the rows a reader would see,
// which is what the expectations compare.
TEST(Rows, OnATerminalTheRowsAreRedrawnInPlace)
{
    Capture out;
    auto now = InPlaceRows::Clock::time_point{};
    // At 40 columns the first status does not fit: the port column takes 8 (the 6 of /dev/B and
    // two blanks), the bar 22 and " record 0" 9, which makes 39, so "of" starts the next line
    // under the status.
    InPlaceRows board({"A", "/dev/B"}, out.Stream(), {[] { return 40; }, [&] { return now; }});
    board.Stage(0, "Identyfikacja");
    board.Stage(1, "Czyszczenie pamięci");
    board.Records(0, Records(0, 8));
    // A status wider than the terminal goes on under itself, never cut.
    EXPECT_EQ(Screen(out.Text()), (std::vector<std::string>{"A       [....................] record 0", "        of 8    0%",
                                                             "/dev/B  Czyszczenie pamięci"}));

    // Records are redrawn a tenth of a second apart, the last one at once.
    board.Records(0, Records(4, 8));
    // The clock has not moved since record 0 was drawn, so the report of record 4 is held back and
    // the row still shows 0.
    EXPECT_EQ(Screen(out.Text())[0], "A       [....................] record 0");
    now += 100ms;
    board.Records(0, Records(5, 8));
    // 5 of 8 records are 12.5 of the bar's 20 cells; the half cell is dropped and 12 are filled.
    EXPECT_EQ(Screen(out.Text())[0], "A       [############........] record 5");
    // No time has passed since record 5, yet the full bar must appear: if the last record were
    // held back too, no later report would come to draw it.
    board.Records(0, Records(8, 8));
    EXPECT_EQ(Screen(out.Text())[0], "A       [####################] record 8");

    // A note goes above the block, which stays whole below it; a long one is broken between
    // words.
    board.Note(1, "Utracono połączenie z urządzeniem");
    // Outcomes arrive in the order the runs end, here the second device first, while the rows keep
    // the order of the ports. The note above, with its port in front, is 41 characters long, one
    // more than the terminal has, hence its break before the last word.
    board.Outcome(1, "device lost");
    board.Outcome(0, "programmed");
    EXPECT_EQ(Screen(out.Text()), (std::vector<std::string>{"/dev/B: Utracono połączenie z", "  urządzeniem",
                                                             "A       programmed", "/dev/B  device lost"}));
    // An outcome with a short form: the short one takes the row, the whole one goes above.
    board.Outcome(0, "failed: a reason longer than the row has room for", "failed: take it off");
    EXPECT_EQ(Screen(out.Text()),
              (std::vector<std::string>{"/dev/B: Utracono połączenie z", "  urządzeniem",
                                        "A: failed: a reason longer than the row", "  has room for",
                                        "A       failed: take it off", "/dev/B  device lost"}));
}

// While a question is open the rows must be gone, or the answer would be typed into the block.
TEST(Rows, APromptTakesTheBlocksPlaceAndTheBlockComesBackBelowTheAnswer)
{
    Capture out;
    InPlaceRows board({"A", "B"}, out.Stream(), {[] { return 80; }, InPlaceRows::Clock::now});
    board.Stage(0, "Ustaw");
    board.Stage(1, "Ustaw");
    board.Prompt("Press Enter ");
    EXPECT_EQ(Screen(out.Text()), (std::vector<std::string>{"Press Enter "}));
    // Enter leaves the cursor on a new line in a real terminal. The test writes that line break
    // itself, since the block is drawn again from wherever the cursor then stands.
    std::fputs("\n", out.Stream());  // the terminal's echo of Enter
    // News of one device brings back the whole block, with A's earlier stage remembered across the
    // prompt.
    board.Stage(1, "Identyfikacja");
    EXPECT_EQ(Screen(out.Text()), (std::vector<std::string>{"Press Enter ", "A  Ustaw", "B  Identyfikacja"}));
}

// A width of 0 sets no limit, so the row comes back in one piece. 3 of 12 records fill 5 of 20
// cells and give 25%, and 65 seconds are written as 1:05.
TEST(Rows, ARowShowsTheRecordThePercentAndTheTimeLeft)
{
    Capture out;
    InPlaceRows board({"COM3"}, out.Stream(), {[] { return 0; }, InPlaceRows::Clock::now});
    Progress progress = Records(3, 12);
    progress.Rate = 100;
    progress.LeftSeconds = 65;
    board.Records(0, progress);
    EXPECT_EQ(board.Row(0), "COM3  [#####...............] record 3 of 12   25%  left 1:05");
}

// A record with each field known apart from the signer and the station's own. Start and End lie
// 42.25 s apart, the same as Seconds, so the record agrees with itself.
UnitRecord Programmed()
{
    UnitRecord device{.Port = "/dev/ttyUSB0",
                      .Kind = runs::Outcome::Programmed,
                      .VersionBefore = "1.04",
                      .ContainerVersion = "1.05",
                      .Seconds = 42.25,
                      .Frames = 160,
                      .Resends = 2};
    device.VersionAfter = "1.05";
    device.ContainerSha256 = "c0";
    device.ImageSha256 = "1a";
    device.Sequence = 7;
    device.Start = "2026-12-16T14:03:05.123Z";
    device.End = "2026-12-16T14:03:47.373Z";
    device.Adapter = {"0403", "6001", "A10K2", "FTDI FT232R USB UART"};
    device.Operator = "Anna";
    device.Host = "line-3";
    return device;
}

// The opposite case: the fields left out here must show as a dash in the table and as null in the
// JSON. The quotation marks in the port name are there to need escaping.
UnitRecord Failed()
{
    return {.Port = "/dev/serial/by-id/usb-\"x\"",
            .Kind = runs::Outcome::NoDevice,
            .ContainerVersion = "1.05",
            .Seconds = 1.5,
            .Failure = "Nie wykryto urządzenia",
            .Frames = 24,
            .Resends = 11};
}

// Each column is as wide as its longest cell plus two blanks. Times are rounded to whole seconds:
// 42.25 gives 0:42 and 1.5 gives 0:02, while the JSON keeps the thousandths.
TEST(UnitRecord, TheTableHasAColumnForEachFieldAndARowForEachDevice)
{
    EXPECT_EQ(SummaryTable({Programmed(), Failed()}),
              "PORT                       OUTCOME     BEFORE  CONTAINER  TIME\n"
              "/dev/ttyUSB0               programmed  1.04    1.05       0:42\n"
              "/dev/serial/by-id/usb-\"x\"  no device   -       1.05       0:02\n");
}

// Unknown fields are null, never empty strings: a database tells "not said" from "said empty".
TEST(UnitRecord, EachDeviceIsOneJsonObjectOnOneLine)
{
    // The four station fields and the signer are added to a copy, so that Programmed() itself
    // still serves below as the record of a plain flash run.
    UnitRecord ofALot = Programmed();
    ofALot.SignedBy = "F030C197E5747DE7";
    ofALot.Lot = "2026-12 \"B\"";
    ofALot.StationRun = "0123456789abcdef0123456789abcdef";
    ofALot.Station = "line-3 left";
    ofALot.PortUnit = 3;
    EXPECT_EQ(runs::JsonLine(ofALot),
              "{\"port\": \"/dev/ttyUSB0\", \"outcome\": \"programmed\", \"programmed\": true, \"version_before\": "
              "\"1.04\", \"container_version\": \"1.05\", \"exit_code\": 0, \"seconds\": 42.250, \"frames\": 160, "
              "\"resends\": 2, \"failure\": null, \"version_after\": \"1.05\", \"container_sha256\": \"c0\", "
              "\"image_sha256\": \"1a\", \"sequence\": 7, \"start\": \"2026-12-16T14:03:05.123Z\", \"end\": "
              "\"2026-12-16T14:03:47.373Z\", \"adapter\": {\"vendor\": \"0403\", \"product\": \"6001\", \"serial\": "
              "\"A10K2\", \"description\": \"FTDI FT232R USB UART\"}, \"operator\": \"Anna\", \"host\": \"line-3\", "
              "\"signed_by\": \"F030C197E5747DE7\", \"lot\": \"2026-12 \\\"B\\\"\", \"station_run\": "
              "\"0123456789abcdef0123456789abcdef\", \"station\": \"line-3 left\", \"port_unit\": 3}");
    // A station without a lot.
    ofALot.Lot.clear();
    // An emptied lot turns into null and the other station fields stay, so whether they are
    // written must not hang on the lot.
    EXPECT_TRUE(runs::JsonLine(ofALot).ends_with(", \"lot\": null, \"station_run\": \"0123456789abcdef0123456789abcdef\", "
                                                 "\"station\": \"line-3 left\", \"port_unit\": 3}"));
    // Not a station's: no station fields.
    EXPECT_EQ(runs::JsonLine(Programmed()),
              "{\"port\": \"/dev/ttyUSB0\", \"outcome\": \"programmed\", \"programmed\": true, \"version_before\": "
              "\"1.04\", \"container_version\": \"1.05\", \"exit_code\": 0, \"seconds\": 42.250, \"frames\": 160, "
              "\"resends\": 2, \"failure\": null, \"version_after\": \"1.05\", \"container_sha256\": \"c0\", "
              "\"image_sha256\": \"1a\", \"sequence\": 7, \"start\": \"2026-12-16T14:03:05.123Z\", \"end\": "
              "\"2026-12-16T14:03:47.373Z\", \"adapter\": {\"vendor\": \"0403\", \"product\": \"6001\", \"serial\": "
              "\"A10K2\", \"description\": \"FTDI FT232R USB UART\"}, \"operator\": \"Anna\", \"host\": \"line-3\", "
              "\"signed_by\": null}");
    // The sequence is the exception among the unknown fields: it is a number and stays 0. The
    // adapter remains an object whose members are null, so a reader finds the same keys in each
    // line.
    EXPECT_EQ(runs::JsonLine(Failed()),
              "{\"port\": \"/dev/serial/by-id/usb-\\\"x\\\"\", \"outcome\": \"no device\", \"programmed\": false, "
              "\"version_before\": null, \"container_version\": \"1.05\", \"exit_code\": 1, \"seconds\": 1.500, "
              "\"frames\": 24, \"resends\": 11, \"failure\": \"Nie wykryto urządzenia\", \"version_after\": null, "
              "\"container_sha256\": null, \"image_sha256\": null, \"sequence\": 0, \"start\": null, \"end\": null, "
              "\"adapter\": {\"vendor\": null, \"product\": null, \"serial\": null, \"description\": null}, "
              "\"operator\": null, \"host\": null, \"signed_by\": null}");
}

// Ports named as /dev/serial/by-id names them are long: at 80 columns they give up their
// fronts, and a device's status, and the table's other columns, are never cut or wrapped.
TEST(Rows, LongPortNamesGiveWayToTheStatus)
{
    // The two names are 62 characters long and differ in one, the C or D before "-if00", so a cut
    // at the end or a short tail would make the devices look alike.
    const std::string a = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2QZC-if00-port0";
    const std::string b = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2QZD-if00-port0";
    Capture out;
    InPlaceRows board({a, b}, out.Stream(), {[] { return 80; }, InPlaceRows::Clock::now});
    Progress progress = Records(3, 12);
    progress.Rate = 100;
    progress.LeftSeconds = 65;
    board.Records(0, progress);
    board.Stage(1, "Clearing the memory: 12 s");
    const auto screen = Screen(out.Text());
    // The rows are indexed next, so a wrong count has to end the test here.
    ASSERT_EQ(screen.size(), 2u);
    // The status takes 54 columns. The port keeps 23, the ellipsis included, and two blanks
    // follow: 79 in all, one less than the terminal's 80.
    EXPECT_EQ(screen[0], "\u2026RT_A10K2QZC-if00-port0  [#####...............] record 3 of 12   25%  left 1:05");
    EXPECT_EQ(screen[1], "\u2026RT_A10K2QZD-if00-port0  Clearing the memory: 12 s");
    // A status that needs more: the ports keep what tells them apart, and the status goes on
    // under itself.
    board.Stage(1, std::string(70, 'x'));
    // The names shrink no further than 20 characters, which still hold the differing serial
    // number. With two blanks that is 22, leaving 57 of 79 columns for the status, so the other 13
    // of the 70 x's go on below, indented by 22.
    const auto crowded = Screen(out.Text());
    ASSERT_EQ(crowded.size(), 3u);
    EXPECT_TRUE(crowded[0].starts_with("\u2026A10K2QZC-if00-port0  [#####")) << crowded[0];
    EXPECT_EQ(crowded[1], "\u2026A10K2QZD-if00-port0  " + std::string(57, 'x'));
    EXPECT_EQ(crowded[2], std::string(22, ' ') + std::string(13, 'x'));

    UnitRecord first = Programmed();
    first.Port = a;
    UnitRecord second = Failed();
    second.Port = b;
    // The same trade in the table, here to a width of 79: the four other columns need 35, which
    // leaves 44 for the port, 42 characters and two blanks.
    const std::string table = SummaryTable({first, second}, 79);
    EXPECT_EQ(table, "PORT                                        OUTCOME     BEFORE  CONTAINER  TIME\n"
                     "\u2026-FTDI_FT232R_USB_UART_A10K2QZC-if00-port0  programmed  1.04    1.05       0:42\n"
                     "\u2026-FTDI_FT232R_USB_UART_A10K2QZD-if00-port0  no device   -       1.05       0:02\n");
}

// Text for a person at a terminal is broken between words, a word longer than a line inside
// itself, counting characters, not bytes; the lines after the first are indented.
TEST(Terminal, WrapBreaksBetweenWordsToTheWidth)
{
    using Lines = std::vector<std::string>;
    // Width 16 is met exactly by "if it comes back" and by the indented "comes back", so a line
    // may be full to its last column. "Utracono połączenie" is 19 characters but 21 bytes;
    // counting bytes would break it at width 20. The tail of an overlong word shares its line with
    // the next word.
    const struct {
        std::string Text;
        std::size_t Width;
        std::size_t Indent;
        Lines Expected;
    } cases[] = {
        {"short enough", 20, 0, {"short enough"}},
        {"no width at all is one line", 0, 4, {"no width at all is one line"}},
        {"if it comes back the same, set it aside", 16, 0, {"if it comes back", "the same, set it", "aside"}},
        {"orn7: if it comes back the same", 16, 6, {"orn7: if it", "      comes back", "      the same"}},
        {"Utracono połączenie z urządzeniem", 20, 2, {"Utracono połączenie", "  z urządzeniem"}},
        {std::string(25, 'x') + " end", 10, 0, {std::string(10, 'x'), std::string(10, 'x'), "xxxxx end"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(term::Wrap(c.Text, c.Width, c.Indent), c.Expected) << c.Text;
}

// The station's totals: the block's last line on a terminal, moving with it; a plain line
// of its own elsewhere.
TEST(Rows, ALineOfTotalsUnderTheRows)
{
    // Stage comes after Footer on purpose: a row changed later must leave the totals below it, and
    // a second Footer replaces the first.
    Capture terminal;
    InPlaceRows drawn({"A", "B"}, terminal.Stream(), {[] { return 80; }, InPlaceRows::Clock::now});
    drawn.Stage(0, "waiting for a unit");
    drawn.Footer("programmed 0");
    drawn.Stage(1, "Programming");
    drawn.Footer("programmed 1");
    EXPECT_EQ(Screen(terminal.Text()), (std::vector<std::string>{"A  waiting for a unit", "B  Programming", "programmed 1"}));

    Capture plain;
    PlainRows lines({"A"}, plain.Stream());
    // Without a terminal the same totals twice give one line, as a repeated stage does.
    lines.Footer("programmed 1");
    lines.Footer("programmed 1");
    EXPECT_EQ(plain.Text(), "programmed 1\n");
}

TEST(UnitRecord, TheExitCodeIsTheFirstFailingDevicesInCommandLineOrder)
{
    using runs::ExitCode;
    using runs::Outcome;
    // Builds one record per outcome in the order given, which stands for the order of the ports on
    // the command line.
    const auto with = [](std::vector<Outcome> kinds) {
        std::vector<UnitRecord> records;
        for (const Outcome kind : kinds)
            records.push_back({.Port = "p", .Kind = kind});
        return runs::OverallExitCode(records);
    };
    EXPECT_EQ(with({Outcome::Programmed, Outcome::Programmed, Outcome::Programmed}), ExitCode::Ok);
    // The first failure decides, not the last or the highest code: the unavailable port comes
    // before the missing device. In the next case a success between two failures changes nothing.
    EXPECT_EQ(with({Outcome::Programmed, Outcome::PortUnavailable, Outcome::NoDevice}), ExitCode::Port);
    EXPECT_EQ(with({Outcome::Declined, Outcome::Programmed, Outcome::NoDevice}), ExitCode::Declined);
}

}  // namespace
}  // namespace orn7::cli
