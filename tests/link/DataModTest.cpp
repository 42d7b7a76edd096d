// The link's requests and its receive parser, without a port: frames are read back from the
// log, replies are fed to the receive side directly.
#include "firmware/Bytes.h"
#include "link/DataMod.h"
#include "link/Steps.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <utility>

namespace orn7 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the link against a recording host, so its requests and its receive parser work with no
// port. Requests leave through the log callback, and the fixture turns the "TX:" lines back into
// frames. Replies are built from the bytes the link expects after a request and handed to Receive.
// What the parser decided shows in the host's step, in the moves the host accepted and in the
// count of bytes still held. A test of an acknowledgement therefore sets the step and sends the
// request before it feeds the reply.
struct RecordingHost final : StepHost {
    std::uint8_t Step = 0;
    std::vector<std::uint8_t> StepsSet;
    std::vector<Bytes> VersionReplies;
    int LoaderReplies = 0;
    // Runs once, right after the parser has read the step: what another actor does then.
    mutable std::function<void()> AfterRead;
    std::uint8_t GetStep() const override
    {
        // The step is copied before the hook runs, so the parser goes on with the old value while
        // Step may already hold a new one.
        const std::uint8_t step = Step;
        // std::exchange empties AfterRead before the call, so one hook serves one read; the member
        // is mutable because GetStep is const.
        if (auto meanwhile = std::exchange(AfterRead, nullptr))
            meanwhile();
        return step;
    }
    // Compare and set: the move counts only while the step is still the one the caller read. A
    // refused move changes neither Step nor StepsSet. Tests that assign Step directly bypass this,
    // so StepsSet holds the link's moves alone.
    bool MoveStep(std::uint8_t from, std::uint8_t to) override
    {
        if (Step != from)
            return false;
        Step = to;
        StepsSet.push_back(to);
        return true;
    }
    void HandleVersionReply(std::span<const std::uint8_t> frame) override { VersionReplies.emplace_back(frame.begin(), frame.end()); }
    void HandleLoaderReply(std::span<const std::uint8_t>) override { ++LoaderReplies; }
    void HandleDeviceLost() override {}
};

// Reads a dump as the log writes it, hex bytes parted by blanks; the blank after the last byte
// yields no extra element. A word that does not start as hex makes std::stoul throw, which fails
// the test.
Bytes ParseDump(const std::string& dump)
{
    Bytes bytes;
    std::istringstream in(dump);
    std::string hex;
    while (in >> hex)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
    return bytes;
}

