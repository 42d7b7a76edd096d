// The main window as start-up leaves it: layout, the command line, the container's ways
// out, and the About and Info behaviour.
#include "GuiSupport.h"
#include "Minisign.h"

#include "qt/Look.h"
#include "qt/UAbout.h"
#include "qt/ULog.h"
#include "wizard/Texts.h"

#include <QApplication>
#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

namespace orn7::test {
namespace {

using namespace std::chrono_literals;

// The caption sets a point after the first digit of the version: a header with "106 B1" shows as
// 1.06 B1.
const QString BuiltInCaption = QStringLiteral("Program urządzenia ORN-7  1.05 A2");

// Pins the window's geometry to the pixel at its first size, 434 x 468. The sums in the expected
// rectangles spell out the distances to the right and bottom edges that the resize test checks
// again at another size.
TEST(MainWindow, StartsWithTheBuiltInContainerAndItsLayout)
{
    auto program = StartProgram({});
    TForm1& form = program->Form1();
    ASSERT_FALSE(form.Terminated());
    EXPECT_EQ(form.windowTitle(), BuiltInCaption);
    EXPECT_TRUE(form.Header().FromMemory);

    EXPECT_EQ(form.size(), QSize(434, 468));
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 0, 434, 209));
    // The six step panels stack without gaps inside a border of one pixel: tops at 1, 34, 67, 100,
    // 133 and 166, each 432 wide in the 434 of Panel1.
    int top = 1;
    for (const TPanel* panel : {form.PanelDipSwitch, form.PanelRS232, form.PanelFndORN, form.PanelClrMemory,
                                form.PanelProg, form.PanelKoniecProg}) {
        EXPECT_EQ(panel->geometry(), QRect(1, top, 432, 33)) << panel->objectName().toStdString();
        EXPECT_TRUE(panel->font().bold());
        EXPECT_EQ(panel->alignment(), Qt::AlignCenter);
        top += 33;
    }
    EXPECT_EQ(form.ComboBox1->parentWidget(), form.PanelRS232);
    // The left edge is 356, which leaves 6 pixels between the selector and the panel's right edge.
    EXPECT_EQ(form.ComboBox1->geometry(), QRect(432 - 6 - 70, 6, 70, 21));
    EXPECT_TRUE(form.ComboBox1->isEditable());
    EXPECT_FALSE(form.ComboBox1->isEnabled());
    EXPECT_EQ(form.ComboBox1->currentText(), QStringLiteral("---"));
    EXPECT_EQ(form.Bar->parentWidget(), form.PanelProg);
    // The bar lies along the panel's bottom edge, at 24 to 32 of 33, and leaves one pixel free on
    // each side and below.
    EXPECT_EQ(form.Bar->geometry(), QRect(1, 33 - 1 - 8, 430, 8));
    EXPECT_FALSE(form.Bar->isVisible());
    EXPECT_EQ(form.PanelDolny->geometry(), QRect(0, 468 - 32, 434, 32));
    EXPECT_EQ(form.ButDalej->geometry(), QRect(2, 4, 75, 25));
    EXPECT_EQ(form.ButStop->geometry(), QRect(82, 4, 75, 25));
    EXPECT_EQ(form.Button1->geometry(), QRect(434 - 149 - 75, 4, 75, 25));
    EXPECT_EQ(form.ButInfo->geometry(), QRect(434 - 4 - 75, 4, 75, 25));
    // The picture area fills what is left between the panels and the button row: 209 + 227 = 436,
    // which is 468 - 32.
    EXPECT_EQ(form.Image1->geometry(), QRect(0, 209, 434, 227));
    EXPECT_EQ(form.Image1->Picture().size(), QSize(300, 203));
    // 300 x 203 grown to the full height of 227, centred across.
    EXPECT_EQ(form.Image1->PictureRect(), QRect(49, 0, 335, 227));
    EXPECT_EQ(form.font().pixelSize(), 11);

    EXPECT_EQ(form.ButDalej->text(), QStringLiteral("Dalej"));
    EXPECT_EQ(form.ButStop->text(), QStringLiteral("Przerwij"));
    EXPECT_EQ(form.Button1->text(), QStringLiteral("Log"));
    EXPECT_EQ(form.ButInfo->text(), QStringLiteral("Info"));
    EXPECT_EQ(form.PanelDipSwitch->text(), QString::fromUtf8(texts::PanelDipSwitch));
    EXPECT_EQ(form.PanelKoniecProg->text(), QString::fromUtf8(texts::PanelKoniecProg));

