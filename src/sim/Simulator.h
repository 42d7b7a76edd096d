// The virtual ORN-7: the application firmware and its loader answering on a pseudo-terminal,
// with faults that can be switched on for tests and training.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orn7::sim {

using Memory = std::array<std::uint8_t, 65536>;

struct SimOptions {
    int Version = 105;          // reported by the application firmware (any value, 200+ too)
    int VersionAfter = -1;      // reported after a finished programming; -1: keep Version
    bool Silent = false;        // answer nothing at all
    bool StartInLoader = false; // the loader already runs (an earlier run was cut short)
    int DropRecordReply = -1;   // drop the acknowledgement of this record (0-based) once
    int NeverAckRecord = -1;    // never acknowledge this record (0-based)
    int CorruptReply = -1;      // corrupt the Nth reply (0-based, counting every reply) once
    bool ByteByByte = false;    // send replies one byte at a time, with a short pause between
    int NoiseBytes = 0;         // this many noise bytes (never FF or EE) before each reply
    // These bytes, just as given (FF and EE too: a frame start that begins no frame), on the
    // line before the Nth reply (0-based, counting every reply) once; -1 never.
    int InjectBefore = -1;
    std::vector<std::uint8_t> Inject;
    std::chrono::milliseconds EraseTime{0};  // how long an erase takes before its answer
    int HangUpAfterRecords = -1;             // hang up after acknowledging this many records
    bool SilentLoader = false;               // the loader never answers its handshake
    bool NeverAckEnd = false;                // the loader never answers the end of the data
};

// What the simulator saw, for tests and benchmarks.
struct SimStats {
    int Frames = 0;            // frames received
    int Records = 0;           // records written to memory
    std::uint64_t BytesIn = 0;
    std::uint64_t BytesOut = 0;
    bool Finished = false;     // the loader was told to finish
    // Bytes that came while the program's side of the line was set otherwise than the
    // device's 9600 8N1 without flow control: garbage to the device, which answers nothing.
    std::uint64_t Unheard = 0;
    // For each acknowledged record: from writing its acknowledgement to the first byte of the
    // next frame arriving.
    std::vector<std::chrono::nanoseconds> Turnarounds;
};

class Simulator {
public:
    explicit Simulator(SimOptions options = {});
    ~Simulator();  // stops
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the pseudo-terminal and starts answering. False with error set on failure.
    bool Start(std::string* error = nullptr);
    void Stop();
    // The device path the program opens (the pseudo-terminal's slave side).
    std::string PortPath() const;
    // Called on the simulator's thread when the loader is told to finish, with the memory.
    void OnFinish(std::function<void(const Memory&)> callback);
    // Called on the simulator's thread when bytes come over a line set otherwise than the
    // device's, with what is wrong in words; once for each new fault, not for every byte.
    void OnLineFault(std::function<void(const std::string&)> callback);
    // Hang up now (the cable is pulled): the program's side sees POLLHUP/EIO.
    void HangUp();

    Memory MemorySnapshot() const;
    SimStats Stats() const;
    int ReportedVersion() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orn7::sim
