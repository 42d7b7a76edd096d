// The step operations and the reactions to the device's version, without a worker or a port.
#include "RunHarness.h"

#include <gtest/gtest.h>

#include <functional>

namespace orn7::test {
namespace {

// Each test puts a TWizard into a step with SetStep, applies an event such as a reply, a counted
// request or a lost device, and reads the step back, mostly with the error text or failure. The
// wizard is built on a TaskLoop that is never run, so everything happens synchronously on the
// test's thread. Steps are forced rather than reached, and the order of calls inside a test stands
// in for the interleaving of worker and parser.
std::vector<std::uint8_t> StatusReply(std::uint8_t byte5, std::uint8_t d1, std::uint8_t d2, std::uint8_t d3)
{
    // Counted from zero, byte5 sits at index 5 and the digits at 6 to 8. The digits are plain
    // numbers, not characters: 1, 0, 5 make version 105, shown as "1.05".
    return {0xFF, 0xFF, 0x00, 0x06, 0x80, byte5, d1, d2, d3, 0x00};
}

struct VersionCase {
    const char* Name;
    std::string ContainerVersion;
    std::vector<std::uint8_t> Reply;
    // The step expected after the reply. stIdentify here means the reply was ignored, and then the
    // version stays 0 and its text empty.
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
    // The reply is acted on only while the run is identifying, so the step has to be set before it
    // is handed in.
    wizard.SetStep(stIdentify);
    wizard.HandleVersionReply(c.Reply);
    EXPECT_EQ(wizard.GetStep(), c.Step);
    EXPECT_EQ(wizard.DeviceVersion(), c.DeviceVersion);
    EXPECT_EQ(wizard.DeviceVersionText(), c.DeviceVersionText);
}

// With a hundreds digit of 1 the numbers are compared: 110 against the container's 105 gives
// stOlderFile, 100 gives stNewerFile. A digit of 2 or 3 gives stWrongDevice, even where the
// container's 999 is the higher number. 199 is the upper edge of the comparable range. The case
// names become test names, so they must be unique and hold only letters and digits.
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

// The first three characters are weighted 100, 10 and 1, and whatever follows is left out. "A05"
// gives 0 + 0 + 5, and in "1" the two absent places count as zero, giving 100.
TEST(StepState, ContainerVersionCountsANonDigitAsZero)
{
    EXPECT_EQ(VersionNumber("105 A2"), 105);
    EXPECT_EQ(VersionNumber("A05"), 5);
    EXPECT_EQ(VersionNumber("1"), 100);
}

// A limit of N lets N + 1 requests pass and fails the step on the next one: with 10, eleven pass
// and the twelfth fails.
TEST(StepState, TwelfthCountedRequestFailsTheStep)
{
    const auto container = MakeContainer("105", 10);
    TaskLoop loop;
    TWizard wizard(*container, loop);
    wizard.SetStep(stIdentify);
    for (int request = 1; request <= 11; ++request) {
        wizard.CountAttempt(stIdentify, 10);
        ASSERT_EQ(wizard.GetStep(), stIdentify) << "request " << request;
    }
    wizard.CountAttempt(stIdentify, 10);
    EXPECT_EQ(wizard.GetStep(), stFailed);
    // The count starts again with the change of step, so the failing call leaves 1 here and not
    // 12.
    EXPECT_EQ(wizard.Attempts(), 1);
    EXPECT_EQ(wizard.ErrorText(), "Nie wykryto urządzenia");
}

// The same rule with a limit of 3: four requests pass, the fifth fails.
TEST(StepState, ClearingFailsAfterFiveRequests)
{
    const auto container = MakeContainer("105", 10);
    TaskLoop loop;
    TWizard wizard(*container, loop);
    wizard.SetStep(stErase2);
    for (int request = 1; request <= 4; ++request)
        wizard.CountAttempt(stErase2, 3);
    EXPECT_EQ(wizard.GetStep(), stErase2);
    wizard.CountAttempt(stErase2, 3);
    EXPECT_EQ(wizard.GetStep(), stFailed);
}

// A run fails with the reason of the stage it is in, whichever step of it: the run's end is
// always told, and the command line's run ends on it.
TEST(StepState, FailureTextNamesTheFailingStage)
{
    // This size makes five records, which the texts of the record rows depend on. None is
    // acknowledged in the test, so the failing one is number 1.
    const auto container = MakeContainer("105", 1000);
    const struct {
        std::uint8_t Step;
        FailureKind Kind;
        std::string Text;
    } cases[] = {
        {stSelectPort, FailureKind::NoDevice, "Nie wykryto urządzenia"},
        {stIdentify, FailureKind::NoDevice, "Nie wykryto urządzenia"},
        {stSameVersion, FailureKind::NoDevice, "Nie wykryto urządzenia"},
        {stEnterLoader, FailureKind::NoDevice, "Nie wykryto urządzenia"},
        {stLoaderFound, FailureKind::ClearingFailed, "Nie udało się wyczyścić pamięci urządzenia"},
        {stErase1, FailureKind::ClearingFailed, "Nie udało się wyczyścić pamięci urządzenia"},
        {stErase1Done, FailureKind::ClearingFailed, "Nie udało się wyczyścić pamięci urządzenia"},
        {stErase2, FailureKind::ClearingFailed, "Nie udało się wyczyścić pamięci urządzenia"},
        {stFirstRecord, FailureKind::RecordNotAcked, "Urządzenie nie potwierdziło rekordu nr 1 z 5"},
        {stRecordAcked, FailureKind::RecordNotAcked, "Urządzenie nie potwierdziło rekordu nr 1 z 5"},
        {stSendEnd, FailureKind::EndNotAcked, "Urządzenie nie potwierdziło końca programowania"},
        {stFinish, FailureKind::EndNotAcked, "Urządzenie nie potwierdziło końca programowania"},
        {stDone, FailureKind::EndNotAcked, "Urządzenie nie potwierdziło końca programowania"},
    };
    for (const auto& c : cases) {
        TaskLoop loop;
        TWizard wizard(*container, loop);
        // The reason is taken from the step being left, so the stage has to be set before
        // stFailed. A fresh wizard for each row keeps one row's failure out of the next.
        wizard.SetStep(c.Step);
        wizard.SetStep(stFailed);
        EXPECT_EQ(wizard.GetStep(), stFailed) << StepName(c.Step);
        EXPECT_EQ(wizard.ErrorText(), c.Text) << StepName(c.Step);
        const auto failure = wizard.Failure();
        // The failure is dereferenced below, so an empty one must end the test here.
        ASSERT_TRUE(failure) << StepName(c.Step);
        EXPECT_EQ(failure->Kind, c.Kind) << StepName(c.Step);
        EXPECT_EQ(failure->Text, c.Text) << StepName(c.Step);
    }
}

// The worker sends its request, then counts it. A reply (or Abort) may move the run between
// the two: a failure decided from the request's step comes too late and is dropped, and the
// reply's move stands.
TEST(StepState, AFailureDecidedAfterTheRunMovedOnIsDropped)
{
    const auto container = MakeContainer("105", 10);
    const struct {
        const char* Name;
        std::uint8_t From;
        std::int32_t Limit;
        // What happens between the request and its count. The loader reply needs no content to
        // move the run, MoveStep names the step it expects to leave, and the abort row sets its
        // step outright.
        std::function<void(TWizard&)> Move;
        std::uint8_t To;
    } cases[] = {
        {"version reply", stIdentify, 10, [](TWizard& w) { w.HandleVersionReply(StatusReply(0, 1, 0, 5)); }, stSameVersion},
        {"loader reply", stIdentify, 10, [](TWizard& w) { w.HandleLoaderReply({}); }, stLoaderFound},
        {"erase confirmed", stErase1, 3, [](TWizard& w) { w.MoveStep(stErase1, stErase1Done); }, stErase1Done},
        {"record acknowledged", stSendRecord, 10, [](TWizard& w) { w.MoveStep(stSendRecord, stRecordAcked); }, stRecordAcked},
        {"end confirmed", stSendEnd, 10, [](TWizard& w) { w.MoveStep(stSendEnd, stFinish); }, stFinish},
        {"aborted", stSendRecord, 10, [](TWizard& w) { w.SetStep(stReset); }, stReset},
    };
    for (const auto& c : cases) {
        TaskLoop loop;
        TWizard wizard(*container, loop);
        wizard.SetStep(c.From);
        // Counting from 0 up to and including the limit uses up every request that may pass: four
        // for a limit of 3, eleven for 10. The next count would fail the step if the run were
        // still in it.
        for (std::int32_t request = 0; request <= c.Limit; ++request)
            wizard.CountAttempt(c.From, c.Limit);
        ASSERT_EQ(wizard.GetStep(), c.From) << c.Name;
        c.Move(wizard);  // the reply lands between the last request and its count
        // The count still names the old step. As the run is no longer there, it neither changes
        // the step nor records a failure.
        wizard.CountAttempt(c.From, c.Limit);
        EXPECT_EQ(wizard.GetStep(), c.To) << c.Name;
        EXPECT_FALSE(wizard.Failure()) << c.Name;
    }
}

// The parser looks at the step before it hands a reply on; the worker may fail the
// identification in between. The late reply must not carry a failed run (its port closed)
// on to the version question or to clearing.
TEST(StepState, AReplyAfterTheIdentificationFailedMovesNothing)
{
    const auto container = MakeContainer("105", 10);
    // While identifying, these would lead to stNewerFile, as 100 is below 105, and to
    // stLoaderFound.
    const std::function<void(TWizard&)> replies[] = {
        [](TWizard& w) { w.HandleVersionReply(StatusReply(0, 1, 0, 0)); },
        [](TWizard& w) { w.HandleLoaderReply({}); },
    };
    for (const auto& reply : replies) {
        TaskLoop loop;
        TWizard wizard(*container, loop);
        wizard.SetStep(stIdentify);
        // Eleven requests pass and the twelfth fails, so the run has already failed when the reply
        // comes.
        for (int request = 1; request <= 12; ++request)
            wizard.CountAttempt(stIdentify, 10);
        ASSERT_EQ(wizard.GetStep(), stFailed);
        reply(wizard);
        EXPECT_EQ(wizard.GetStep(), stFailed);
        ASSERT_TRUE(wizard.Failure());
        // The late reply must leave the recorded reason alone as well as the step.
        EXPECT_EQ(wizard.Failure()->Kind, FailureKind::NoDevice);
    }
}

// Choosing a port is not yet a run, so losing the device there changes nothing. During clearing it
// fails the run with a text of its own, in place of the clearing text that stErase1 would
// otherwise give.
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
