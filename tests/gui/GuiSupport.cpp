/*
 * Drives the program's real windows from inside a test, on the same thread that runs them.
 * WaitUntil goes through Spin, whose nested event loop keeps timers, the wizard and BoxAnswerer
 * working while the test waits. A BoxAnswerer has to exist before the action that opens a modal
 * box, because that action returns only once the box is closed. MakeContainer and WithHeaderText
 * build firmware bytes, Files puts them on disk, and StartProgram builds and shows a program whose
 * arguments can name them.
 */
#include "GuiSupport.h"

#include "firmware/Bytes.h"
#include "firmware/ContainerWriter.h"
#include "firmware/Image.h"
#include "qt/Look.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <utility>

#include <gtest/gtest.h>

namespace orn7::test {

// A real event loop, not QTest::qWait: only a loop that may block lets the window's idle
// hook (the progress bar) run.
void Spin(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
    // Windows that the test closed outside any loop are deleted only out here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is tested before the clock, so one that already holds returns without running
    // any events, and one that came true during the last Spin still counts after the deadline.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Spin(std::chrono::milliseconds(5));
    }
    return true;
}

BoxAnswerer::BoxAnswerer()
{
    // A modal box runs its own event loop inside the call that opened it. The timer also fires in
    // that loop, which is how the box gets answered while the test's code is blocked.
    connect(&Poll, &QTimer::timeout, this, &BoxAnswerer::Answer);
    Poll.start(5);
}

void BoxAnswerer::Answer()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // BeforeAnswer may spin the event loop itself, and then the timer calls Answer again for the
    // same box. Answering turns that inner call away, so the box stays open until the hook is
    // done.
    if (!box || !box->isVisible() || Answering)
        return;
    // The hook is taken out before it is called, so it runs for one box only and may set a new
    // hook for the next.
    if (auto before = std::exchange(BeforeAnswer, nullptr)) {
        Answering = true;
        before();
        Answering = false;
    }
    // Everything is copied before the click, because the click closes the box and its owner may
    // then destroy it.
    SeenBox seen;
    seen.Title = box->windowTitle();
    seen.Text = box->text();
    seen.Icon = box->icon();
    seen.Buttons = box->standardButtons();
    seen.Default = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
    for (QAbstractButton* button : box->buttons())
        seen.ButtonTexts << button->text().remove(QLatin1Char('&'));
    Seen.push_back(seen);
    // A box with a Yes button counts as a question. QuestionAnswer must be a button the box has,
    // since QMessageBox::button gives null for the others.
    const QMessageBox::StandardButton answer = seen.Buttons.testFlag(QMessageBox::Yes) ? QuestionAnswer : QMessageBox::Ok;
    QTest::mouseClick(box->button(answer), Qt::LeftButton);
}

ColorRecorder::ColorRecorder(TForm1& form) : Form(form)
{
    for (const auto panel : {StepPanel::DipSwitch, StepPanel::RS232, StepPanel::FndORN, StepPanel::ClrMemory,
                             StepPanel::Prog, StepPanel::KoniecProg})
        form.Panel(panel)->installEventFilter(this);
}

bool ColorRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        for (const auto panel : {StepPanel::DipSwitch, StepPanel::RS232, StepPanel::FndORN, StepPanel::ClrMemory,
                                 StepPanel::Prog, StepPanel::KoniecProg})
            if (watched == Form.Panel(panel))
                Changes.push_back({panel, Form.Panel(panel)->Color()});
    }
    // False lets the event go on to the panel, so recording does not disturb its repainting.
    return false;
}

std::vector<StepPanel> ColorRecorder::LimeOrder() const
{
    std::vector<StepPanel> order;
    // Changes to other colours are skipped and do not break a run: A lime, A red, A lime, B lime
    // gives A, B. A panel that turns lime again after another one is listed again.
    for (const auto& change : Changes)
        if (change.Color == Lime && (order.empty() || order.back() != change.Panel))
            order.push_back(change.Panel);
    return order;
}