// Builds a status frame of code 80. The length byte 06 counts what follows it: 80, byte5, d1, d2,
// d3 and the sum, so the whole frame is 4 + 6 = 10 bytes.
Bytes StatusReply(std::uint8_t d1, std::uint8_t d2, std::uint8_t d3, std::uint8_t byte5 = 0)
{
    Bytes frame{0xFF, 0xFF, 0x00, 0x06, 0x80, byte5, d1, d2, d3, 0};
    // The sum is taken over the full size while the last byte is still zero, and only then stored
    // there.
    frame.back() = ByteSum(frame, static_cast<std::int32_t>(frame.size()));
    return frame;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class LinkTest : public ::testing::Test {
protected:
    LinkTest() : Link(Host, Records, {})
    {
        // The callbacks capture this and are set in the constructor's body, when Log and NextKey,
        // declared after Link, already exist.
        Link.SetLog([this](const std::string& line) { Log.push_back(line); });
        // Every request that asks for a key gets the current NextKey, so a test can predict the
        // scrambled bytes or change the key before sending.
        Link.SetKeySource([this] { return NextKey; });
    }
    // Wraps the expected bytes in a command reply head. An erase reply's part number is left out
    // here; the parser accepts the expected bytes with or without a byte in between, as the
    // table's cases show.
    Bytes CommandReply(const Bytes& expected) const { return Concat({{0xEE, 0xEE, 0x00}, expected}); }
    std::vector<Bytes> Sent() const
    {
        std::vector<Bytes> frames;
        // rfind with position 0 tests for the prefix alone, so "RX:" lines and the lines about the
        // expected reply are passed over.
        for (const auto& line : Log)
            if (line.rfind("TX:", 0) == 0)
                frames.push_back(ParseDump(line.substr(3)));
        return frames;
    }

    // Host and Records stand before Link because Link is constructed from them and reads them
    // later: records a test adds after construction are the ones SendRecord finds.
    RecordingHost Host;
    std::vector<TLDane> Records;
    TDataMod Link;
    std::vector<std::string> Log;
    std::uint16_t NextKey = 0x1234;
};

TEST_F(LinkTest, IdentifySendsStatusQueryThenHandshakeAndLogsExpectation)
{
    Link.SendIdentify();
    const auto frames = Sent();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Bytes{0xFF, 0xFF, 0x00, 0x80, 0x7E}));
    ASSERT_EQ(frames[1].size(), 8u);
    // The key travels in clear, high byte first, in bytes 3 and 4; the three handshake bytes
    // follow scrambled in 5 to 7.
    EXPECT_EQ(Bytes(frames[1].begin(), frames[1].begin() + 5), (Bytes{0xEE, 0xEE, 0x00, 0x12, 0x34}));

    // The loader unscrambles the payload from the key in clear and answers on from there.
    std::uint16_t key = 0x1234;
    Bytes plain;
    for (std::size_t i = 5; i < 8; ++i)
        plain.push_back(UnscrambleByte(frames[1][i], key));
    EXPECT_EQ(plain, Bytes(HandshakeQuery.begin(), HandshakeQuery.end()));
    Bytes answer;
    for (const auto b : HandshakeAnswer)
        answer.push_back(ScrambleByte(b, key));
    // The same key variable runs on from the query into the answer, so the expected reply depends
    // on the query having been unscrambled first.
    EXPECT_EQ(Link.ExpectedReply(), answer);

    // Here the expectation is logged between the two frames, ahead of the handshake it belongs to.
    ASSERT_EQ(Log.size(), 3u);
    EXPECT_EQ(Log[0], "TX:FF FF 00 80 7E ");
    EXPECT_EQ(Log[1], "fndOrn --- wOczek " + HexDump(answer));
}

TEST_F(LinkTest, EnterLoaderLogsItsExpectationAfterTheFrame)
{
    Link.SendEnterLoader();
    ASSERT_EQ(Log.size(), 3u);
    // The last byte is the low byte of the sum of the others: FF + FF + 02 + 0E = 20E, hence 0E.
    EXPECT_EQ(Log[0], "TX:FF FF 02 0E 0E ");
    EXPECT_EQ(Log[1].substr(0, 3), "TX:");
    EXPECT_EQ(Log[2], " --- wOczek " + HexDump(Link.ExpectedReply()));
}

TEST_F(LinkTest, EraseExpectsTheThreeScrambledAfterThePartNumber)
{
    Link.SendErase(2);
    const auto frame = Sent().at(0);
    ASSERT_EQ(frame.size(), 6u);
    std::uint16_t key = NextKey;
    EXPECT_EQ(UnscrambleByte(frame[5], key), 2);
    // The result is dropped on purpose: the call moves the key past the part number that the reply
    // repeats, so the next byte scrambled is the 3 that the link waits for.
    ScrambleByte(2, key);
    EXPECT_EQ(Link.ExpectedReply(), (Bytes{ScrambleByte(3, key)}));
}

TEST_F(LinkTest, FinishAlwaysUsesTheFixedKey)
{
    // A frame that took its key from the key source would carry 00 01 in bytes 3 and 4.
    NextKey = 0x0001;
    Link.SendFinish();
    const auto frame = Sent().at(0);
    EXPECT_EQ(frame[3], FinishKey >> 8);
    EXPECT_EQ(frame[4], FinishKey & 0xFF);
}

TEST_F(LinkTest, RecordGoesAsStoredAndExpectsTheAckFromItsOwnKey)
{
    TLDane record;
    record.Key = 0xBEEF;
    record.Data = std::string("\x01\x02\x03\x04\x05\x06", 6);
    record.Length = 6;
    Records.push_back(record);
    Host.Step = stSendRecord;
    Link.SendRecord(0);
    EXPECT_EQ(Sent().at(0), (Bytes{0xEE, 0xEE, 0x00, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6}));
    std::uint16_t key = 0xBEEF;
    const Bytes ack{ScrambleByte(0x4F, key), ScrambleByte(0x01, key)};
    EXPECT_EQ(Link.ExpectedReply(), ack);
    EXPECT_EQ(Log.back(), "0 --- wOczek " + HexDump(ack));
}

