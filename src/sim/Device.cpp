#include "sim/Device.h"

#include "firmware/Bytes.h"
#include "firmware/Image.h"
#include "link/LoaderConstants.h"

#include <algorithm>
#include <array>

namespace orn7::sim {
namespace {

constexpr std::array<std::uint8_t, 2> StatusStart{StatusMark, StatusMark};
constexpr std::array<std::uint8_t, 3> CommandStart{CommandMark, CommandMark, 0x00};
constexpr std::size_t StatusFrameSize = StatusQuery.size();
constexpr std::size_t RecordHeadSize = 4;
// The program takes no status frame longer than the status reply for one.
constexpr auto StatusReplyLength = static_cast<std::uint8_t>(MaxStatusLength);

// Frame starts may be cut off at the end of what has arrived so far: a prefix counts.
bool MatchesFrom(std::span<const std::uint8_t> bytes, std::size_t pos, std::span<const std::uint8_t> mark)
{
    if (pos >= bytes.size())
        return false;
    const std::size_t n = std::min(mark.size(), bytes.size() - pos);
    return std::equal(mark.begin(), mark.begin() + static_cast<std::ptrdiff_t>(n),
                      bytes.begin() + static_cast<std::ptrdiff_t>(pos));
}

// The built-in container, which every virtual device knows; none if it cannot be read.
const std::optional<KnownFirmware>& BuiltInFirmware()
{
    static const std::optional<KnownFirmware> builtIn = []() -> std::optional<KnownFirmware> {
        TFirmWare container;
        if (!container.LoadFromBytes(BuiltInContainer(), true, {}))
            return std::nullopt;
        try {
            return FirmwareOf(container);
        } catch (const Sha256Error&) {
            return std::nullopt;
        }
    }();
    return builtIn;
}

}  // namespace

KnownFirmware FirmwareOf(const TFirmWare& container)
{
    return {Sha256(RecordsToMemory(container.RecordList())), VersionNumber(container.Header().Version)};
}

Device::Device(const SimOptions& options)
    : options_(options), inLoader_(options.StartInLoader), version_(options.Version)
{
    memory_.fill(0xFF);
}

bool Device::Feed(std::span<const std::uint8_t> bytes, std::vector<Reply>& replies)
{
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    bool finished = false;
    std::size_t pos = 0;
    while ((pos = NextMark(pos)) < pending_.size()) {
        const Frame frame = ScanAt(pos);
        if (frame.Result == Scan::Complete) {
            finished = Handle(frame, replies) || finished;
            pos += frame.Length;
        } else if (frame.Result == Scan::Invalid) {
            ++pos;  // a false start: look for the next one inside it
        } else if (const auto later = CompleteFrameAfter(pos)) {
            // The program gave up on a frame half-way (or a piece of it was lost) and began
            // a new one: without this a short request would wait inside a record's length.
            pos = *later;
        } else {
            break;
        }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    return finished;
}

bool Device::IsMarkAt(std::size_t pos) const
{
    return MatchesFrom(pending_, pos, StatusStart) || (inLoader_ && MatchesFrom(pending_, pos, CommandStart));
}

std::size_t Device::NextMark(std::size_t from) const
{
    while (from < pending_.size() && !IsMarkAt(from))
        ++from;
    return from;
}

std::optional<std::size_t> Device::CompleteFrameAfter(std::size_t pos) const
{
    for (std::size_t i = pos + 1; i < pending_.size(); ++i) {
        if (IsMarkAt(i) && ScanAt(i).Result == Scan::Complete)
            return i;
    }
    return std::nullopt;
}

Device::Frame Device::ScanAt(std::size_t pos) const
{
    return pending_[pos] == StatusMark ? ScanStatus(pos) : ScanCommand(pos);
}

Device::Frame Device::ScanStatus(std::size_t pos) const
{
    Frame frame;
    if (pending_.size() - pos < StatusFrameSize) {
        frame.Result = Scan::Incomplete;
        return frame;
    }
    const auto bytes = std::span(pending_).subspan(pos, StatusFrameSize);
    if (std::ranges::equal(bytes, StatusQuery))
        frame.What = Kind::StatusQuery;
    else if (std::ranges::equal(bytes, EnterLoaderCommand))
        frame.What = Kind::EnterLoader;
    else
        return frame;
    frame.Result = Scan::Complete;
    frame.Length = StatusFrameSize;
    return frame;
}

Device::Frame Device::ScanCommand(std::size_t pos) const
{
    Frame frame;
    const std::size_t available = pending_.size() - pos;
    if (available <= CommandHeaderSize) {
        frame.Result = Scan::Incomplete;
        return frame;
    }
    const auto key = static_cast<std::uint16_t>(pending_[pos + 3] << 8 | pending_[pos + 4]);
    std::uint16_t probe = key;
    // A command frame carries no length: its first plain byte names the command, and the
    // command its length. Anything else after a start request is a record.
    std::size_t payload = 1;
    switch (UnscrambleByte(pending_[pos + CommandHeaderSize], probe)) {
    case HandshakeQuery[0]:
        frame.What = Kind::Handshake;
        payload = HandshakeQuery.size();
        break;
    case 1:
    case 2:
        frame.What = Kind::Erase;
        break;
    case StartProgrammingCommand:
        frame.What = Kind::Start;
        break;
    case EndOfDataCommand[0]:
        frame.What = Kind::End;
        payload = EndOfDataCommand.size();
        break;
    case FinishCommand:
        frame.What = Kind::Finish;
        break;
    default:
        return started_ ? ScanRecord(pos, key) : frame;
    }
    if (available < CommandHeaderSize + payload) {
        frame.Result = Scan::Incomplete;
        return frame;
    }
    frame.Key = key;
    frame.KeyAfter = key;
    for (std::size_t i = 0; i < payload; ++i)
        frame.Plain.push_back(UnscrambleByte(pending_[pos + CommandHeaderSize + i], frame.KeyAfter));
    if ((frame.What == Kind::Handshake && !std::ranges::equal(frame.Plain, HandshakeQuery)) ||
        (frame.What == Kind::End && !std::ranges::equal(frame.Plain, EndOfDataCommand)))
        return frame;
    frame.Result = Scan::Complete;
    frame.Length = CommandHeaderSize + payload;
    return frame;
}

Device::Frame Device::ScanRecord(std::size_t pos, std::uint16_t key) const
{
    Frame frame;
    frame.What = Kind::Record;
    frame.Key = key;
    const std::size_t available = pending_.size() - pos - CommandHeaderSize;
    if (available < RecordHeadSize) {
        frame.Result = Scan::Incomplete;
        return frame;
    }
    std::uint16_t headKey = key;
    std::uint8_t countByte = 0;
    for (std::size_t i = 0; i < RecordHeadSize; ++i)
        countByte = UnscrambleByte(pending_[pos + CommandHeaderSize + i], headKey);
    const std::size_t run = RecordHeadSize + (countByte == 0 ? 256 : countByte) + 1;
    if (available < run) {
        frame.Result = Scan::Incomplete;
        return frame;
    }
    frame.KeyAfter = key;
    for (std::size_t i = 0; i < run; ++i)
        frame.Plain.push_back(UnscrambleByte(pending_[pos + CommandHeaderSize + i], frame.KeyAfter));
    if (ByteSum(frame.Plain, static_cast<std::int32_t>(run)) != frame.Plain.back())
        return frame;  // damaged on the way: the program sends it again
    frame.Result = Scan::Complete;
    frame.Length = CommandHeaderSize + run;
    return frame;
}

bool Device::Handle(const Frame& frame, std::vector<Reply>& replies)
{
    ++frames_;
    if (frame.What != Kind::StatusQuery && frame.What != Kind::Handshake)
        runBegan_ = true;
    switch (frame.What) {
    case Kind::StatusQuery:
        if (!inLoader_) {
            replies.push_back(StatusReply());
            checkedAfterFinish_ = finishes_ > 0;
        }
        break;
    case Kind::EnterLoader:
        if (!inLoader_) {
            inLoader_ = true;
            ResetLoader();
        }
        break;
    case Kind::Handshake:
        ResetLoader();  // also how a new run finds a loader left behind by an aborted one
        if (!options_.SilentLoader)
            replies.push_back(LoaderReply(HandshakeAnswer, frame.KeyAfter));
        break;
    case Kind::Erase: {
        const std::uint8_t part = frame.Plain[0];
        const auto half = memory_.begin() + (part == 1 ? 0 : 0x8000);
        std::fill(half, half + 0x8000, 0xFF);
        (part == 1 ? erased1_ : erased2_) = true;
        const std::array<std::uint8_t, 2> answer{part, EraseDoneAnswer};
        replies.push_back(LoaderReply(answer, frame.KeyAfter));
        replies.back().Delay = options_.EraseTime;
        break;
    }
    case Kind::Start:
        started_ = true;
        nextRecord_ = 0;
        lastAccepted_.clear();
        replies.push_back(LoaderReply(std::array{StartProgrammingCommand}, frame.KeyAfter));
        break;
    case Kind::End:
        if (!options_.NeverAckEnd)
            replies.push_back(LoaderReply(EndOfDataCommand, frame.KeyAfter));
        break;
    case Kind::Finish:
        replies.push_back(LoaderReply(std::array{FinishCommand}, frame.KeyAfter));
        // The loader restarts into the application, which is now the firmware just written:
        // its version is built into it, and no version crosses the line.
        inLoader_ = false;
        ResetLoader();
        version_ = KnownVersion().value_or(options_.VersionAfter >= 0 ? options_.VersionAfter : version_);
        ++finishes_;
        checkedAfterFinish_ = false;
        return true;
    case Kind::Record:
        HandleRecord(frame, replies);
        break;
    }
    return false;
}

void Device::HandleRecord(const Frame& frame, std::vector<Reply>& replies)
{
    if (!(erased1_ && erased2_ && started_))
        return;  // the loader takes no data into memory it has not cleared
    // The program sends a record again when its acknowledgement did not arrive; that copy
    // is the same record, not the next one.
    const bool resend = !lastAccepted_.empty() && frame.Key == lastAcceptedKey_ && frame.Plain == lastAccepted_;
    int index = nextRecord_ - 1;
    if (!resend) {
        if (nextRecord_ == options_.NeverAckRecord)
            return;
        index = nextRecord_++;
        ++records_;
    }
    const auto address = static_cast<std::uint16_t>(frame.Plain[1] << 8 | frame.Plain[2]);
    const std::size_t count = frame.Plain.size() - RecordHeadSize - 1;
    // A record that runs past FFFF wraps round, as a 16-bit address counter does.
    for (std::size_t i = 0; i < count; ++i)
        memory_[static_cast<std::uint16_t>(address + i)] = frame.Plain[RecordHeadSize + i];
    lastAcceptedKey_ = frame.Key;
    lastAccepted_ = frame.Plain;
    if (!resend && index == options_.DropRecordReply && !ackDropped_) {
        ackDropped_ = true;
        return;
    }
    // The acknowledgement is scrambled from the record's own key, not run on after it.
    Reply reply = LoaderReply(RecordAck, frame.Key);
    reply.RecordAck = true;
    reply.HangUpAfter = !resend && nextRecord_ == options_.HangUpAfterRecords;
    replies.push_back(std::move(reply));
}

void Device::ResetLoader()
{
    erased1_ = false;
    erased2_ = false;
    started_ = false;
    nextRecord_ = 0;
    lastAccepted_.clear();
}

std::optional<int> Device::KnownVersion() const
{
    Sha256Digest image{};
    try {
        image = Sha256(memory_);
    } catch (const Sha256Error&) {
        return std::nullopt;  // firmware the device cannot tell is firmware it does not know
    }
    // The firmware it was told of first: one of them may share its image with the built-in
    // container under another version.
    for (const KnownFirmware& known : options_.Firmware)
        if (known.Image == image)
            return known.Version;
    if (const auto& builtIn = BuiltInFirmware(); builtIn && builtIn->Image == image)
        return builtIn->Version;
    return std::nullopt;
}

Reply Device::StatusReply() const
{
    Reply reply;
    reply.Bytes = {StatusMark,
                   StatusMark,
                   0x00,
                   StatusReplyLength,
                   StatusReplyCode,
                   0x00,
                   static_cast<std::uint8_t>(version_ / 100 % 10),
                   static_cast<std::uint8_t>(version_ / 10 % 10),
                   static_cast<std::uint8_t>(version_ % 10),
                   0x00};
    reply.Bytes.back() = ByteSum(reply.Bytes, static_cast<std::int32_t>(reply.Bytes.size()));
    return reply;
}

Reply Device::LoaderReply(std::span<const std::uint8_t> answer, std::uint16_t key)
{
    // No key in the answer: the program finds FF FF before EE EE, so every FF FF a reply
    // can avoid is avoided.
    Reply reply;
    reply.Bytes.assign(CommandStart.begin(), CommandStart.end());
    for (const std::uint8_t plain : answer)
        reply.Bytes.push_back(ScrambleByte(plain, key));
    return reply;
}

}  // namespace orn7::sim
