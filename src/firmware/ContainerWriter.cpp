/*
 * Turns a firmware image into the byte stream that TFirmWare::LoadFromBytes reads: a key and
 * scrambled header, then one key and one scrambled record for each piece of the image.
 * WriteContainer checks the settings first, since HeaderText relies on them fitting, and then
 * draws all keys from one seeded stream, so equal input gives equal bytes. RecordKeyPicker filters
 * the record keys by the acknowledgement they would produce.
 */
#include "firmware/ContainerWriter.h"

#include "firmware/Bytes.h"
#include "i18n/Messages.h"

#include <algorithm>

namespace orn7 {

using i18n::Format;
using i18n::Tr;
namespace {

void PutKey(std::vector<std::uint8_t>& out, std::uint16_t key)
{
    // Low byte first, the order KeyAt reads: 1234h is stored as 34 12.
    out.push_back(static_cast<std::uint8_t>(key & 0xFF));
    out.push_back(static_cast<std::uint8_t>(key >> 8));
}

// Appends plain with a checksum byte (the sum of plain, modulo 256), scrambled from key.
void PutScrambled(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& plain, std::uint16_t key)
{
    std::uint8_t sum = 0;
    for (const auto byte : plain) {
        sum = static_cast<std::uint8_t>(sum + byte);
        out.push_back(ScrambleByte(byte, key));
    }
    // The checksum is scrambled with the key as the last plain byte left it, so it must follow
    // directly.
    out.push_back(ScrambleByte(sum, key));
}

std::vector<std::uint8_t> HeaderText(const ContainerSettings& settings)
{
    std::string text = settings.Version;
    // Pads to the fixed field width; a longer text would be cut here, which CheckSettings rules
    // out beforehand.
    text.resize(VersionFieldSize, ' ');
    text += settings.BuildTime;
    text.resize(VersionFieldSize + BuildTimeFieldSize, ' ');
    text += "00";
    // Characters 28-57 are read by nobody.
    text.append(30, ' ');
    // 10 + 15 + 2 + 30 characters make 57; PutScrambled's checksum is the 58th, and the key in
    // front brings the header to 60 bytes.
    return {text.begin(), text.end()};
}

}  // namespace

std::function<std::uint16_t()> SeededKeys(std::uint64_t seed)
{
    // SplitMix64: tiny, well mixed, and the same on every platform.
    return [state = seed]() mutable {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<std::uint16_t>(z >> 48);
    };
}

std::array<std::uint8_t, 2> RecordAckFor(std::uint16_t key)
{
    // This call advances key, and the second byte needs the advanced one. Key 1234h gives 78h,
    // then key A7DAh and 95h.
    const std::uint8_t o = ScrambleByte('O', key);
    return {o, ScrambleByte(0x01, key)};
}

bool AckLooksLikeStatus(std::uint16_t key)
{
    return RecordAckFor(key) == std::array<std::uint8_t, 2>{0xFF, 0xFF};
}

std::uint16_t RecordKeyPicker::Next()
{
    std::uint16_t key = 0;
    // Before the first record PreviousAck is empty and equals no acknowledgement, so only the
    // status test applies then.
    do
        key = Draw();
    while (AckLooksLikeStatus(key) || RecordAckFor(key) == PreviousAck);
    PreviousAck = RecordAckFor(key);
    return key;
}

std::vector<std::size_t> SameAckNeighbours(const std::vector<TLDane>& records)
{
    std::vector<std::size_t> found;
    // Written as i + 1 < size because size - 1 would wrap on an empty list. If records 4, 5 and 6
    // share an acknowledgement, 4 and 5 are listed.
    for (std::size_t i = 0; i + 1 < records.size(); ++i)
        if (RecordAckFor(records[i].Key) == RecordAckFor(records[i + 1].Key))
            found.push_back(i);
    return found;
}

Failure<> CheckSettings(const ContainerSettings& settings)
{
    const auto& version = settings.Version;
    if (version.size() > VersionFieldSize)
        return Format(Tr("the version text \"%s\" is %zu bytes long; the header holds 10"), version.c_str(),
                      version.size());
    // The length is tested first, so begin() + 3 stays inside the text, and back() below has a
    // character to read.
    if (version.size() < 3 || !std::all_of(version.begin(), version.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return Format(Tr("the version text \"%s\" must begin with the three version digits (e.g. \"105 A2\")"),
                      version.c_str());
    // The cast keeps bytes of 128 and above, such as UTF-8 letters, from counting as negative and
    // so as control characters.
    if (std::any_of(version.begin(), version.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }))
        return std::string(Tr("the version text must not hold control characters"));
    if (static_cast<unsigned char>(version.back()) <= 32)
        return std::string(Tr("the version text must not end with a blank: the loader would cut it off"));
    const auto& time = settings.BuildTime;
    if (time.empty() || time.size() > BuildTimeFieldSize
        || !std::all_of(time.begin(), time.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Format(Tr("the build time \"%s\" must be 1 to 15 decimal digits (seconds since 1970)"), time.c_str());
    return std::nullopt;
}

Failure<> WriteContainer(const FirmwareImage& image, const ContainerSettings& settings,
                                          std::vector<std::uint8_t>& container)
{
    // Cleared before the check, so a refusal does not leave old content behind.
    container.clear();
    if (auto error = CheckSettings(settings))
        return error;

    auto draw = SeededKeys(settings.Seed);
    const std::uint16_t headerKey = draw();
    PutKey(container, headerKey);
    const auto header = HeaderText(settings);
    PutScrambled(container, header, headerKey);

    // The picker takes a copy of draw together with its state. Copied after the header key was
    // drawn, it goes on with the second value of the stream; copied earlier, it would start with
    // the header's key again.
    RecordKeyPicker keys(draw);
    std::vector<std::uint8_t> plain;
    for (const auto& range : image.Ranges()) {
        // A range of 600 bytes becomes records of 256, 256 and 88 bytes; a new range starts a new
        // record even when the last one was short.
        for (std::size_t at = 0; at < range.Bytes.size(); at += MaxRecordPayload) {
            const auto count = std::min(MaxRecordPayload, range.Bytes.size() - at);
            const auto address = range.Address + static_cast<std::uint32_t>(at);
            // Four head bytes: 0, the address high byte first, and the count. A full 256 is
            // written as 0, which is unambiguous because no record is empty.
            plain.assign({0x00, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFF),
                          static_cast<std::uint8_t>(count & 0xFF)});
            plain.insert(plain.end(), range.Bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         range.Bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
            const std::uint16_t key = keys.Next();
            PutKey(container, key);
            PutScrambled(container, plain, key);
        }
    }
    return std::nullopt;
}

}  // namespace orn7
