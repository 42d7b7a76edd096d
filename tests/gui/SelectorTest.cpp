// The port selector: what it lists and shows, and what choosing, typing and refilling do.
#include "GuiSupport.h"

#include "serial/Comm.h"
#include "sim/Simulator.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace orn7::test {
namespace {

using namespace std::chrono_literals;

const std::string ByIdPath = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

std::shared_ptr<std::vector<SerialPortInfo>> MachinePorts()
{
    return std::make_shared<std::vector<SerialPortInfo>>(std::vector<SerialPortInfo>{
        {"/dev/ttyUSB0", "FT232R USB UART"},
        {"/dev/ttyS0", ""},
        {"/dev/pts/7", "symulowane urządzenie ORN-7"},
        {ByIdPath, "FT232R USB UART"},
    });
}

// Chooses the item as the user does: opens the list and clicks the entry.
void Choose(TForm1& form, const QString& item)
{
    const int row = form.ComboBox1->findText(item);
    ASSERT_GE(row, 0) << item.toStdString();
    form.ComboBox1->showPopup();
    QAbstractItemView* list = form.ComboBox1->view();
    ASSERT_TRUE(WaitUntil([&] { return list->isVisible(); }));
    const QModelIndex index = form.ComboBox1->model()->index(row, 0);
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    ASSERT_TRUE(WaitUntil([&] { return !list->isVisible(); }));
}

TEST(Selector, ShowsReadableNamesSortedWithTheirDescriptions)
{
    auto program = StartWithPorts(MachinePorts());
    TForm1& form = program->Form1();
    ToPortStep(form);
    // Under /dev the short name (which the port opens as well), elsewhere the whole path.
    const QStringList expected{QStringLiteral("/dev/pts/7"), QString::fromStdString(ByIdPath), QStringLiteral("ttyS0"),
                               QStringLiteral("ttyUSB0")};
    EXPECT_EQ(Items(*form.ComboBox1), expected);

    // The drop-down list is wide enough for the longest name with its description.
    form.ComboBox1->showPopup();
    QAbstractItemView* list = form.ComboBox1->view();
    ASSERT_TRUE(WaitUntil([&] { return list->isVisible(); }));
    const QFontMetrics metrics(list->font());
    for (int row = 0; row < form.ComboBox1->count(); ++row) {
        const QString description = form.ComboBox1->itemData(row, Qt::ToolTipRole).toString();
        const int needed = metrics.horizontalAdvance(form.ComboBox1->itemText(row))
                           + metrics.horizontalAdvance(description.section(QStringLiteral(": "), 1));
        EXPECT_GE(list->viewport()->width(), needed) << form.ComboBox1->itemText(row).toStdString();
    }
    EXPECT_GT(list->window()->width(), form.ComboBox1->width());
    form.ComboBox1->hidePopup();
    // The virtual device says what it is, in the list and in the tip.
    EXPECT_EQ(form.ComboBox1->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("/dev/pts/7: symulowane urządzenie ORN-7"));
    EXPECT_EQ(form.ComboBox1->itemData(2, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyS0"));
}

// The selector keeps its place at the right edge and grows to the left as far as the name
// needs, never over the caption.
struct WidthCase {
    const char* Name;
    std::string Text;
    bool Grows;
    bool WholeTextFits;
};
void PrintTo(const WidthCase& c, std::ostream* out)
{
    *out << c.Name;
}

class SelectorWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(SelectorWidth, FollowsTheName)
{
    const WidthCase& c = GetParam();
    auto program = StartWithPorts(MachinePorts());
    TForm1& form = program->Form1();
    ToPortStep(form);
    TypePort(form, c.Text);
    const QRect box = form.ComboBox1->geometry();
    EXPECT_EQ(form.PanelRS232->width() - box.right() - 1, 6);
    EXPECT_EQ(box.top(), 6);
    EXPECT_EQ(box.height(), 21);
    if (c.Grows) {
        EXPECT_GT(box.width(), 70);
    } else {
        EXPECT_EQ(box.width(), 70);
        EXPECT_EQ(form.PanelRS232->alignment(), Qt::AlignCenter);
    }
    const QFontMetrics text(form.ComboBox1->font());
    EXPECT_EQ(form.ComboBox1->lineEdit()->width() >= text.horizontalAdvance(QString::fromStdString(c.Text)), c.WholeTextFits);
    // The caption ends before the selector begins.
    const QFontMetrics caption(form.PanelRS232->font());
    const int captionWidth = caption.horizontalAdvance(form.PanelRS232->text());
    const int captionEnd = form.PanelRS232->alignment() == Qt::AlignCenter
                               ? (form.PanelRS232->width() + captionWidth) / 2
                               : form.PanelRS232->indent() + captionWidth;
    EXPECT_LT(captionEnd, box.left());
}

INSTANTIATE_TEST_SUITE_P(
    Names, SelectorWidth,
    testing::Values(WidthCase{"Placeholder", "---", false, true}, WidthCase{"ShortName", "ttyS0", false, true},
                    WidthCase{"PseudoTerminal", "/dev/pts/17", true, true},
                    WidthCase{"TypedUsbPath", "/dev/ttyUSB0", true, true},
                    WidthCase{"ByIdPathTakesTheRoomThereIs", ByIdPath, true, false}),
    [](const testing::TestParamInfo<WidthCase>& param) { return std::string(param.param.Name); });

// Watches a device node for opens and closes.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(inotify_add_watch(Fd, path.c_str(), IN_OPEN | IN_CLOSE), 0);
    }
    ~OpenWatch() { close(Fd); }
    // The events since the last call, as "open" and "close" in order.
    std::vector<std::string> Events()
    {
        std::vector<std::string> events;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(Fd, buffer, sizeof buffer);
            if (n <= 0)
                return events;
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                events.push_back(event->mask & IN_OPEN ? "open" : "close");
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    int Fd;
};

TEST(Selector, ChoosingAPortTestOpensItAndRemembersIt)
{
    sim::Simulator sim;
    ASSERT_EQ(sim.Start(), std::nullopt);
    auto ports = MachinePorts();
    ports->push_back({sim.PortPath(), "symulowane urządzenie ORN-7"});
    BoxAnswerer answerer;
    auto program = StartWithPorts(ports);
    TForm1& form = program->Form1();
    ToPortStep(form);

    OpenWatch watch(sim.PortPath());
    Choose(form, QString::fromStdString(sim.PortPath()));
    EXPECT_EQ(form.Wizard()->SelectedPort(), sim.PortPath());
    EXPECT_EQ(form.Wizard()->DataMod().Comm.DeviceName, sim.PortPath());
    EXPECT_FALSE(form.Wizard()->DataMod().Comm.Connected());
    const auto events = watch.Events();
    ASSERT_FALSE(events.empty()) << "the port was not opened";
    EXPECT_EQ(events.front(), "open");
    EXPECT_EQ(events.back(), "close");

    // A port that another program holds: the choice is remembered, the port stays closed,
    // and nothing is said.
    TComm64 holder;
    holder.DeviceName = sim.PortPath();
    ASSERT_TRUE(holder.Open());
    Choose(form, QStringLiteral("ttyS0"));
    Choose(form, QString::fromStdString(sim.PortPath()));
    EXPECT_EQ(form.Wizard()->SelectedPort(), sim.PortPath());
    EXPECT_FALSE(form.Wizard()->DataMod().Comm.Connected());
    EXPECT_TRUE(holder.Connected());
    Spin(50ms);
    EXPECT_TRUE(answerer.Seen.empty());
}

TEST(Selector, TypedNamesChooseOnlyAnItemOfTheList)
{
    auto program = StartWithPorts(MachinePorts());
    TForm1& form = program->Form1();
    ToPortStep(form);
    Choose(form, QStringLiteral("ttyUSB0"));
    EXPECT_EQ(form.Wizard()->SelectedPort(), "ttyUSB0");

    // A name that is no item empties the selection; the run would still take the text.
    TypePort(form, "/dev/orn7-nothing");
    EXPECT_EQ(form.Wizard()->SelectedPort(), "");
    EXPECT_EQ(form.Wizard()->DataMod().Comm.DeviceName, "");
    EXPECT_EQ(form.PortSelectorText(), "/dev/orn7-nothing");

    // The whole path of an item names it.
    TypePort(form, "/dev/ttyS0");
    EXPECT_EQ(form.Wizard()->SelectedPort(), "ttyS0");
}

// Enter confirms the typed name as Dalej does, and adds no item.
TEST(Selector, EnterPressesDalejAndAddsNoItem)
{
    BoxAnswerer answerer;
    auto ports = MachinePorts();
    auto program = StartWithPorts(ports);
    TForm1& form = program->Form1();
    ToPortStep(form);
    const QStringList before = Items(*form.ComboBox1);
    TypePort(form, "/dev/orn7-typed");
    QTest::keyClick(form.ComboBox1->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return !answerer.Seen.empty(); }));
    EXPECT_EQ(answerer.Seen[0].Text, QStringLiteral("Wybierz numer portu COM\nNie ma portu /dev/orn7-typed"));
    EXPECT_EQ(Items(*form.ComboBox1), before);
    // Nor does the typed name come back with the next fill.
    form.Wizard()->FillPortList();
    EXPECT_EQ(Items(*form.ComboBox1), before);
}

