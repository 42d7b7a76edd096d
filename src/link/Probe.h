// Asking serial ports what answers on them, to find an ORN-7 without knowing its port.
// A probe sends what a run sends first to identify the device (the status query and the
// loader handshake, at the run's line settings) once, and nothing else: a port with some
// other device behind it must not get anything that could change that device.
#pragma once

#include "link/StepHost.h"
#include "serial/Comm.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orn7 {

enum class ProbeAnswer : std::uint8_t {
    Orn7,         // the application firmware reported a version this program serves
    Loader,       // the device's loader answered the handshake
    OtherDevice,  // a status reply, but of a device of another kind
    Nothing,      // no answer within the wait
    CannotOpen,   // the port could not be opened
};

struct ProbeResult {
    std::string Port;
    ProbeAnswer Answer = ProbeAnswer::Nothing;
    // From a status reply (Orn7, OtherDevice): 100 d1 + 10 d2 + d3, and as the window shows
    // it ("1.05"); -1 and empty when the reply carried no version.
    std::int32_t Version = -1;
    std::string VersionText;
    std::vector<std::uint8_t> StatusReply;  // OtherDevice: the reply as it came
    std::size_t BytesReceived = 0;          // every byte that came in the wait
    bool DeviceLost = false;                // Nothing: the line hung up during the wait
    OpenError Open;                         // CannotOpen: why
};

// How long a probe waits for the answer after its request has left.
inline constexpr std::chrono::milliseconds ProbeWait{500};

// What a probe makes of the replies on a link. It stands in the step in which a run
// identifies the device, so that the link's own parser judges what comes, as in a run; the
// first answer is the probe's. Its reactions may come on any thread.
class ProbeListener final : public StepHost {
public:
    std::uint8_t GetStep() const override;
    bool MoveStep(std::uint8_t, std::uint8_t) override { return false; }
    void HandleVersionReply(std::span<const std::uint8_t> frame) override;
    void HandleLoaderReply(std::span<const std::uint8_t> frame) override;
    void HandleDeviceLost() override;

    // An answer came, or the line hung up.
    bool Settled() const;
    // Until an answer, a hang-up or the deadline; false at the deadline.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    // Nothing until an answer (DeviceLost when the line hung up before one).
    ProbeResult Result() const;

private:
    void Settle(ProbeResult found);

    mutable std::mutex Mutex;
    std::condition_variable Changed;
    bool Answered = false;
    bool Lost = false;
    ProbeResult Found;
};

// One port. A port that answers ends its wait at once. With several requests, each waits
// its time after it has left, the port staying open between them.
ProbeResult ProbePort(const std::string& port, std::chrono::milliseconds wait = ProbeWait, int requests = 1);

// Every port at the same time, so that the whole probe takes about one wait however many
// ports there are. The results come in the order of ports.
std::vector<ProbeResult> ProbePorts(const std::vector<std::string>& ports,
                                    std::chrono::milliseconds wait = ProbeWait);

// Whether the answer is an ORN-7 that a run can program (its application or its loader).
bool FoundOrn7(const ProbeResult& result);

}  // namespace orn7