// One receive case: the step, what the last request was, the bytes in the events.
struct RxCase {
    const char* Name;
    std::uint8_t Step;
    bool Request;  // an erase request was sent first, so a reply is expected
    // A function, because the scrambled reply is known only once the request has gone out; the
    // cases without a request ignore the argument.
    std::function<std::vector<Bytes>(const Bytes& expectedReply)> Events;
    bool VersionSeen;
    std::vector<std::uint8_t> StepsSet;
    std::int32_t FillAfter;  // bytes still held after the last event
};

// Reuses the LinkTest fixture with a parameter, so each case gets a fresh link with an empty
// receive buffer.
class ParseRxTable : public LinkTest, public ::testing::WithParamInterface<RxCase> {};

TEST_P(ParseRxTable, Reacts)
{
    const RxCase& c = GetParam();
    Host.Step = c.Step;
    // The request must go before Events is called below, as it sets the reply those events are
    // built from.
    if (c.Request)
        Link.SendErase(1);
    for (const auto& event : c.Events(Link.ExpectedReply()))
        Link.Receive(event);
    EXPECT_EQ(!Host.VersionReplies.empty(), c.VersionSeen);
    EXPECT_EQ(Host.StepsSet, c.StepsSet);
    EXPECT_EQ(Link.RxFill(), c.FillAfter);
}

const Bytes reply105 = StatusReply(1, 0, 5);
// 0x11 is neither FF nor EE, so this filler can never look like the start of a frame.
Bytes Garbage(std::size_t n)
{
    return Bytes(n, 0x11);
}
// For frames StatusReply cannot make, with another code or length. The caller leaves a zero in the
// last place, which the sum then replaces.
Bytes WithSum(Bytes frame)
{
    frame.back() = ByteSum(frame, static_cast<std::int32_t>(frame.size()));
    return frame;
}

