// The virtual ORN-7's behaviour without the line: it frames the bytes that arrive, answers
// as the application firmware or as the loader, and keeps the programmed memory. The
// pseudo-terminal, timing and the faults that belong to the line live in Simulator_linux.cpp.
#pragma once

#include "sim/Simulator.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orn7::sim {

// One answer, as the device puts it on the line.
struct Reply {
    std::vector<std::uint8_t> Bytes;
    std::chrono::milliseconds Delay{0};  // the work before it takes this long (an erase)
    bool RecordAck = false;
    bool HangUpAfter = false;  // the cable goes once this answer is out
};

class Device {
public:
    explicit Device(const SimOptions& options);

    // Takes the bytes that arrived and appends the answers they call for. Bytes that do not
    // complete a frame yet are kept for the next call. True when the loader was told to
    // finish.
    bool Feed(std::span<const std::uint8_t> bytes, std::vector<Reply>& replies);

    const Memory& Mem() const { return memory_; }
    int ReportedVersion() const { return version_; }
    int Frames() const { return frames_; }
    int Records() const { return records_; }
    bool Finished() const { return finishes_ > 0; }
    int Finishes() const { return finishes_; }
    // Whether more than the identification (a status query, a handshake) reached the device:
    // a program that goes on from there is programming it.
    bool RunBegan() const { return runBegan_; }
    // Whether the application answered a status query after the last finish: the program
    // checked what it had just written.
    bool CheckedAfterFinish() const { return checkedAfterFinish_; }

private:
    enum class Kind { StatusQuery, EnterLoader, Handshake, Erase, Start, End, Finish, Record };
    enum class Scan { Incomplete, Invalid, Complete };
    struct Frame {
        Scan Result = Scan::Invalid;
        Kind What = Kind::StatusQuery;
        std::size_t Length = 0;
        std::uint16_t Key = 0;       // the frame's key
        std::uint16_t KeyAfter = 0;  // the key reached after its payload
        std::vector<std::uint8_t> Plain;  // the unscrambled payload
    };

    bool IsMarkAt(std::size_t pos) const;
    std::size_t NextMark(std::size_t from) const;
    std::optional<std::size_t> CompleteFrameAfter(std::size_t pos) const;
    Frame ScanAt(std::size_t pos) const;
    Frame ScanStatus(std::size_t pos) const;
    Frame ScanCommand(std::size_t pos) const;
    Frame ScanRecord(std::size_t pos, std::uint16_t key) const;
    bool Handle(const Frame& frame, std::vector<Reply>& replies);
    void HandleRecord(const Frame& frame, std::vector<Reply>& replies);
    void ResetLoader();
    // The version of the firmware the memory holds, where the device knows it.
    std::optional<int> KnownVersion() const;
    Reply StatusReply() const;
    static Reply LoaderReply(std::span<const std::uint8_t> answer, std::uint16_t key);

    SimOptions options_;
    std::vector<std::uint8_t> pending_;
    Memory memory_;
    bool inLoader_ = false;
    int version_ = 0;
    // Loader state since its last handshake.
    bool erased1_ = false;
    bool erased2_ = false;
    bool started_ = false;
    int nextRecord_ = 0;                      // index of the next new record since the start request
    // The last record written (key and unscrambled run), so that its resend is known.
    std::uint16_t lastAcceptedKey_ = 0;
    std::vector<std::uint8_t> lastAccepted_;
    bool ackDropped_ = false;
    // Counters for the statistics.
    int frames_ = 0;
    int records_ = 0;
    int finishes_ = 0;
    bool runBegan_ = false;
    bool checkedAfterFinish_ = false;
};

}  // namespace orn7::sim
