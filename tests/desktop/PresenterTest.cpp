// The main window's rules that both windows take from the presenter: where the port selector
// goes beside PanelRS232's caption, and how the selector lists the ports.
#include "desktop/MainWindowPresenter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orn7 {
namespace {

// Every panel width from a narrowed window to a wide one, every caption up to one that
// leaves no room, every name up to one that cannot show whole.
TEST(SelectorPlace, NeverCoversTheCaptionWhileThereIsRoom)
{
    constexpr int Margin = 6;  // from the panel's top and right edge
    constexpr int Least = 70;
    for (int panel = 150; panel <= 1200; panel += 7) {
        for (int caption = 0; caption <= 600; caption += 13) {
            for (int needed = 0; needed <= 1000; needed += 17) {
                const SelectorPlace place = PlaceSelector(panel, caption, needed);
                const Rect& box = place.Box;
                const auto where = [&] {
                    return testing::Message() << "panel " << panel << ", caption " << caption << ", needed " << needed;
                };
                ASSERT_EQ(box.Left + box.Width, panel - Margin) << where();
                ASSERT_EQ(box.Top, Margin) << where();
                ASSERT_EQ(box.Height, layout::ComboHeight) << where();
                ASSERT_GE(box.Width, Least) << where();
                ASSERT_LE(box.Width, std::max(Least, needed)) << where();
                // Room for the caption, the selector at its least and a gap either side.
                if (panel - Margin - Least - caption < 24)
                    continue;
                // Drawn inside the panel's raised edge.
                const int start = place.CaptionIndent ? layout::BevelWidth + *place.CaptionIndent : (panel - caption) / 2;
                ASSERT_GE(start, 0) << where();
                ASSERT_LT(start + caption, box.Left) << where();
                if (needed <= panel - Margin - caption - 24) {
                    ASSERT_GE(box.Width, needed) << where() << ": the name shows whole while there is room";
                }
            }
        }
    }
}

std::vector<std::string> Names(const std::vector<PortItem>& items)
{
    std::vector<std::string> names;
    for (const PortItem& item : items)
        names.push_back(item.Name);
    return names;
}

TEST(ListedPorts, AreSortedAsTextWhateverOrderTheSystemGives)
{
    const auto items = ListedPorts({{"COM3", ""}, {"COM10", "USB Serial Port"}, {"COM2", ""}, {"COM1", "Communications Port"}});
    EXPECT_EQ(Names(items), (std::vector<std::string>{"COM1", "COM10", "COM2", "COM3"}));
    EXPECT_EQ(items[1].Description, "USB Serial Port");
    EXPECT_EQ(items[1].Tip, "COM10: USB Serial Port");
    EXPECT_EQ(items[2].Tip, "COM2");
}

TEST(ListedPorts, NameADeviceUnderDevByItsShortName)
{
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const auto items = ListedPorts({{"/dev/ttyUSB0", "FT232R USB UART"}, {"/dev/ttyS0", ""}, {"/dev/pts/7", ""}, {byId, ""}});
    EXPECT_EQ(Names(items), (std::vector<std::string>{"/dev/pts/7", byId, "ttyS0", "ttyUSB0"}));
    EXPECT_EQ(items[3].Tip, "/dev/ttyUSB0: FT232R USB UART");
}

}  // namespace
}  // namespace orn7