std::vector<std::uint8_t> MakeContainer(std::size_t size, const std::string& version, const std::string& buildTime)
{
    std::vector<std::uint8_t> bytes(size);
    // i * 7 alone repeats every 256 bytes, so i / 256 shifts each block by one: byte 0 is 0, byte
    // 256 is 1793 cut to 8 bits, which is 1. Neighbouring blocks therefore differ.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    FirmwareImage image;
    EXPECT_EQ(image.Add(0x0100, bytes), std::nullopt);
    std::vector<std::uint8_t> container;
    const auto failure = WriteContainer(image, {version, buildTime, 1}, container);
    EXPECT_FALSE(failure) << *failure;
    return container;
}

std::vector<std::uint8_t> WithHeaderText(std::vector<std::uint8_t> container, std::size_t offset, const std::string& text)
{
    // The first two bytes hold the key, low byte first: 0x34, 0x12 gives 0x1234. The scrambled
    // header text follows them.
    const auto key = static_cast<std::uint16_t>(container[0] | container[1] << 8);
    const std::string raw(container.begin() + 2, container.begin() + 2 + HeaderTextSize);
    std::string header = UnscrambleText(raw, 1, key);
    // The text must end before the header's last character, which the checksum overwrites next.
    header.replace(offset, text.size(), text);
    header[HeaderTextSize - 1] = static_cast<char>(ByteSum(AsBytes(header), static_cast<std::int32_t>(HeaderTextSize)));
    // Scrambling starts again from the same key, so the two key bytes in front stay valid as they
    // are.
    std::uint16_t roll = key;
    for (std::size_t i = 0; i < HeaderTextSize; ++i)
        container[2 + i] = ScrambleByte(static_cast<std::uint8_t>(header[i]), roll);
    return container;
}

std::string Files::Write(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    const QString path = Dir.filePath(QString::fromStdString(name));
    // WriteOnly truncates, so writing a name again replaces the file. The file is closed on
    // return, before the caller can use the path.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path.toStdString();
}

std::string Files::Missing(const std::string& name) const
{
    // Only the path is made; the file is missing as long as Write was not called with the same
    // name.
    return Dir.filePath(QString::fromStdString(name)).toStdString();
}

FormOptions FastOptions(std::vector<std::string> arguments)
{
    FormOptions options;
    options.Arguments = std::move(arguments);
    // Records follow their acknowledgements at once and the timer ticks quickly; a request
    // still has 100 ms to be answered, so a slow (sanitizer) build does not fail a run.
    options.Timing.FastInterval = 2;
    options.Timing.SlowInterval = 100;
    options.Timing.DoneInterval = 20;
    options.TimerInterval = std::chrono::milliseconds(20);
    return options;
}

std::unique_ptr<TProgram> StartProgram(std::vector<std::string> arguments)
{
    // Start-up, with its message boxes, runs in this constructor, before the window is shown.
    auto program = std::make_unique<TProgram>(FastOptions(std::move(arguments)));
    program->Form1().show();
    return program;
}

std::unique_ptr<TProgram> StartWithPorts(std::shared_ptr<std::vector<SerialPortInfo>> ports,
                                         std::vector<std::string> arguments)
{
    auto program = StartProgram(std::move(arguments));
    // The lambda keeps its own share of the list and copies it at each call, so a later change by
    // the test shows at the next fill.
    program->Form1().Wizard()->SetPortLister([ports] { return *ports; });
    return program;
}

void ToPortStep(TForm1& form)
{
    // A failed ASSERT leaves only this function; the calling test goes on unless it checks for the
    // failure itself.
    ASSERT_TRUE(WaitUntil([&] { return form.Wizard()->GetStep() == stDipSwitch && form.ButDalej->isEnabled(); }));
    Click(form.ButDalej);
    ASSERT_EQ(form.Wizard()->GetStep(), stSelectPort);
}

QStringList Items(const QComboBox& box)
{
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items << box.itemText(i);
    return items;
}

void Click(QWidget* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

void TypePort(TForm1& form, const std::string& text)
{
    // With the old text selected, the first key typed replaces it. An empty text types nothing and
    // leaves the old one in place.
    form.ComboBox1->lineEdit()->selectAll();
    QTest::keyClicks(form.ComboBox1->lineEdit(), QString::fromStdString(text));
}

bool IsLime(const TPanel* panel)
{
    return panel->Color() == Lime;
}

bool IsRed(const TPanel* panel)
{
    return panel->Color() == Red;
}

bool IsButtonFace(const TPanel* panel)
{
    return panel->Color() == ButtonFace();
}

}  // namespace orn7::test