TEST(Selector, ARememberedPortThatVanishedIsStillShown)
{
    auto ports = MachinePorts();
    auto program = StartWithPorts(ports);
    TForm1& form = program->Form1();
    ToPortStep(form);
    Choose(form, QStringLiteral("ttyUSB0"));

    ports->erase(ports->begin());  // the USB adapter is pulled
    form.Wizard()->FillPortList();
    EXPECT_FALSE(Items(*form.ComboBox1).contains(QStringLiteral("ttyUSB0")));
    EXPECT_EQ(form.ComboBox1->currentText(), QStringLiteral("ttyUSB0"));

    ports->clear();
    form.Wizard()->FillPortList();
    EXPECT_EQ(form.ComboBox1->count(), 0);
    EXPECT_EQ(form.ComboBox1->currentText(), QStringLiteral("ttyUSB0"));
}

TEST(Selector, WithNoPortsShowsThePlaceholder)
{
    auto program = StartWithPorts(std::make_shared<std::vector<SerialPortInfo>>());
    TForm1& form = program->Form1();
    ToPortStep(form);
    EXPECT_EQ(form.ComboBox1->count(), 0);
    EXPECT_EQ(form.ComboBox1->currentText(), QStringLiteral("---"));
}

}  // namespace
}  // namespace orn7::test
