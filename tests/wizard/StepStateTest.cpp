// The step operations and the reactions to the device's version, without a worker or a port.
#include "RunHarness.h"

#include <gtest/gtest.h>

namespace orn7::test {
namespace {

std::vector<std::uint8_t> StatusReply(std::uint8_t byte5, std::uint8_t d1, std::uint8_t d2, std::uint8_t d3)
{
    return {0xFF, 0xFF, 0x00, 0x06, 0x80, byte5, d1, d2, d3, 0x00};
}

struct VersionCase {
    const char* Name;
    std::string ContainerVersion;
    std::vector<std::uint8_t> Reply;
    std::uint8_t Step;
    std::int32_t DeviceVersion;
    std::string DeviceVersionText;
};

class VersionReply : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionReply, ComparesWithTheContainer)
{
    const VersionCase& c = GetParam();
    const auto container = MakeContainer(c.ContainerVersion, 10);
    TaskLoop loop;
    TWizard wizard(*container, loop);
    wizard.SetStep(stIdentify);
    wizard.HandleVersionReply(c.Reply);
    EXPECT_EQ(wizard.GetStep(), c.Step);
    EXPECT_EQ(wizard.DeviceVersion(), c.DeviceVersion);
    EXPECT_EQ(wizard.DeviceVersionText(), c.DeviceVersionText);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionReply,
    ::testing::Values(VersionCase{"Same", "105 A2", StatusReply(0, 1, 0, 5), stSameVersion, 105, "1.05"},
                      VersionCase{"DeviceNewer", "105 A2", StatusReply(0, 1, 1, 0), stOlderFile, 110, "1.10"},
                      VersionCase{"DeviceOlder", "105 A2", StatusReply(0, 1, 0, 0), stNewerFile, 100, "1.00"},
                      VersionCase{"OtherKind", "105 A2", StatusReply(0, 2, 0, 0), stWrongDevice, 200, "2.00"},
                      VersionCase{"OtherKindWhateverTheContainer", "999", StatusReply(0, 3, 0, 5), stWrongDevice, 305, "3.05"},
                      VersionCase{"LastOfThisKind", "105 A2", StatusReply(0, 1, 9, 9), stOlderFile, 199, "1.99"},
                      VersionCase{"Byte5NotZeroIgnored", "105 A2", StatusReply(1, 1, 0, 5), stIdentify, 0, ""},
                      VersionCase{"ShortReplyIgnored", "105 A2", {0xFF, 0xFF, 0x00, 0x03, 0x80, 0x00}, stIdentify, 0, ""}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST(StepState, ContainerVersionCountsANonDigitAsZero)
{
    EXPECT_EQ(VersionNumber("105 A2"), 105);
    EXPECT_EQ(VersionNumber("A05"), 5);
    EXPECT_EQ(VersionNumber("1"), 100);
}

TEST(StepState, TwelfthCountedRequestFailsTheStep)
{
    const auto container = MakeContainer("105", 10);
    TaskLoop loop;
    TWizard wizard(*container, loop);
    wizard.SetStep(stIdentify);
    for (int request = 1; request <= 11; ++request) {
        wizard.CountAttempt(10);
        ASSERT_EQ(wizard.GetStep(), stIdentify) << "request " << request;
    }
    wizard.CountAttempt(10);
    EXPECT_EQ(wizard.GetStep(), stFailed);
    EXPECT_EQ(wizard.Attempts(), 1);
    EXPECT_EQ(wizard.ErrorText(), "Nie wykryto urządzenia");
}

TEST(StepState, ClearingFailsAfterFiveRequests)
{
    const auto container = MakeContainer("105", 10);
    TaskLoop loop;
    TWizard wizard(*container, loop);
    wizard.SetStep(stErase2);
    for (int request = 1; request <= 4; ++request)
        wizard.CountAttempt(3);
    EXPECT_EQ(wizard.GetStep(), stErase2);
    wizard.CountAttempt(3);
    EXPECT_EQ(wizard.GetStep(), stFailed);
}

// Each failing step leaves its own reason; steps without one leave the text as it was.
TEST(StepState, FailureTextNamesTheFailingStep)
{
    const auto container = MakeContainer("105", 1000);
    TaskLoop loop;
    TWizard wizard(*container, loop);
    const struct {
        std::uint8_t Step;
        std::string Text;
    } cases[] = {
        {stIdentify, "Nie wykryto urządzenia"},
        {stEnterLoader, "Nie wykryto urządzenia"},
        {stErase1, "Nie udało się wyczyścić pamięci urządzenia"},
        {stErase2, "Nie udało się wyczyścić pamięci urządzenia"},
        {stSendEnd, "Urządzenie nie potwierdziło końca programowania"},
        {stDone, "Urządzenie nie potwierdziło końca programowania"},
    };
    for (const auto& c : cases) {
        wizard.SetStep(c.Step);
        wizard.SetStep(stFailed);
        EXPECT_EQ(wizard.ErrorText(), c.Text) << StepName(c.Step);
    }
}

TEST(StepState, DeviceLostFailsOnlyARunningRun)
{
    const auto container = MakeContainer("105", 10);
    TaskLoop loop;
    TWizard wizard(*container, loop);
    wizard.SetStep(stSelectPort);
    wizard.HandleDeviceLost();
    EXPECT_EQ(wizard.GetStep(), stSelectPort);
    wizard.SetStep(stErase1);
    wizard.HandleDeviceLost();
    EXPECT_EQ(wizard.GetStep(), stFailed);
    EXPECT_EQ(wizard.ErrorText(), "Utracono połączenie z urządzeniem");
}

}  // namespace
}  // namespace orn7::test
