// The virtual ORN-7 inside the process (the window's --simulate where there is no
// pseudo-terminal), driven through TComm64 as the program drives it, with frames built from
// the scrambler alone.
#include "Line.h"
#include "firmware/ContainerWriter.h"
#include "firmware/Image.h"
#include "serial/Comm.h"
#include "sim/VirtualDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orn7::sim {
namespace {

using namespace line;
using namespace std::chrono_literals;

// The program's side: a port opened by name, with what it received.
class Program {
public:
    explicit Program(const std::string& port)
    {
        Comm.DeviceName = port;
        Comm.SetBaudRate(cbr9600);  // the device's line: 8N1 as the component has it
        Comm.OnRxCharSignal = [this](TComm64& sender, std::int32_t count) {
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max(count, 1)));
            const std::int32_t got = sender.Read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
            const std::lock_guard lock(Lock);
            if (got > 0)
                Held.insert(Held.end(), buffer.begin(), buffer.begin() + got);
        };
        EXPECT_TRUE(Comm.Open());
    }

    void Write(const Bytes& bytes)
    {
        EXPECT_EQ(Comm.Write(bytes.data(), static_cast<std::int32_t>(bytes.size())), static_cast<std::int32_t>(bytes.size()));
    }

    // Everything received up to and including the pattern; the guard is only against a hang.
    Bytes ReadUntil(const Bytes& pattern)
    {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(GuardMs);
        for (;;) {
            {
                const std::lock_guard lock(Lock);
                const auto at = std::search(Held.begin(), Held.end(), pattern.begin(), pattern.end());
                if (at != Held.end()) {
                    const auto end = at + static_cast<std::ptrdiff_t>(pattern.size());
                    Bytes result(Held.begin(), end);
                    Held.erase(Held.begin(), end);
                    return result;
                }
                if (std::chrono::steady_clock::now() > guard) {
                    ADD_FAILURE() << "no " << HexDump(pattern) << "in " << HexDump(Held);
                    return std::exchange(Held, {});
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    Bytes Ask(const Request& request)
    {
        Write(request.Frame);
        return ReadUntil(request.Answer);
    }

    TComm64 Comm;

private:
    std::mutex Lock;
    Bytes Held;  // guarded by Lock
};

// What a container of a few records at 2000h, version "107 T1", leaves in memory.
struct Firmware {
    std::vector<std::uint8_t> Memory;
    KnownFirmware Known;
};

Firmware OfContainer(bool builtIn)
{
    TFirmWare container;
    if (builtIn) {
        EXPECT_TRUE(container.LoadFirmware({})) << container.FailureReason();
    } else {
        FirmwareImage image;
        Bytes bytes(600);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 5 + 1);
        EXPECT_EQ(image.Add(0x2000, bytes), std::nullopt);
        std::vector<std::uint8_t> data;
        EXPECT_FALSE(WriteContainer(image, {"107 T1", "1700000000", 9}, data));
        EXPECT_TRUE(container.LoadFromBytes(data, false, "own.orn")) << container.FailureReason();
    }
    return {RecordsToMemory(container.RecordList()), FirmwareOf(container)};
}

// As the pseudo-terminal's device does: once programmed, the version of the firmware its
// memory holds, the built-in container's or one it was told of, over a fast line and a paced
// one (a program's write there returns once the device has the bytes, as with a real port's
// drain, so a record is never sent twice).
TEST(VirtualDevice, OnceProgrammedItReportsTheFirmwareItsMemoryHolds)
{
    const struct {
        const char* Name;
        bool BuiltIn;
        bool Paced;
        bool Told;
        int Reports;
    } cases[] = {
        {"the built-in container", true, false, false, 105},
        {"a container it was told of, on a paced line", false, true, true, 107},
        {"firmware it does not know", false, false, false, 104},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Firmware firmware = OfContainer(c.BuiltIn);
        SimOptions options;
        options.Version = 104;
        options.Paced = c.Paced;
        if (c.Told)
            options.Firmware = {firmware.Known};
        VirtualDevice device("SYM:known", options);
        Program program(device.PortName());
        program.Write(EnterLoaderFrame);
        program.Ask(Command(0x1357, Handshake, HandshakeReply));
        program.Ask(Erase(0x2468, 1));
        program.Ask(Erase(0x0246, 2));
        program.Ask(Command(0x1111, {0x12}, {0x12}));
        std::uint16_t key = 0x3001;
        for (std::size_t at = 0; at < firmware.Memory.size(); at += 256) {
            const Bytes block(firmware.Memory.begin() + static_cast<std::ptrdiff_t>(at),
                              firmware.Memory.begin() + static_cast<std::ptrdiff_t>(at + 256));
            if (std::none_of(block.begin(), block.end(), [](std::uint8_t b) { return b != 0xFF; }))
                continue;
            const Request record = Record(key++, static_cast<std::uint16_t>(at), block);
            ASSERT_EQ(program.Ask(record), record.Answer);
        }
        program.Ask(Command(0x0A0A, EndOfData, EndOfData));
        program.Ask(Command(FinishKeyValue, {0x10}, {0x10}));
        program.Write(StatusQueryFrame);
        EXPECT_EQ(program.ReadUntil(StatusReply(c.Reports)), StatusReply(c.Reports));
        EXPECT_EQ(device.ReportedVersion(), c.Reports);
        const Memory memory = device.MemorySnapshot();
        EXPECT_TRUE(std::equal(memory.begin(), memory.end(), firmware.Memory.begin(), firmware.Memory.end()));
    }
}

// On a paced line the device's answer takes its time to arrive: what is still on its way
// when the program closes its port is lost with it, never read by the next open.
TEST(VirtualDevice, WhatWasOnItsWayToAProgramThatClosedItsPortIsLost)
{
    SimOptions options;
    options.Paced = true;
    VirtualDevice device("SYM:closing", options);
    {
        Program first(device.PortName());
        first.Write(StatusQueryFrame);  // returns once the device has the query: its answer is under way
    }
    Program next(device.PortName());
    next.Write(EnterLoaderFrame);
    const Request handshake = Command(0x1357, Handshake, HandshakeReply);
    EXPECT_EQ(next.Ask(handshake), handshake.Answer) << "the answer to the program before came first";
}

}  // namespace
}  // namespace orn7::sim