    // Tab goes Dalej, Info, Log, Przerwij.
    std::vector<QWidget*> order;
    // The focus chain is a ring through all of the window's widgets, so anything but a push button
    // is passed over. The walk starts at Dalej, which is therefore the first entry.
    for (QWidget* widget = form.ButDalej; order.size() < 4; widget = widget->nextInFocusChain())
        if (qobject_cast<QPushButton*>(widget))
            order.push_back(widget);
    EXPECT_EQ(order, (std::vector<QWidget*>{form.ButDalej, form.ButInfo, form.Button1, form.ButStop}));
}

TEST(MainWindow, GrowsWithTheRightHandControlsKeepingTheirDistance)
{
    auto program = StartProgram({});
    TForm1& form = program->Form1();
    // The window gets 200 pixels wider and 100 higher. The extra height should all go to the
    // picture area, and the controls on the right should move with the edge.
    form.resize(634, 568);
    EXPECT_TRUE(WaitUntil([&] { return form.size() == QSize(634, 568); }));
    // QRect::right() is left + width - 1, hence the extra 1 in these distances.
    EXPECT_EQ(form.PanelRS232->width() - form.ComboBox1->geometry().right() - 1, 6);
    EXPECT_EQ(form.PanelDolny->width() - form.Button1->geometry().right() - 1, 149);
    EXPECT_EQ(form.PanelDolny->width() - form.ButInfo->geometry().right() - 1, 4);
    EXPECT_EQ(form.ButStop->geometry(), QRect(82, 4, 75, 25));
    // 568 less the panels' 209 and the button row's 32 leaves 327.
    EXPECT_EQ(form.Image1->geometry(), QRect(0, 209, 634, 327));
    // The picture grows to the new height and keeps its proportions.
    const QRect picture = form.Image1->PictureRect();
    EXPECT_EQ(picture.height(), 327);
    // The exact width is about 483.3, so the check allows a pixel for rounding. It is less than
    // 634, so the height is what limits the picture.
    EXPECT_NEAR(picture.width(), 327.0 * 300 / 203, 1.0);
    EXPECT_NEAR(picture.center().x(), 634 / 2, 1);
}

// One command line and what start-up should make of it. The files' paths are known only when the
// test runs, so the strings carry bare names that the test replaces with full paths.
struct ArgumentCase {
    const char* Name;
    // Built from the files "a.orn" and "b.orn" (both valid) and "missing.orn".
    std::vector<std::string> Arguments;
    const char* Expected;  // the file chosen, or "" for the built-in container
    const char* Box = "";  // what a message box says before the window shows, or "" for none
};
// GoogleTest finds this overload by the argument's type and prints the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const ArgumentCase& c, std::ostream* out)
{
    *out << c.Name;
}


class CommandLineFiles : public testing::TestWithParam<ArgumentCase> {};

// The two valid files carry different versions, so the caption as well as the path shows which one
// was loaded.
TEST_P(CommandLineFiles, ChooseTheContainer)
{
    Files files;
    const std::string a = files.Write("a.orn", MakeContainer(300, "106 B1"));
    const std::string b = files.Write("b.orn", MakeContainer(300, "107 C1"));
    const std::string missing = files.Missing("missing.orn");
    // Puts the full path in place of the first occurrence of each file name and leaves other text
    // alone: "P=a.orn" becomes "P=" and the path of a.orn. It serves the arguments and the
    // expected box texts alike, so both name the same file.
    const auto named = [&](std::string text) {
        for (const auto& [name, path] : {std::pair{"a.orn", a}, {"b.orn", b}, {"missing.orn", missing}})
            if (const auto at = text.find(name); at != std::string::npos)
                text.replace(at, std::string(name).size(), path);
        return text;
    };
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().Arguments)
        arguments.push_back(named(argument));
    // Must stand before StartProgram: the box about a missing file opens during start-up and would
    // block it for good with nobody to answer.
    BoxAnswerer answerer;
    auto program = StartProgram(arguments);
    const TForm1& form = program->Form1();
    ASSERT_FALSE(form.Terminated());
    if (*GetParam().Box) {
        ASSERT_EQ(answerer.Seen.size(), 1u);
        EXPECT_EQ(answerer.Seen[0].Text.toStdString(), named(GetParam().Box));
        EXPECT_EQ(answerer.Seen[0].Buttons, QMessageBox::Ok);
    } else {
        // The streamed text is evaluated only when the check fails, and then Seen has a first
        // element.
        EXPECT_TRUE(answerer.Seen.empty()) << answerer.Seen[0].Text.toStdString();
    }
    const std::string expected = GetParam().Expected;
    if (expected.empty()) {
        EXPECT_TRUE(form.Header().FromMemory);
        EXPECT_EQ(form.windowTitle(), BuiltInCaption);
    } else {
        EXPECT_FALSE(form.Header().FromMemory);
        EXPECT_EQ(form.Header().FilePath, expected == "a.orn" ? a : b);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Program urządzenia ORN-7  ") + (expected == "a.orn" ? "1.06 B1" : "1.07 C1"));
    }
}

