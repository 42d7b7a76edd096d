// TDataMod: the request/reply protocol with the device over the serial port. Requests are
// built and written on the worker thread; received bytes are collected and parsed on the
// thread the port hands its events to (the UI thread).
#pragma once

#include "firmware/Firmware.h"
#include "link/LoaderConstants.h"
#include "link/StepHost.h"
#include "serial/Comm.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

namespace orn7 {

// Takes one log line ("TX:...", "RX:...", "... --- wOczek ...") from either thread.
using LogSink = std::function<void(const std::string& line)>;
// Draws a request key, 0 to 65534.
using KeySource = std::function<std::uint16_t()>;

class TDataMod {
public:
    // host and records outlive the data module. handOver runs the port's events on the
    // owner's thread.
    TDataMod(StepHost& host, const std::vector<TLDane>& records, HandOver handOver);
    ~TDataMod();
    TDataMod(const TDataMod&) = delete;
    TDataMod& operator=(const TDataMod&) = delete;

    TComm64 Comm;

    void SetLog(LogSink log);
    void SetKeySource(KeySource keys);
    // Hands the device's replies, and the loss of the device, to host instead of the owner's
    // until it is given back (nullptr): a check after the run asks on the run's own port,
    // which stays open meanwhile. Called on the thread that runs the port's events (or while
    // none can run), so that no reaction is under way in the host being left.
    void LendReplies(StepHost* host);

    // Requests, called on the worker thread. The host's reaction to a command reply runs
    // under the lock that these requests take to arm their expected reply: it sends none.
    void SendIdentify();
    void SendEnterLoader();
    void SendErase(std::int32_t part);
    void SendStartProgramming();
    // Only in the step of the records (stSendRecord): a send decided on before the record's
    // acknowledgement moved the step on sends nothing, and arms nothing for a late copy of it.
    void SendRecord(std::int32_t index);
    void SendEndOfData();
    void SendFinish();
    void SendFrame(std::span<const std::uint8_t> bytes);

    // The receive side, on the thread that runs the port's events.
    void CommRxCharSignal(TComm64& sender, std::int32_t count);
    // Takes bytes that came from the port (at most the buffer's size at once): holds,
    // logs and parses them.
    void Receive(std::span<const std::uint8_t> bytes);
    bool ParseRx(std::span<const std::uint8_t> buffer, std::int32_t fill);
    void ResetRxBuffer();

    // The bytes the answer to the last request must contain (a copy, taken whole).
    std::vector<std::uint8_t> ExpectedReply() const;
    std::int32_t RxFill() const { return FillCount; }

    // What went to the device, for a run's report: frames written, and requests sent again
    // because the one before them got no answer.
    std::uint64_t FramesSent() const { return Frames.load(); }
    std::uint64_t Resends() const { return Resent.load(); }
    // Every byte that came from the device, whether it answered anything or not.
    std::uint64_t BytesReceived() const { return ReceivedBytes.load(); }

private:
    // The requests as Resends tells them apart: a record by its index, the others by these.
    enum Request : std::int32_t {
        IdentifyRequest = -1, EnterLoaderRequest = -2, Erase1Request = -3, Erase2Request = -4,
        StartRequest = -5, EndRequest = -6, FinishRequest = -7,
    };
    void CountRequest(std::int32_t request);
    std::uint16_t DrawKey();
    // The status frame, then the loader handshake; the expectation is logged before or
    // after the handshake frame.
    void SendHandshake(std::span<const std::uint8_t> statusFrame, const std::string& logText, bool logBeforeSend);
    void SetExpected(std::span<const std::uint8_t> reply);
    // The same, with ExpectedLock held.
    void SetExpectedLocked(std::span<const std::uint8_t> reply);
    void CountRequestLocked(std::int32_t request);
    // True, and the expectation cleared, when frame holds the expected reply. ExpectedLock held.
    bool TakeExpectedLocked(std::span<const std::uint8_t> frame);
    void AddLog(const std::string& line) const;
    StepHost& CurrentHost() const { return *Host.load(); }

    StepHost& Owner;
    std::atomic<StepHost*> Host;  // the owner's, or the one it is lent to
    const std::vector<TLDane>& Records;
    LogSink Log;
    KeySource Keys;

    // Receive side: touched only on the events' thread.
    std::array<std::uint8_t, RxBufferSize> RxBuffer{};
    std::int32_t FillCount = 0;

    // Written by the worker, read by the parser: always together, under the lock. A command
    // reply is taken and its step moved on under it too (ParseRx), so that a request is armed
    // either before its reply was taken or for a step that is still its own.
    mutable std::mutex ExpectedLock;
    std::array<std::uint8_t, 16> Expected{};
    std::int32_t ExpectedCount = 0;
    std::int32_t LastRequest = 0;
    bool LastAnswered = true;  // the last request's reply came

    std::atomic<std::uint64_t> Frames{0};
    std::atomic<std::uint64_t> Resent{0};
    std::atomic<std::uint64_t> ReceivedBytes{0};
};

}  // namespace orn7
