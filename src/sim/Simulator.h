// The virtual ORN-7: the application firmware and its loader answering on a pseudo-terminal,
// with faults that can be switched on for tests and training; or a production line's units,
// one after another on the same port.
#pragma once

#include "base/Failure.h"
#include "firmware/Firmware.h"
#include "firmware/Sha256.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orn7::sim {

using Memory = std::array<std::uint8_t, 65536>;

// How long a byte takes on the device's line: its 10 bits (start, 8 data, stop) at 9600 baud.
inline constexpr std::chrono::nanoseconds LineByteTime{1041667};

// Firmware the device can tell by what its memory holds, as a real device reports the
// version built into the firmware it runs: the SHA-256 of the 64 KiB memory a container
// leaves (RecordsToMemory) and that container's version.
struct KnownFirmware {
    Sha256Digest Image{};
    int Version = 0;
};

// What the device knows of container. Throws Sha256Error when the system's hashing fails.
KnownFirmware FirmwareOf(const TFirmWare& container);

struct SimOptions {
    int Version = 105;          // reported by the application firmware (any value, 200+ too)
    // Once programmed, the device reports the version of the firmware its memory holds, among
    // those it knows (Firmware, then the built-in container); of firmware it does not know,
    // this version, or with -1 the version it had (a device running other firmware than the
    // program sent fails the program's check, as it should).
    int VersionAfter = -1;
    std::vector<KnownFirmware> Firmware;
    // The line's pace: each byte takes LineByteTime both ways, so that a run takes as long as
    // on a real line. Otherwise the device answers at the speed of a pseudo-terminal.
    bool Paced = false;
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

    // A line of units: this many devices (0 to 1000), one after another on the port, each
    // fresh and unprogrammed. 0 is no line: one device that never leaves. A unit whose run
    // began (more than its identification reached it) is taken off when the program lets go
    // of the port, or when the cable is pulled (then with its port: the next unit comes on a
    // new one); the port is silent for Away, then the next unit is plugged in. Once the last
    // is taken off, the port stays silent.
    int Units = 0;
    std::chrono::milliseconds Away{3000};
    bool Stay = false;  // units are never taken off
    int FaultUnit = 0;  // the faults above are this unit's only (from 1); 0: every unit's
};

// The options of unit number (from 1) of a line: a unit other than the faulty one is the
// same device without the faults.
SimOptions OptionsOfUnit(const SimOptions& line, int number);

// A change on a line of units, told on the simulator's thread.
struct UnitEvent {
    enum class Change {
        PluggedIn,
        TakenOff,
        NoPort,  // the next unit found no port to be plugged into (Problem says why): the line ends
    };
    Change What = Change::PluggedIn;
    int Unit = 0;           // from 1
    bool WithPort = false;  // taken off with its port: the next unit comes on a new one
    std::string Problem;
};

// One unit of a line as it is now, or as it was when it was taken off.
struct UnitStats {
    int Frames = 0;
    int Records = 0;
    int Finishes = 0;       // how many times its loader was told to finish: more than once is programmed twice
    bool RunBegan = false;  // more than its identification reached it
    bool Present = false;   // on the port now
};

// What the simulator saw, for tests and benchmarks.
struct SimStats {
    int Frames = 0;            // frames received
    int Records = 0;           // records written to memory
    std::uint64_t BytesIn = 0;
    std::uint64_t BytesOut = 0;
    bool Finished = false;     // the loader was told to finish
    // The figures above are the present unit's (or the last one's); these every unit's plugged
    // in so far, unit 1 first. Without a line: the one device.
    std::vector<UnitStats> Units;
    int Releases = 0;          // times the program let go of the port (closed it)
    std::uint64_t Vacant = 0;  // bytes that came while no unit was on the port
    // Bytes that came while the program's side of the line was set otherwise than the
    // device's 9600 8N1 without flow control: garbage to the device, which answers nothing.
    std::uint64_t Unheard = 0;
    // On a paced line: bytes of copies that the program wrote of a frame while that frame was
    // still on its way (see Simulator_linux.cpp), dropped.
    std::uint64_t Repeats = 0;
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

    // Opens the pseudo-terminal and starts answering.
    [[nodiscard]] Failure<> Start();
    void Stop();
    // The device path the program opens (the pseudo-terminal's slave side). A new one once a
    // unit of a line was taken off with its port and the next one came.
    std::string PortPath() const;
    // Called on the simulator's thread when the loader is told to finish, with the unit (1
    // without a line) and its memory.
    void OnFinish(std::function<void(int unit, const Memory&)> callback);
    // Called on the simulator's thread at each change on a line of units, unit 1's plugging
    // in first: set it before Start.
    void OnUnit(std::function<void(const UnitEvent&)> callback);
    // Called on the simulator's thread when bytes come over a line set otherwise than the
    // device's, with what is wrong in words; once for each new fault, not for every byte.
    void OnLineFault(std::function<void(const std::string&)> callback);
    // Hang up now (the cable is pulled): the program's side sees POLLHUP/EIO.
    void HangUp();
    // The operator plugs the next unit of a line in now, without waiting out Away; nothing
    // while a unit is on the port or once the last one has been.
    void PlugIn();

    // The present unit's memory (or the last one's).
    Memory MemorySnapshot() const;
    // Unit number's (from 1); one that was never plugged in is unprogrammed.
    Memory MemorySnapshot(int unit) const;
    SimStats Stats() const;
    int ReportedVersion() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orn7::sim