// Together the cases fix the order of precedence. The last file named wins, with or without P= and
// in either case of the letter. If that last file is missing, a box says so and the last valid one
// before it is used, or else the built-in container. Arguments with a leading dash are not taken
// as files even when they name a valid one, and C= values, good or bad, do not change the choice.
// The lambda makes each Name part of the test's name, so names must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineFiles,
    testing::Values(ArgumentCase{"None", {}, ""},
                    ArgumentCase{"LowerCase", {"p=a.orn"}, "a.orn"},
                    ArgumentCase{"LaterMissingIgnored", {"p=a.orn", "P=missing.orn"}, "a.orn",
                                 "Nie znaleziono pliku missing.orn\n"
                                 "Zostanie załadowana wersja programu (1.06 B1) z pliku a.orn"},
                    ArgumentCase{"LaterValidWins", {"P=a.orn", "P=b.orn"}, "b.orn"},
                    ArgumentCase{"MissingOnly", {"P=missing.orn"}, "",
                                 "Nie znaleziono pliku missing.orn\n"
                                 "Zostanie załadowana wbudowana wersja programu (1.05 A2)"},
                    // The file named last is there: it is what the user meant.
                    ArgumentCase{"EarlierMissingShadowed", {"P=missing.orn", "P=b.orn"}, "b.orn"},
                    ArgumentCase{"OptionsAndEmptyIgnored", {"", "-P=a.orn", "--b.orn"}, ""},
                    // A plain file name is taken as P= would take it, in its place in the order.
                    ArgumentCase{"PlainFile", {"a.orn"}, "a.orn"},
                    ArgumentCase{"PlainFileThenP", {"a.orn", "P=b.orn"}, "b.orn"},
                    ArgumentCase{"PThenPlainFile", {"P=b.orn", "a.orn"}, "a.orn"},
                    ArgumentCase{"LaterMissingPlainIgnored", {"P=a.orn", "missing.orn"}, "a.orn",
                                 "Nie znaleziono pliku missing.orn\n"
                                 "Zostanie załadowana wersja programu (1.06 B1) z pliku a.orn"},
                    ArgumentCase{"ShortArgumentsIgnored", {"P", "x"}, ""},
                    ArgumentCase{"CountAccepted", {"C=5", "P=a.orn", "c=7"}, "a.orn"},
                    ArgumentCase{"BadCountIgnored", {"C=abc", "c=-3", "C=0", "p=b.orn"}, "b.orn"}),
    [](const testing::TestParamInfo<ArgumentCase>& param) { return std::string(param.param.Name); });

// A refused container ends the program in an orderly way: the constructor still returns, the main
// form reports Terminated, Run gives 1 and the second form is never made.
TEST(StartUp, EndsWithTheLoadersMessageForABadContainer)
{
    Files files;
    auto container = MakeContainer(300);
    // Byte 10 lies in the header text, which starts at byte 2. XOR with a value other than zero is
    // sure to change it.
    container[10] ^= 0x55;  // the header's checksum no longer holds
    const std::string path = files.Write("bad.orn", container);
    BoxAnswerer answerer;
    // Built directly and not through StartProgram, which would show the window of a program that
    // has already ended.
    TProgram program(FastOptions({"P=" + path}));
    EXPECT_TRUE(program.Form1().Terminated());
    EXPECT_EQ(program.Run(), 1);
    EXPECT_EQ(program.Form2(), nullptr);
    ASSERT_EQ(answerer.Seen.size(), 1u);
    // The loader's message, then the file and why it was refused.
    const QStringList lines = answerer.Seen[0].Text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << answerer.Seen[0].Text.toStdString();
    EXPECT_EQ(lines[0], QString::fromUtf8("Wskazany plik nie jest prawidłowym plikiem"));
    // Only the start of the line is compared, so the message may add details after the reason.
    EXPECT_TRUE(lines[1].startsWith(QString::fromStdString(path + ": suma kontrolna nagłówka się nie zgadza")))
        << lines[1].toStdString();
}

