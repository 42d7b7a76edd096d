#include "link/DataMod.h"

#include "firmware/Bytes.h"
#include "link/Steps.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace orn7 {
namespace {

KeySource ClockSeededKeys()
{
    auto engine = std::make_shared<std::mt19937>(
        static_cast<std::mt19937::result_type>(std::chrono::system_clock::now().time_since_epoch().count()));
    return [engine] { return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 65534)(*engine)); };
}

// The answer bytes scrambled on from key, as the loader sends them.
std::vector<std::uint8_t> ScrambleOn(std::span<const std::uint8_t> plain, std::uint16_t key)
{
    std::vector<std::uint8_t> out;
    out.reserve(plain.size());
    for (const auto p : plain)
        out.push_back(ScrambleByte(p, key));
    return out;
}

}  // namespace

TDataMod::TDataMod(StepHost& host, const std::vector<TLDane>& records, HandOver handOver)
    : Owner(host), Host(&host), Records(records), Keys(ClockSeededKeys())
{
    Comm.SetBaudRate(cbr9600);
    Comm.SetParity(paNone);
    Comm.SetStopbits(sb1_0);
    Comm.SetDatabits(da8);
    Comm.MonitorEvents = AllEvents;
    Comm.ReadBufferSize = 1024;
    Comm.WriteBufferSize = 1024;
    Comm.OnRxCharSignal = [this](TComm64& sender, std::int32_t count) { CommRxCharSignal(sender, count); };
    Comm.OnDeviceLost = [this](TComm64&) { CurrentHost().HandleDeviceLost(); };
    Comm.SetHandOver(std::move(handOver));
}

TDataMod::~TDataMod()
{
    Comm.Close();
}

void TDataMod::SetLog(LogSink log)
{
    Log = std::move(log);
}

void TDataMod::SetKeySource(KeySource keys)
{
    Keys = std::move(keys);
}

void TDataMod::LendReplies(StepHost* host)
{
    Host.store(host ? host : &Owner);
}

void TDataMod::AddLog(const std::string& line) const
{
    if (Log)
        Log(line);
}

std::uint16_t TDataMod::DrawKey()
{
    return static_cast<std::uint16_t>(std::min<std::uint16_t>(Keys(), 65534));
}

std::vector<std::uint8_t> TDataMod::ExpectedReply() const
{
    std::lock_guard lock(ExpectedLock);
    return {Expected.begin(), Expected.begin() + ExpectedCount};
}

void TDataMod::SetExpected(std::span<const std::uint8_t> reply)
{
    std::lock_guard lock(ExpectedLock);
    SetExpectedLocked(reply);
}

void TDataMod::SetExpectedLocked(std::span<const std::uint8_t> reply)
{
    Expected.fill(0);
    ExpectedCount = static_cast<std::int32_t>(std::min(reply.size(), Expected.size()));
    std::copy_n(reply.begin(), ExpectedCount, Expected.begin());
}

bool TDataMod::TakeExpectedLocked(std::span<const std::uint8_t> frame)
{
    // Found and cleared under one lock: a request that sets a new expectation meanwhile is
    // either matched here or left standing, never wiped.
    if (FindBytes(Expected, ExpectedCount, frame, static_cast<std::int32_t>(frame.size())) < 0)
        return false;
    Expected.fill(0);
    ExpectedCount = 0;
    LastAnswered = true;
    return true;
}

void TDataMod::CountRequest(std::int32_t request)
{
    std::lock_guard lock(ExpectedLock);
    CountRequestLocked(request);
}

void TDataMod::CountRequestLocked(std::int32_t request)
{
    if (request == LastRequest && !LastAnswered)
        Resent.fetch_add(1);
    LastRequest = request;
    LastAnswered = false;
}

