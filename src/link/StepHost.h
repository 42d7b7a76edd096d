// What the link needs from the owner of the programming run: the step, and the reactions
// to the device's replies. The wizard implements it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orn7 {

// The version a status reply carries: bytes 6, 7 and 8 hold its digits, one value each, when
// byte 5 is 0. Number is 100, 10 and 1 times them (215 for 2.15; a value above 9 is taken as
// it comes), Text the three as "%d.%d%d". Nothing for a reply of another form.
struct ReportedVersion {
    std::int32_t Number = 0;
    std::string Text;
};
std::optional<ReportedVersion> VersionInStatusReply(std::span<const std::uint8_t> frame);

class StepHost {
public:
    virtual ~StepHost() = default;
    virtual std::uint8_t GetStep() const = 0;
    // Moves the step on from `from` only: false, and nothing changed, when the step is no
    // longer `from` (a failure or an abort came in since the reply's step was read).
    virtual bool MoveStep(std::uint8_t from, std::uint8_t to) = 0;
    // The status reply from its first FF; at least nine bytes.
    virtual void HandleVersionReply(std::span<const std::uint8_t> frame) = 0;
    virtual void HandleLoaderReply(std::span<const std::uint8_t> frame) = 0;
    // The port closed itself because the device went away.
    virtual void HandleDeviceLost() = 0;
};

}  // namespace orn7