// With a key the site trusts, a P= container that it did not sign ends the program with a
// message box, as an invalid one does: what is wrong, then the file and why; one it signed
// loads.
TEST(StartUp, WithATrustedKeyOnlyASignedContainerLoads)
{
    Minisign tool;
    tool.MakeKey("release");
    const std::string keys = tool.Folder() + "/trusted-keys";
    // Only the public key goes into the trusted folder, under the tool's own folder.
    tool.Write("trusted-keys/release.pub", Minisign::Read(tool.Path("release.pub")));
    Files files;
    // Both containers are made with the same arguments and differ in whether a signature was made
    // for them, so the signature decides the outcome.
    const std::string unsigned_ = files.Write("unsigned.orn", MakeContainer(300, "106 B1"));
    const std::string signed_ = files.Write("signed.orn", MakeContainer(300, "106 B1"));
    tool.Sign("release", signed_, kComment);

    FormOptions options = FastOptions({"P=" + unsigned_});
    // The folder is set outright, so the test does not depend on which keys the machine has
    // installed.
    options.TrustedKeyFolders = std::vector<std::string>{keys};
    {
        // The scope ends the first program and its answerer before the second start. Two answerers
        // alive together would both poll for boxes, and the counts in Seen would no longer belong
        // to one run.
        BoxAnswerer answerer;
        TProgram program(options);
        EXPECT_TRUE(program.Form1().Terminated());
        EXPECT_EQ(program.Run(), 1);
        EXPECT_EQ(program.Form2(), nullptr);
        ASSERT_EQ(answerer.Seen.size(), 1u);
        const QStringList lines = answerer.Seen[0].Text.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << answerer.Seen[0].Text.toStdString();
        EXPECT_EQ(lines[0], QString::fromUtf8("Wskazany plik nie jest podpisany zaufanym kluczem"));
        // The signature is looked for beside the container, under the container's full name with
        // .minisig added.
        EXPECT_EQ(lines[1], QString::fromStdString(unsigned_ + ": brak pliku podpisu " + unsigned_ + ".minisig"));
    }
    // Only the argument changes; the trusted folder stays in force, so this start has to pass the
    // same check.
    options.Arguments = {"P=" + signed_};
    BoxAnswerer answerer;
    TProgram program(options);
    ASSERT_FALSE(program.Form1().Terminated());
    EXPECT_EQ(program.Form1().windowTitle(), QStringLiteral("Program urządzenia ORN-7  1.06 B1"));
    EXPECT_EQ(program.Form1().Header().FilePath, signed_);
    // Gives a late box time to open and be seen: 50 ms is about ten polls of the answerer.
    Spin(50ms);
    EXPECT_TRUE(answerer.Seen.empty());
}

