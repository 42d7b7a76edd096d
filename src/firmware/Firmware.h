// The firmware container: a clear 16-bit key and a scrambled 58-byte header (version, build
// time), followed by scrambled records, each with a key of its own, up to the end of the data.
#pragma once

#include "i18n/Messages.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace orn7 {

inline constexpr std::size_t ContainerHeaderSize = 60;  // key + scrambled header
inline constexpr std::size_t HeaderTextSize = 58;
inline constexpr const char* InvalidContainerMessage = i18n::TrLater("The file given is not a valid container");

// One firmware record as stored: Data is head, payload and checksum, still scrambled.
struct TLDane {
    std::uint16_t Address = 0;
    std::uint16_t Key = 0;
    std::uint16_t Length = 0;  // payload count + 5
    std::string Data;
};

// The header's fields as the windows see them.
struct THeaderInfo {
    std::string Version;    // header characters 1-10, trimmed
    std::string BuildTime;  // characters 11-25, trimmed: seconds since 1970 in decimal
    std::string ZeroField;  // characters 26-27, trimmed: "00" in a valid container
    bool FromMemory = false;
    std::string FilePath;   // at most 255 characters; empty when FromMemory
};

// Shows the loader's message to the user (a message box in the window, stderr on the
// command line).
using MessageSink = std::function<void(const std::string& message)>;

class TFirmWare {
public:
    explicit TFirmWare(MessageSink notify = {});

    // Sees a container file's bytes as read, before they are loaded: false rejects them
    // (whoever gave it says why: the loader tells the user nothing, and FailureReason() is
    // empty).
    using BytesCheck = std::function<bool(std::span<const std::uint8_t> bytes)>;

    // Loads the container from the file Path when it exists, otherwise the built-in one.
    // False when the container is rejected; the user has then been told where the loader
    // has a message of its own, and FailureReason() says why in plain words. check, when
    // given, is asked of a file's bytes (never of the built-in container's): the bytes it
    // passes are the ones loaded.
    bool LoadFirmware(const std::string& path, const BytesCheck& check = {});
    // Loads a container held in memory (the built-in one goes through here too).
    bool LoadFromBytes(std::span<const std::uint8_t> container, bool fromMemory, const std::string& filePath);

    void GetHeaderInfo(THeaderInfo& info) const { info = HeaderInfo; }
    const THeaderInfo& Header() const { return HeaderInfo; }
    const std::vector<TLDane>& RecordList() const { return Records; }
    const std::string& FailureReason() const { return Reason; }

private:
    bool ReadRecord(std::uint16_t key, std::span<const std::uint8_t>& rest);
    bool Reject(std::string reason, bool tellUser);

    MessageSink Notify;
    std::uint16_t Key = 0;
    std::string RawHeader;
    THeaderInfo HeaderInfo;
    std::vector<TLDane> Records;
    std::string Reason;
};

// Seconds since 1970-01-01 as an OLE Automation date: days since 1899-12-30, the time of
// day as the fraction. No time-zone conversion.
double UnixToDateTime(std::int64_t seconds);

// The container built into the programs (RC_DANE).
std::span<const std::uint8_t> BuiltInContainer();

// "105 A2" -> "1.05 A2": digits 1-3 and characters 5-6 of the trimmed header version.
std::string VersionText(const std::string& version);
// The container's version as one number: 100*d1 + 10*d2 + d3, a non-digit counting as 0.
std::int32_t VersionNumber(const std::string& version);

}  // namespace orn7