// Eighty held bytes without a usable start are kept and the eighty-first drops them all: the noise
// case reaches it with 4 + 77 = 81 bytes, the garbage case with 80 + 1. A found frame, on the
// other hand, empties the buffer together with the noise around it, hence the zeros in the last
// column.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRxTable,
    ::testing::Values(
        RxCase{"StatusReplyWhole", stIdentify, false, [](const Bytes&) { return std::vector<Bytes>{reply105}; }, true, {}, 0},
        RxCase{"StatusReplyInTwoEvents", stIdentify, false,
               [](const Bytes&) {
                   // The cut falls right after the length byte: the first event announces six more
                   // bytes and brings none, so the parser has to hold the head.
                   return std::vector<Bytes>{Bytes(reply105.begin(), reply105.begin() + 4), Bytes(reply105.begin() + 4, reply105.end())};
               },
               true, {}, 0},
        RxCase{"StatusReplyOutsideIdentifyIsConsumed", stErase1, false, [](const Bytes&) { return std::vector<Bytes>{reply105}; },
               false, {}, 0},
        RxCase{"OtherStatusCodeIsConsumed", stIdentify, false,
               [](const Bytes&) { return std::vector<Bytes>{WithSum({0xFF, 0xFF, 0x00, 0x06, 0x81, 0, 1, 0, 5, 0})}; }, false, {}, 0},
        RxCase{"ShortStatusReplyIsIgnored", stIdentify, false,
               [](const Bytes&) { return std::vector<Bytes>{WithSum({0xFF, 0xFF, 0x00, 0x03, 0x80, 0x00, 0})}; }, false, {}, 0},
        // A status frame start that no status frame can have is passed over, not taken for
        // the head of a frame still arriving; the bytes stay held until a reply is found.
        // The erase replies below are whole: EE EE 00, the part (1) and the expected byte.
        RxCase{"LengthZeroIsPassedOver", stIdentify, false,
               [](const Bytes&) { return std::vector<Bytes>{{0x11, 0xFF, 0xFF, 0x00, 0x00, 0x22, 0x33}}; }, false, {}, 7},
        RxCase{"BadChecksumIsPassedOver", stIdentify, false,
               [](const Bytes&) {
                   Bytes bad = reply105;
                   // Flipping the lowest bit makes the sum wrong by one while length and code stay
                   // valid. All 1 + 10 + 1 = 12 bytes remain held.
                   bad.back() ^= 1;
                   return std::vector<Bytes>{Concat({{0x11}, bad, {0x22}})};
               },
               false, {}, 12},
        RxCase{"NoiseFfFfBeforeAck", stErase1, true,
               [](const Bytes& expected) { return std::vector<Bytes>{Concat({{0xFF, 0xFF, 0xEE, 0xEE, 0x00, 0x01}, expected})}; },
               false, {stErase1Done}, 0},
        RxCase{"NoiseFfFf00FfBeforeAck", stErase1, true,
               [](const Bytes& expected) {
                   // Taken as a head, the length FF would make the parser wait for 255 more bytes
                   // with the acknowledgement stuck behind it.
                   return std::vector<Bytes>{Concat({{0xFF, 0xFF, 0x00, 0xFF, 0xEE, 0xEE, 0x00, 0x01}, expected})};
               },
               false, {stErase1Done}, 0},
        RxCase{"NoiseWithStatusLengthAndGarbageBeforeAck", stErase1, true,
               [](const Bytes& expected) {
                   // Length 06 makes a ten-byte candidate that ends in the acknowledgement's 01.
                   // Its first nine bytes add up to 413, so the sum would have to be 13; the
                   // candidate fails and the acknowledgement at index 6 is found.
                   return std::vector<Bytes>{Concat({{0xFF, 0xFF, 0x00, 0x06, 0x11, 0x22, 0xEE, 0xEE, 0x00, 0x01}, expected})};
               },
               false, {stErase1Done}, 0},
        RxCase{"NoiseStatusHeadSwallowingTheAckWaitsForItsResend", stErase1, true,
               [](const Bytes& expected) {
                   const Bytes ack = Concat({{0xEE, 0xEE, 0x00, 0x01}, expected});
                   // The first event holds 4 + 5 = 9 bytes, one short of the ten the head
                   // announces, so the parser waits. The resend completes the false frame, which
                   // fails its check, and the step moves once.
                   return std::vector<Bytes>{Concat({{0xFF, 0xFF, 0x00, 0x06}, ack}), ack};
               },
               false, {stErase1Done}, 0},
        RxCase{"NoiseBeforeStatusReplyStillFindsIt", stIdentify, false,
               [](const Bytes&) { return std::vector<Bytes>{Concat({{0xFF, 0xFF}, reply105})}; }, true, {}, 0},
        RxCase{"NoiseStartsWithoutAnyFrameAreDroppedPastEighty", stIdentify, false,
               [](const Bytes&) { return std::vector<Bytes>{Concat({{0xFF, 0xFF, 0x00, 0xEE}, Garbage(77)})}; }, false, {},
               0},
        RxCase{"IncompleteStatusWaits", stIdentify, false,
               [](const Bytes&) { return std::vector<Bytes>{Bytes(reply105.begin(), reply105.begin() + 7)}; }, false, {}, 7},
        RxCase{"StrayBytesBeforeStatusFrame", stIdentify, false,
               [](const Bytes&) { return std::vector<Bytes>{Concat({{0x01, 0x02, 0x03}, reply105})}; }, true, {}, 0},
        RxCase{"StatusFrameWinsOverEarlierCommandStart", stErase1, true,
               [](const Bytes& expected) {
                   // The acknowledgement comes first and is complete, yet the valid status frame
                   // behind it is handled instead and the buffer is emptied, so the step stays.
                   return std::vector<Bytes>{Concat({{0xEE, 0xEE, 0x00}, expected, WithSum({0xFF, 0xFF, 0x00, 0x02, 0x81, 0})})};
               },
               false, {}, 0},
        RxCase{"EraseReplyMovesStepOn", stErase1, true,
               [](const Bytes& expected) { return std::vector<Bytes>{Concat({{0x05, 0xEE, 0xEE, 0x00}, expected, {0x42}})}; }, false,
               {stErase1Done}, 0},
        RxCase{"ReplyInStepWithoutReactionIsConsumed", stStartProgramming, true,
               [](const Bytes& expected) { return std::vector<Bytes>{Concat({{0xEE, 0xEE, 0x00}, expected, {0x42}})}; }, false, {},
               0},
        RxCase{"CommandReplyWithoutExpectedBytesWaits", stErase1, true,
               [](const Bytes& expected) {
                   // Inverting all bits guarantees that this byte differs from the expected one
                   // under any key.
                   return std::vector<Bytes>{{0xEE, 0xEE, 0x00, 0x11, static_cast<std::uint8_t>(expected[0] ^ 0xFF)}};
               },
               false, {}, 5},
        RxCase{"NothingExpectedBeforeTheFirstRequest", stErase1, false,
               [](const Bytes&) { return std::vector<Bytes>{{0xEE, 0xEE, 0x00, 0x11, 0x22, 0x33}}; }, false, {}, 6},
        RxCase{"EightyBytesWithoutStartAreKept", stIdentify, false, [](const Bytes&) { return std::vector<Bytes>{Garbage(80)}; },
               false, {}, 80},
        RxCase{"EightyOneBytesWithoutStartAreDropped", stIdentify, false,
               [](const Bytes&) { return std::vector<Bytes>{Garbage(80), Garbage(1)}; }, false, {}, 0},
        RxCase{"OverflowDropsWhatWasHeld", stIdentify, false,
               [](const Bytes&) {
                   Bytes held(1000, 0x11);
                   // The EE EE in front keeps these bytes from being dropped as garbage past
                   // eighty, so the buffer really holds 1000 when the next event comes.
                   held[0] = 0xEE;
                   held[1] = 0xEE;
                   // These do not fit behind the 1000, so the held bytes go and the new ones start
                   // over; being a hundred without a start, they are then dropped too.
                   return std::vector<Bytes>{held, Garbage(100)};
               },
               false, {}, 0}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(LinkTest, OverflowKeepsTheNewBytesFromIndexZero)
{
    Host.Step = stIdentify;
    Bytes held(1000, 0x11);
    held[0] = 0xEE;
    held[1] = 0xEE;
    Link.Receive(held);
    EXPECT_EQ(Link.RxFill(), 1000);
    // Again 1000 + 96 does not fit. The new bytes exceed eighty but contain a status start at
    // index 90, so they stay until the last four bytes complete the frame.
    Link.Receive(Concat({Bytes(90, 0x11), Bytes(reply105.begin(), reply105.begin() + 6)}));
    EXPECT_EQ(Link.RxFill(), 96);
    Link.Receive(Bytes(reply105.begin() + 6, reply105.end()));
    EXPECT_EQ(Host.VersionReplies.size(), 1u);
}

// A late second acknowledgement of a record, arriving after the worker has moved on to the
// next record but before that record went out, must not count for the next record.
TEST_F(LinkTest, LateDuplicateAckDoesNotAcknowledgeTheNextRecord)
{
    TLDane record;
    record.Key = 0x0102;
    record.Data = std::string(8, '\x01');
    record.Length = 8;
    // Both records are alike, key included, so their acknowledgements are the same bytes:
    // comparing bytes alone could not tell a late one from a new one.
    Records = {record, record};
    Host.Step = stSendRecord;
    Link.SendRecord(0);
    const Bytes ack = CommandReply(Link.ExpectedReply());
    Link.Receive(ack);
    EXPECT_EQ(Host.Step, stRecordAcked);
    Host.Step = stSendRecord;  // the worker's next pass: record 1 is due, not yet sent
    // The first acknowledgement used up the expectation, and only the next SendRecord sets a new
    // one, so this copy matches nothing.
    Link.Receive(ack);
    EXPECT_EQ(Host.Step, stSendRecord);
    EXPECT_EQ(Host.StepsSet, (std::vector<std::uint8_t>{stRecordAcked}));
}

// The worker read step 19 and sends record 0 again (its spacing passed) just as the first
// copy's acknowledgement is taken. Sent after that, the copy arms nothing and goes nowhere:
// otherwise its own acknowledgement, landing once the worker has moved on to record 1 and
// before record 1 is sent, would acknowledge record 1 unseen. Sent before, its expectation
// is the one the first acknowledgement takes.
TEST_F(LinkTest, ACopyOfARecordSentAsItsAckIsTakenArmsNothingForTheNextRecord)
{
    TLDane first;
    first.Key = 0x0102;
    first.Data = std::string(8, '\x01');
    first.Length = 8;
    TLDane second = first;
    second.Key = 0x0304;
    Records = {first, second};
    for (const bool copyFirst : {false, true}) {
        SCOPED_TRACE(copyFirst ? "the copy sent before the acknowledgement is taken" : "the copy sent after");
        Host.Step = stSendRecord;
        Host.StepsSet.clear();
        Link.SendRecord(0);
        const Bytes ack = CommandReply(Link.ExpectedReply());
        const std::uint64_t frames = Link.FramesSent();
        if (copyFirst)
            Link.SendRecord(0);
        Link.Receive(ack);
        ASSERT_EQ(Host.Step, stRecordAcked);
        if (!copyFirst) {
            Link.SendRecord(0);  // the pass that read step 19 before the acknowledgement came
            EXPECT_EQ(Link.FramesSent(), frames) << "nothing goes out for a record already acknowledged";
        }
        EXPECT_TRUE(Link.ExpectedReply().empty());
        Host.Step = stSendRecord;  // the worker's next pass: record 1 is due, not yet sent
        Link.Receive(ack);         // the copy's acknowledgement
        EXPECT_EQ(Host.Step, stSendRecord);
        Link.SendRecord(1);
        Link.Receive(CommandReply(Link.ExpectedReply()));
        EXPECT_EQ(Host.StepsSet, (std::vector<std::uint8_t>{stRecordAcked, stRecordAcked}));
        Link.ResetRxBuffer();
    }
}

// An acknowledgement that lands just as the worker gives the record up (its last attempt
// spent) or the user aborts: the run stays failed or stopped, not moved on to the next record.
TEST_F(LinkTest, AnAckDoesNotUndoAFailureThatCameAfterItsStepWasRead)
{
    TLDane record;
    record.Key = 0x0102;
    record.Data = std::string(8, '\x01');
    record.Length = 8;
    Records = {record};
    for (const std::uint8_t meanwhile : {stFailed, stReset}) {
        Host.Step = stSendRecord;
        Host.StepsSet.clear();
        // Sent anew in both rounds, because the link must be waiting for a reply before the hook
        // can matter.
        Link.SendRecord(0);
        Host.AfterRead = [&] { Host.Step = meanwhile; };
        Link.Receive(CommandReply(Link.ExpectedReply()));
        // The parser read stSendRecord, but by the time it asks to move from there the host stands
        // elsewhere and MoveStep refuses.
        EXPECT_EQ(Host.Step, meanwhile);
        EXPECT_TRUE(Host.StepsSet.empty());
    }
}

// What a run's report counts: every frame written, and a request as sent again only when it
// repeats the one before it and that one got no answer.
TEST_F(LinkTest, CountsFramesAndTheRequestsSentAgain)
{
    TLDane record;
    record.Key = 0x0102;
    record.Data = std::string(8, '\x01');
    record.Length = 8;
    Records = {record, record};
    Link.SendIdentify();  // two frames, one request
    Link.SendIdentify();
    EXPECT_EQ(Link.FramesSent(), 4u);
    EXPECT_EQ(Link.Resends(), 1u);

    Host.Step = stErase1;
    Link.SendErase(1);
    Link.Receive(CommandReply(Link.ExpectedReply()));
    Link.SendErase(2);  // another request, after an answer
    Host.Step = stSendRecord;
    Link.SendRecord(0);
    Link.SendRecord(0);
    Link.SendRecord(0);
    Link.Receive(CommandReply(Link.ExpectedReply()));
    Host.Step = stSendRecord;  // the worker's pass after the acknowledgement: record 1
    Link.SendRecord(1);
    EXPECT_EQ(Link.FramesSent(), 10u);
    EXPECT_EQ(Link.Resends(), 3u);
}

TEST_F(LinkTest, ReceiveLogsEveryEventAndNothingForNoBytes)
{
    Link.Receive(Bytes{});
    EXPECT_TRUE(Log.empty());
    Link.Receive(Bytes{0x00, 0xAB});
    EXPECT_EQ(Log, (std::vector<std::string>{"RX:00 AB "}));
}

}  // namespace
}  // namespace orn7