// Besides the box, start-up reports a missing file on stderr with the argument as it was typed and
// the container used in its place.
TEST(StartUp, AMissingFileIsNamedOnStderr)
{
    Files files;
    const std::string missing = files.Missing("missing.orn");
    const std::string valid = files.Write("a.orn", MakeContainer(300, "106 B1"));
    struct Case {
        std::vector<std::string> Arguments;
        // Keeps the prefix and its case, so "p=" must come back as "p=" and a plain name without
        // any prefix.
        std::string Named;  // the argument as given
        std::string Used;
    };
    for (const Case& c : {Case{{"P=" + missing}, "P=" + missing, "wbudowany kontener"},
                          Case{{"P=" + valid, "p=" + missing}, "p=" + missing, valid},
                          Case{{missing}, missing, "wbudowany kontener"}}) {
        // The same start also opens a message box, which has to be answered for StartProgram to
        // return.
        BoxAnswerer answerer;
        // The capture covers start-up alone and is ended by GetCapturedStderr. GoogleTest allows
        // one stderr capture at a time, so each round has to end its own before the next begins.
        testing::internal::CaptureStderr();
        auto program = StartProgram(c.Arguments);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(program->Form1().Terminated());
        // Searching for the message leaves room for other output around it, while the newline at
        // its end makes sure nothing follows the name of the container used.
        EXPECT_NE(err.find("orn7-programmer: " + c.Named + ": nie ma takiego pliku; zostanie użyty: " + c.Used + "\n"),
                  std::string::npos)
            << err;
    }
    // An argument of one character is not taken for a file name.
    testing::internal::CaptureStderr();
    auto program = StartProgram({"x"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("x: nie ma takiego pliku"), std::string::npos) << err;
}

TEST(StartUp, EndsSilentlyWhenTheZeroFieldIsNotExactly00)
{
    Files files;
    // "0 " trims to "0": the loader takes it, start-up does not.
    const std::string path = files.Write("zero.orn", WithHeaderText(MakeContainer(300), 25, "0 "));
    BoxAnswerer answerer;
    testing::internal::CaptureStderr();
    TProgram program(FastOptions({"P=" + path}));
    // No box, but the reason on stderr.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(path + ": pole zerowe nagłówka zawiera \"0\""), std::string::npos);
    // The header is filled in although the program ends, which shows that loading succeeded and
    // the refusal came after it.
    EXPECT_EQ(program.Form1().Header().ZeroField, "0");
    EXPECT_TRUE(program.Form1().Terminated());
    EXPECT_EQ(program.Run(), 1);
    // The box must stay away even after the event loop has run, not just during the constructor.
    Spin(50ms);
    EXPECT_TRUE(answerer.Seen.empty());
}

// A simulate option that cannot be read ends the program with exit code 1 and a box that quotes
// the argument, so the user can see which one was wrong.
TEST(StartUp, RefusesAMalformedSimulateOption)
{
    BoxAnswerer answerer;
    TProgram program(FastOptions({"--simulate=abc"}));
    EXPECT_EQ(program.Run(), 1);
    ASSERT_EQ(answerer.Seen.size(), 1u);
    EXPECT_TRUE(answerer.Seen[0].Text.contains(QStringLiteral("--simulate=abc")));
}

QStringList AboutLines(const TFAbout& about)
{
    QStringList lines;
    for (int i = 0; i < about.ListBox1->count(); ++i)
        lines << about.ListBox1->item(i)->text();
    return lines;
}

TEST(About, ShowsTheFileItCameFrom)
{
    Files files;
    // This build time is 23:59:59 UTC on 14 November 2023, the last second of that day. East of
    // Greenwich the local date is already the 15th, so the expected line holds there only if the
    // date is taken in UTC.
    const std::string path = files.Write("about.orn", MakeContainer(300, "106 B1", "1700006399"));
    auto program = StartProgram({"P=" + path});
    TForm1& form = program->Form1();
    Click(form.ButInfo);
    TFAbout* about = form.About();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    // The date is formatted with the system's locale, as the window does it, so the test passes
    // under any regional setting.
    const QString date = QLocale::system().toString(QDate(2023, 11, 14), QLocale::ShortFormat);
    // The version stands here as in the header, without the caption's point. The line with the
    // path is there because the container came from a file; the built-in one has two lines only.
    EXPECT_EQ(AboutLines(*about), (QStringList{QStringLiteral("Firmware v.106 B1  ") + date + QStringLiteral(" (File)"),
                                               QString::fromStdString(path), QStringLiteral("Loader   v.1.0c PL")}));
    // Nothing to read in the caption: Qt would put the program's name on an empty title.
    EXPECT_TRUE(about->windowTitle().trimmed().isEmpty());
    EXPECT_FALSE(about->windowTitle().isEmpty());
    // The window is a small tool window above the others, with a close button but none to minimise
    // or maximise it.
    EXPECT_TRUE(about->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(about->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(about->testAttribute(Qt::WA_X11NetWmWindowTypeToolBar));
    EXPECT_EQ(about->size(), QSize(563, 186));
    EXPECT_TRUE(about->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(about->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(about->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(about->ListBox1->palette().color(QPalette::Base), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_TRUE(about->ListBox1->font().bold());
}

// The parameter is the mouse button that closes the window; the test runs once for each.
class AboutCloses : public testing::TestWithParam<Qt::MouseButton> {};

TEST_P(AboutCloses, AtAnyButtonAndInfoThenMakesANewOne)
{
    auto program = StartProgram({});
    TForm1& form = program->Form1();
    Click(form.ButInfo);
    // A QPointer turns null when its object is destroyed, so the test can tell a destroyed window
    // from a hidden one without touching freed memory.
    QPointer<TFAbout> first = form.About();
    ASSERT_TRUE(first);
    EXPECT_EQ(AboutLines(*first).size(), 2);
    EXPECT_TRUE(AboutLines(*first).front().endsWith(QStringLiteral(" (Memory)")));
    EXPECT_EQ(AboutLines(*first).back(), QStringLiteral("Loader   v.1.0c PL"));

    // A second press changes nothing.
    first->ListBox1->addItem(QStringLiteral("marker"));
    Click(form.ButInfo);
    EXPECT_EQ(form.About(), first);
    EXPECT_EQ(AboutLines(*first).size(), 3);

    // The click goes to the viewport because that is the child widget of a list that receives the
    // mouse events, not the list itself.
    QTest::mouseClick(first->ListBox1->viewport(), GetParam(), {}, QPoint(20, 5));
    // The window may be deleted only when the event loop runs, so the test waits for it and does
    // not check at once.
    EXPECT_TRUE(WaitUntil([&] { return first.isNull(); }));
    EXPECT_EQ(form.About(), nullptr);

    Click(form.ButInfo);
    ASSERT_NE(form.About(), nullptr);
    // Two lines again: the marker is gone, so this is a new window with a freshly filled list.
    EXPECT_EQ(AboutLines(*form.About()).size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Buttons, AboutCloses, testing::Values(Qt::LeftButton, Qt::RightButton, Qt::MiddleButton));

// Covers the ways Enter can reach Dalej. Qt has two keys for it, Key_Return on the main block and
// Key_Enter on the keypad, and both must work.
TEST(MainWindow, EnterPressesDalejWhileItIsEnabled)
{
    auto program = StartProgram({});
    TForm1& form = program->Form1();
    ASSERT_TRUE(WaitUntil([&] { return form.Wizard()->GetStep() == stDipSwitch && form.ButDalej->isEnabled(); }));
    EXPECT_TRUE(form.ButDalej->isDefault());
    // The key is sent to the window and not to a button, so it is the window's handling of its
    // default button that presses Dalej.
    QTest::keyClick(&form, Qt::Key_Return);
    EXPECT_TRUE(WaitUntil([&] { return form.Wizard()->GetStep() == stSelectPort; }));

    // A focused button takes Enter itself: Przerwij on the port step starts over.
    form.ButStop->setFocus();
    // Sent to the focused button itself. Had Dalej taken this Enter, the wizard would not be back
    // at the switch step.
    QTest::keyClick(form.ButStop, Qt::Key_Enter);
    EXPECT_TRUE(WaitUntil([&] { return form.Wizard()->GetStep() == stDipSwitch && form.ButDalej->isEnabled(); }));

    // The keypad's Enter too.
    QTest::keyClick(&form, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(WaitUntil([&] { return form.Wizard()->GetStep() == stSelectPort; }));

    // Disabled, Dalej is no default and Enter does nothing.
    form.SetNextEnabled(false);
    EXPECT_FALSE(form.ButDalej->isDefault());
    QTest::keyClick(&form, Qt::Key_Return);
    // Leaves time for a step change that should not come; without the wait, a delayed one would go
    // unnoticed.
    Spin(50ms);
    EXPECT_EQ(form.Wizard()->GetStep(), stSelectPort);
}

TEST(About, ClosedByItsCloseBoxIsDestroyed)
{
    auto program = StartProgram({});
    TForm1& form = program->Form1();
    Click(form.ButInfo);
    QPointer<TFAbout> about = form.About();
    ASSERT_TRUE(about);
    // By default Qt only hides a window on close(). The wait below therefore proves that this one
    // is also destroyed, as it is after a click on its list.
    about->close();
    EXPECT_TRUE(WaitUntil([&] { return about.isNull(); }));
}

}  // namespace
}  // namespace orn7::test
