// Drives the link's receive side with fuzzer-chosen steps, requests (and so expected
// replies), and received bytes cut into arbitrary events: nothing may crash or read past
// a buffer, a reaction must come from a frame that is really there, and a reply must
// move the run on at most once.
#include "FuzzInput.h"

#include "firmware/Bytes.h"
#include "link/DataMod.h"
#include "link/Steps.h"

#include <cstdlib>

namespace {

using namespace orn7;

void Require(bool holds)
{
    if (!holds)
        std::abort();
}

struct Host final : StepHost {
    std::uint8_t Step = stIdentify;
    int CommandReactions = 0;  // MoveStep and HandleLoaderReply come from a command reply only
    std::uint8_t GetStep() const override { return Step; }
    bool MoveStep(std::uint8_t from, std::uint8_t to) override
    {
        Require(Step == from);
        Step = to;
        ++CommandReactions;
        return true;
    }
    void HandleVersionReply(std::span<const std::uint8_t> frame) override
    {
        Require(frame.size() >= 9 && frame[0] == StatusMark && frame[1] == StatusMark);
        Require(frame.size() == static_cast<std::size_t>(frame[3]) + 4 && frame[4] == StatusReplyCode);
        Require(ByteSum(frame, static_cast<std::int32_t>(frame.size())) == frame.back());
    }
    void HandleLoaderReply(std::span<const std::uint8_t> frame) override
    {
        Require(frame.size() >= 5 && frame[0] == CommandMark && frame[1] == CommandMark);
        ++CommandReactions;
    }
    void HandleDeviceLost() override {}
};

// One request of the run, chosen by selector.
void Send(TDataMod& link, std::uint8_t selector, std::int32_t records)
{
    switch (selector % 8) {
    case 0: link.SendIdentify(); break;
    case 1: link.SendEnterLoader(); break;
    case 2: link.SendErase(1); break;
    case 3: link.SendErase(2); break;
    case 4: link.SendStartProgramming(); break;
    case 5: link.SendRecord(records > 0 ? selector / 8 % records : 0); break;
    case 6: link.SendEndOfData(); break;
    default: link.SendFinish(); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    std::vector<TLDane> records(in.Byte() % 4);
    for (auto& record : records) {
        record.Key = in.Word();
        record.Data = std::string(6, '\x01');
        record.Length = 6;
    }
    Host host;
    TDataMod link(host, records, [](std::function<void()> event) { event(); });
    link.SetKeySource([&in] { return in.Word(); });

    while (!in.Empty()) {
        switch (in.Byte() % 5) {
        case 0:
            host.Step = static_cast<std::uint8_t>(in.Byte() % (stHalted + 1));
            break;
        case 1:
            Send(link, in.Byte(), static_cast<std::int32_t>(records.size()));
            break;
        case 2: {
            // One receive event, up to somewhat more than the buffer holds.
            const auto bytes = in.Bytes(in.Word() % 1100);
            const bool armed = !link.ExpectedReply().empty();
            const int before = host.CommandReactions;
            link.Receive(bytes);
            const int reactions = host.CommandReactions - before;
            Require(reactions <= 1);
            // A command reply reacts only to a standing expectation, and uses it up.
            if (reactions == 1)
                Require(armed && link.ExpectedReply().empty());
            Require(link.RxFill() >= 0 && link.RxFill() <= static_cast<std::int32_t>(RxBufferSize));
            break;
        }
        case 3: {
            // The parser on a buffer of exactly its size, told any fill.
            const auto fill = static_cast<std::int32_t>(static_cast<std::int16_t>(in.Word()));
            const auto bytes = in.Bytes(in.Byte());
            link.ParseRx(bytes, fill);
            break;
        }
        default:
            link.ResetRxBuffer();
            break;
        }
    }
    return 0;
}