void TDataMod::SendFrame(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    AddLog("TX:" + HexDump(bytes));
    Frames.fetch_add(1);
    Comm.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

namespace {

// EE EE 00, the key high byte first, then the payload scrambled from the key. Returns the
// frame; key becomes the key reached after the payload.
std::vector<std::uint8_t> CommandFrame(std::uint16_t& key, std::span<const std::uint8_t> payload)
{
    std::vector<std::uint8_t> frame{CommandMark, CommandMark, 0x00, static_cast<std::uint8_t>(key >> 8),
                                    static_cast<std::uint8_t>(key & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::int32_t count = 0;
    key = ScrambleBytes(frame, static_cast<std::int32_t>(CommandHeaderSize), static_cast<std::int32_t>(frame.size()) - 1,
                        frame, count, key);
    return frame;
}

}  // namespace

void TDataMod::SendIdentify()
{
    CountRequest(IdentifyRequest);
    SendHandshake(StatusQuery, "fndOrn --- wOczek ", true);
}

void TDataMod::SendEnterLoader()
{
    CountRequest(EnterLoaderRequest);
    SendHandshake(EnterLoaderCommand, " --- wOczek ", false);
}

void TDataMod::SendHandshake(std::span<const std::uint8_t> statusFrame, const std::string& logText, bool logBeforeSend)
{
    SendFrame(statusFrame);
    std::uint16_t key = DrawKey();
    const auto frame = CommandFrame(key, HandshakeQuery);
    const auto reply = ScrambleOn(HandshakeAnswer, key);
    SetExpected(reply);
    if (logBeforeSend)
        AddLog(logText + HexDump(reply));
    SendFrame(frame);
    if (!logBeforeSend)
        AddLog(logText + HexDump(reply));
}

void TDataMod::SendErase(std::int32_t part)
{
    CountRequest(part == 1 ? Erase1Request : Erase2Request);
    std::uint16_t key = DrawKey();
    const std::array<std::uint8_t, 1> payload{static_cast<std::uint8_t>(part)};
    const auto frame = CommandFrame(key, payload);
    // The loader answers with the part number and then 3, scrambled on; only the 3 is
    // looked for.
    const std::array<std::uint8_t, 2> answer{static_cast<std::uint8_t>(part), EraseDoneAnswer};
    const auto reply = ScrambleOn(answer, key);
    SetExpected(std::span(reply).last(1));
    SendFrame(frame);
}

void TDataMod::SendStartProgramming()
{
    CountRequest(StartRequest);
    std::uint16_t key = DrawKey();
    const std::array<std::uint8_t, 1> payload{StartProgrammingCommand};
    const auto frame = CommandFrame(key, payload);
    SetExpected(ScrambleOn(payload, key));
    SendFrame(frame);
}

void TDataMod::SendRecord(std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= Records.size())
        return;
    const TLDane& record = Records[static_cast<std::size_t>(index)];
    std::vector<std::uint8_t> frame{CommandMark, CommandMark, 0x00, static_cast<std::uint8_t>(record.Key >> 8),
                                    static_cast<std::uint8_t>(record.Key & 0xFF)};
    const auto data = AsBytes(record.Data);
    frame.insert(frame.end(), data.begin(), data.end());
    const auto reply = ScrambleOn(RecordAck, record.Key);
    {
        // The worker read step 19 before it sent this copy of the record; the acknowledgement
        // of an earlier copy may have been taken since. Armed again then, the record's
        // acknowledgement would let the copy's own answer, landing once the worker has moved
        // on to the next record and before that one is sent, acknowledge the next record
        // unseen. The reply is taken and the step moved under this lock (ParseRx): a step
        // still 19 here is a record not yet acknowledged.
        std::lock_guard lock(ExpectedLock);
        if (CurrentHost().GetStep() != stSendRecord)
            return;
        CountRequestLocked(index);
        SetExpectedLocked(reply);
    }
    SendFrame(frame);
    AddLog(std::to_string(index) + " --- wOczek " + HexDump(reply));
}

void TDataMod::SendEndOfData()
{
    CountRequest(EndRequest);
    std::uint16_t key = DrawKey();
    const auto frame = CommandFrame(key, EndOfDataCommand);
    SetExpected(ScrambleOn(EndOfDataCommand, key));
    SendFrame(frame);
}

void TDataMod::SendFinish()
{
    CountRequest(FinishRequest);
    std::uint16_t key = FinishKey;
    const std::array<std::uint8_t, 1> payload{FinishCommand};
    const auto frame = CommandFrame(key, payload);
    SetExpected(ScrambleOn(payload, key));
    SendFrame(frame);
}

void TDataMod::CommRxCharSignal(TComm64& sender, std::int32_t count)
{
    // The driver may hold more than the buffer: take it in passes of at most the buffer's
    // size, each parsed before the next is read.
    std::array<std::uint8_t, RxBufferSize> chunk{};
    while (count > 0) {
        const std::int32_t want = std::min<std::int32_t>(count, static_cast<std::int32_t>(chunk.size()));
        count -= want;
        const std::int32_t got = sender.Read(chunk.data(), want);
        if (got <= 0)
            return;
        Receive(std::span(chunk).first(static_cast<std::size_t>(got)));
    }
}

void TDataMod::Receive(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    ReceivedBytes.fetch_add(bytes.size());
    bytes = bytes.first(std::min(bytes.size(), RxBufferSize));
    const auto n = static_cast<std::int32_t>(bytes.size());
    // What does not fit drops what is held: the held bytes found no reply in time.
    if (FillCount + n > static_cast<std::int32_t>(RxBufferSize))
        FillCount = 0;
    std::copy(bytes.begin(), bytes.end(), RxBuffer.begin() + FillCount);
    AddLog("RX:" + HexDump(bytes));
    FillCount += n;
    if (ParseRx(RxBuffer, FillCount))
        ResetRxBuffer();
}

void TDataMod::ResetRxBuffer()
{
    FillCount = 0;
    RxBuffer.fill(0);
}

namespace {

enum class StatusStart { Incomplete, Frame, NotAFrame };

// Judges the FF FF at the front of held: the start of a whole status frame, one still
// arriving, or bytes that cannot begin any status frame the device sends (line noise).
StatusStart JudgeStatusStart(std::span<const std::uint8_t> held)
{
    if (held.size() < 4)
        return StatusStart::Incomplete;
    const std::size_t length = held[3];
    if (length == 0 || length > MaxStatusLength)
        return StatusStart::NotAFrame;
    if (held.size() < length + 4)
        return StatusStart::Incomplete;
    if (ByteSum(held, static_cast<std::int32_t>(length) + 4) != held[length + 3])
        return StatusStart::NotAFrame;
    return StatusStart::Frame;
}

}  // namespace

bool TDataMod::ParseRx(std::span<const std::uint8_t> buffer, std::int32_t fill)
{
    fill = std::clamp(fill, 0, static_cast<std::int32_t>(buffer.size()));
    const auto held = buffer.first(static_cast<std::size_t>(fill));
    StepHost& host = CurrentHost();
    static constexpr std::array<std::uint8_t, 2> statusStart{StatusMark, StatusMark};
    static constexpr std::array<std::uint8_t, 2> commandStart{CommandMark, CommandMark};

    // A status frame is looked for first, wherever a command reply lies. Two FF bytes of line
    // noise must not take an intact reply behind them for the body of a status frame: a start
    // that cannot begin one is passed over and the search goes on from the next byte.
    for (std::int32_t from = 0; from < fill;) {
        const std::int32_t found = FindBytes(statusStart, 2, held.subspan(static_cast<std::size_t>(from)), fill - from);
        if (found < 0)
            break;
        const auto frame = held.subspan(static_cast<std::size_t>(from + found));
        switch (JudgeStatusStart(frame)) {
        case StatusStart::Incomplete:
            return false;
        case StatusStart::NotAFrame:
            from += found + 1;
            continue;
        case StatusStart::Frame: {
            const std::size_t length = frame[3];
            // The version sits in bytes 5 to 8: a shorter status reply carries none.
            if (frame[4] == StatusReplyCode && host.GetStep() == stIdentify && length + 4 >= 9)
                host.HandleVersionReply(frame.first(length + 4));
            return true;
        }
        }
    }

    const std::int32_t start = FindBytes(commandStart, 2, held, fill);
    if (start < 0) {
        if (fill > 80)
            ResetRxBuffer();
        return false;
    }
    if (fill - start < 5)
        return false;
    // A reply counts once: a late copy of it must not move a later step on. It is taken and
    // its step moved on in one hold of the lock, so that no request is armed in between for
    // the step the reply has just answered (SendRecord).
    std::lock_guard lock(ExpectedLock);
    if (!TakeExpectedLocked(held.subspan(static_cast<std::size_t>(start))))
        return false;
    switch (host.GetStep()) {
    case stIdentify:
    case stEnterLoader:
        host.HandleLoaderReply(held.subspan(static_cast<std::size_t>(start)));
        break;
    case stErase1:
        host.MoveStep(stErase1, stErase1Done);
        break;
    case stErase2:
        host.MoveStep(stErase2, stEraseDone);
        break;
    case stSendRecord:
        host.MoveStep(stSendRecord, stRecordAcked);
        break;
    case stSendEnd:
        host.MoveStep(stSendEnd, stFinish);
        break;
    case stFinish:
        host.MoveStep(stFinish, stDone);
        break;
    default:
        break;
    }
    return true;
}

std::optional<ReportedVersion> VersionInStatusReply(std::span<const std::uint8_t> frame)
{
    if (frame.size() < 9 || frame[5] != 0)
        return std::nullopt;
    return ReportedVersion{100 * frame[6] + 10 * frame[7] + frame[8],
                           std::to_string(frame[6]) + "." + std::to_string(frame[7]) + std::to_string(frame[8])};
}

}  // namespace orn7
