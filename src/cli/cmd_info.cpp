// orn7 info: what a firmware container holds, as a person or a script wants to read it.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "runs/Container.h"
#include "runs/Json.h"
#include "cli/Terminal.h"
#include "cli/TrustOptions.h"
#include "firmware/Bytes.h"
#include "firmware/ContainerWriter.h"
#include "firmware/Firmware.h"
#include "firmware/Image.h"
#include "i18n/IsoTime.h"
#include "i18n/Messages.h"
#include "i18n/Printable.h"
#include "runs/Outcome.h"
#include "trust/Signature.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <numeric>
#include <optional>
#include <string>

namespace orn7::cli {
namespace {

using i18n::Format;
using i18n::Tr;
using runs::ExitCode;
using runs::ContainerSums;
using i18n::IsoUtc;
using runs::JsonString;
using runs::LoadContainer;

// Loads one firmware container, the built-in one or a FILE, and prints what it holds as text or as
// one JSON object. CmdInfo checks the command line and reads the trusted keys first, then loads
// the container with its sums and raw bytes, checks the signature over those same bytes, and hands
// the results to PrintJson or PrintText. Both printers take their figures from Summarise and
// IsoDate, so the two forms agree. Warnings go to standard error and leave the exit status at 0.
constexpr const char* InfoUsage = i18n::TrLater(
    "usage: orn7 info [--json] [--trust KEY.pub...] [FILE]\n"
    "\n"
    "Shows the firmware container FILE (the built-in one without FILE): version, build date,\n"
    "origin, record count, payload bytes, the address ranges its records write, and two\n"
    "SHA-256 sums: of the container (the file's bytes; the built-in one's own bytes) and of\n"
    "the memory image the device holds once programmed with it (64 KiB, FF where no record\n"
    "writes: what orn7 simulate --out writes). orn7 flash --expect-sha256 takes either.\n"
    "Warns on standard error (the exit status stays 0) when neighbouring records have the\n"
    "same acknowledgement: the device's late answer to one could then pass for the next one's.\n"
    "For a FILE, its minisign signature FILE.minisig: good by a trusted key (with its trusted\n"
    "comment), by a key not trusted here (not checked, since only a trusted key can check it),\n"
    "bad and why, or none. The exit status does not depend on it.\n"
    "\n"
    "  --json   one JSON object instead of text; the sums are \"sha256\" and \"image_sha256\",\n"
    "           the signature \"signature\" (null for the built-in container): status (good,\n"
    "           untrusted, bad, malformed or none), key_id, trusted, trusted_comment and why\n"
    "  --trust KEY.pub\n"
    "           trust the minisign public key KEY.pub (again for more), beside the keys installed\n"
    "           in the trusted-keys folders; one that cannot be read or is no public key is a\n"
    "           usage error\n"
    "\n"
    "Exit status: 0 valid; 1 invalid or missing (the reason on standard error); 2 usage.\n");

// Seconds since 1970 as an ISO 8601 date and time in UTC, or nothing when the text is no
// such number.
std::optional<std::string> IsoDate(const std::string& seconds)
{
    std::int64_t value = 0;
    // from_chars ignores the locale and takes no leading blank or plus sign. The end pointer must
    // reach the end of the text, so "12x" is refused although 12 was read. An empty text or a
    // number beyond 64 bits sets ec, and "-5" parses but is refused as negative.
    const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
    if (ec != std::errc{} || end != seconds.data() + seconds.size() || value < 0)
        return std::nullopt;
    return IsoUtc(value);
}

// The figures that both output forms work out from the records, not from the header.
struct Summary {
    std::size_t PayloadBytes = 0;
    std::vector<AddressRange> Ranges;
};

// Decodes each record just for the size of its payload. Bytes are counted per record, so two
// records of 16 bytes at the same address add 32 here, while the ranges tell which addresses are
// written.
Summary Summarise(const std::vector<TLDane>& records)
{
    Summary summary;
    for (const auto& record : records)
        summary.PayloadBytes += DecodeRecord(record).Payload.size();
    summary.Ranges = RecordRanges(records);
    return summary;
}

// The neighbouring records with equal acknowledgements, counted from 1: each pair the
// first's number and the next's.
std::vector<std::pair<std::size_t, std::size_t>> SameAckPairs(const std::vector<TLDane>& records)
{
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    // The index counts from 0 and names the first of the two neighbours: index 0 gives the pair 1
    // and 2, index 4 the pair 5 and 6.
    for (const auto i : SameAckNeighbours(records))
        pairs.emplace_back(i + 1, i + 2);
    return pairs;
}

// Goes to standard error, so that the JSON object on standard output stays parseable; the same
// pairs are in that object as same_ack_neighbours.
void WarnSameAcks(const std::vector<TLDane>& records)
{
    const auto pairs = SameAckPairs(records);
    if (pairs.empty())
        return;
    std::string named;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        named += (i ? ", " : "") + Format(Tr("%zu and %zu"), pairs[i].first, pairs[i].second);
    std::fprintf(stderr,
                 Tr("orn7: warning: neighbouring records %s (counted from 1) have the same acknowledgement: a late "
                    "acknowledgement of the first can pass for the next one's; repack with orn7 pack\n"),
                 named.c_str());
}

// What is said of a container's signature: nothing for the built-in container.
using Signature = std::optional<trust::SignatureCheck>;

// The JSON status of a check: never translated.
const char* StatusCode(const trust::SignatureCheck& check)
{
    switch (check.Status) {
    case trust::SignatureStatus::None:
        return "none";
    case trust::SignatureStatus::Good:
        return "good";
    case trust::SignatureStatus::Bad:
        // An unknown key's signature comes as Bad with KeyTrusted false. It gets a status of its
        // own, since a script must be able to tell "could not be checked" from "checked and
        // wrong".
        return check.KeyTrusted ? "bad" : "untrusted";
    case trust::SignatureStatus::Malformed:
        break;
    }
    return "malformed";
}

// Gives the value of the "signature" field: null for the built-in container, otherwise an object
// with all five keys present, those that do not apply being null.
std::string JsonSignature(const Signature& signature)
{
    if (!signature)
        return "null";
    const trust::SignatureCheck& check = *signature;
    // Tells an absent text from an empty one: a good signature with an empty trusted comment gives
    // "", any other status gives null.
    const auto textOrNull = [](bool given, const std::string& text) { return given ? JsonString(text) : "null"; };
    const bool good = check.Status == trust::SignatureStatus::Good;
    // The status and the booleans are fixed words and go in as they are; the texts go through
    // JsonString, which quotes them. The reason is given for bad, untrusted and malformed, and is
    // null for good and none.
    return std::string("{\"status\": \"") + StatusCode(check) + "\", \"key_id\": "
           + textOrNull(!check.KeyId.empty(), check.KeyId) + ", \"trusted\": " + (check.KeyTrusted ? "true" : "false")
           + ", \"trusted_comment\": " + textOrNull(good, check.TrustedComment)
           + ", \"why\": " + textOrNull(!good && check.Status != trust::SignatureStatus::None, check.Why) + "}";
}

// The Signature field's lines, without its label: the trusted comment only once it is verified,
// and through Printable, as it is the signer's text.
std::vector<std::string> SignatureLines(const trust::SignatureCheck& check)
{
    using i18n::Printable;
    switch (check.Status) {
    case trust::SignatureStatus::None:
        return {Tr("none")};
    case trust::SignatureStatus::Good:
        return {Format(Tr("good, key %s, trusted"), check.KeyId.c_str()),
                Format(Tr("trusted comment: %s"), Printable(check.TrustedComment).c_str())};
    case trust::SignatureStatus::Bad:
        // Must come before the plain bad case: both share the status Bad, and without this test a
        // signature by an unknown key would be reported as a failed one.
        if (!check.KeyTrusted)
            return {Format(Tr("key %s, not trusted here (not checked: only a trusted key can check it)"),
                           check.KeyId.c_str())};
        return {Format(Tr("bad, key %s: %s"), check.KeyId.c_str(), Printable(check.Why).c_str())};
    case trust::SignatureStatus::Malformed:
        break;
    }
    return {Format(Tr("bad: %s"), Printable(check.Why).c_str())};
}

// Prints the object in pieces on one line: the fixed fields, then the two lists, whose brackets
// are opened and closed by the surrounding calls. The keys are what scripts read, so they are not
// translated.
void PrintJson(const THeaderInfo& header, const std::vector<TLDane>& records, const ContainerSums& sums,
               const Signature& signature)
{
    const auto summary = Summarise(records);
    const auto date = IsoDate(header.BuildTime);
    // The strings made by JsonString in the arguments live until printf returns, so their c_str
    // pointers hold for the whole call. A build time that is no number of seconds gives build_date
    // null, while build_time still shows the header's text.
    std::printf("{\"version\": %s, \"version_text\": %s, \"build_time\": %s, \"build_date\": %s, "
                "\"zero_field\": %s, \"from_memory\": %s, \"file_path\": %s, \"records\": %zu, "
                "\"payload_bytes\": %zu, \"sha256\": %s, \"image_sha256\": %s, \"signature\": %s, \"ranges\": [",
                JsonString(header.Version).c_str(), JsonString(VersionText(header.Version)).c_str(),
                JsonString(header.BuildTime).c_str(), date ? JsonString(*date).c_str() : "null",
                JsonString(header.ZeroField).c_str(), header.FromMemory ? "true" : "false",
                JsonString(header.FilePath).c_str(), records.size(), summary.PayloadBytes,
                JsonString(sums.Container).c_str(), JsonString(sums.Image).c_str(), JsonSignature(signature).c_str());
    // The separator stands before each item but the first, so that an empty list prints as [] and
    // no comma trails.
    for (std::size_t i = 0; i < summary.Ranges.size(); ++i)
        std::printf("%s{\"address\": %u, \"size\": %u}", i ? ", " : "", summary.Ranges[i].Address,
                    summary.Ranges[i].Size);
    std::printf("], \"same_ack_neighbours\": [");
    const auto pairs = SameAckPairs(records);
    for (std::size_t i = 0; i < pairs.size(); ++i)
        std::printf("%s[%zu, %zu]", i ? ", " : "", pairs[i].first, pairs[i].second);
    std::printf("]}\n");
}

// The header's texts are the container's bytes, whoever made it: shown, never acted on by the
// terminal (an escape sequence in the version could rewrite the sums below it).
void PrintText(const THeaderInfo& header, const std::vector<TLDane>& records, const ContainerSums& sums,
               const Signature& signature)
{
    using i18n::Printable;
    const auto summary = Summarise(records);
    const auto date = IsoDate(header.BuildTime);
    // The label goes with the first line alone; a second one, the trusted comment, gets an empty
    // label and so reads as a continuation. For the built-in container the list stays empty and
    // the field is left out.
    std::vector<std::pair<std::string, std::string>> signatureFields;
    if (signature) {
        for (const auto& line : SignatureLines(*signature))
            signatureFields.emplace_back(signatureFields.empty() ? std::string(Tr("Signature:")) : std::string(), line);
    }
    std::vector<std::pair<std::string, std::string>> fields{
        {Tr("Version:"), Format(Tr("%s (header text \"%s\")"), Printable(VersionText(header.Version)).c_str(),
                                Printable(header.Version).c_str())},
        {Tr("Build date:"),
         (date ? *date : std::string(Tr("not a number of seconds"))) + " (" + Printable(header.BuildTime) + ")"},
        {Tr("Origin:"), header.FromMemory ? std::string(Tr("built-in container (RC_DANE)"))
                                          : Format(Tr("file %s"), Printable(header.FilePath).c_str())},
        {Tr("Records:"), std::to_string(records.size())},
        {Tr("Payload bytes:"), std::to_string(summary.PayloadBytes)},
        {Tr("SHA-256:"), sums.Container},
        {Tr("Image SHA-256:"), sums.Image},
    };
    fields.insert(fields.end(), signatureFields.begin(), signatureFields.end());
    // With ranges to show, the label stands alone and the ranges follow on lines of their own,
    // after PrintFields; without any, the field itself says none.
    fields.emplace_back(Tr("Address ranges:"), summary.Ranges.empty() ? std::string(Tr("none")) : std::string());
    term::PrintFields(fields);
    // The end shown is the last address written, not the one after it: 16 bytes from address 256
    // are shown as 256 to 271, both in hexadecimal.
    for (const auto& range : summary.Ranges)
        std::printf(Tr("  %s-%s  %u bytes\n"), HexAddress(range.Address).c_str(),
                    HexAddress(range.Address + range.Size - 1).c_str(), range.Size);
}

}  // namespace

int CmdInfo(int argc, char** argv)
{
    const Args args(argc, argv, {"--trust"}, {"--json"});
    // Asked before the errors are looked at, so that a command line with another mistake in it can
    // still get the help.
    if (args.Has("--help")) {
        std::fputs(Tr(InfoUsage), stdout);
        return Code(ExitCode::Ok);
    }
    // An error found by the parser is told in preference to a surplus FILE.
    if (!args.Error().empty() || args.Positionals().size() > 1)
        return UsageError("info", !args.Error().empty() ? args.Error() : Tr("more than one FILE given"));
    // From here on an empty path means the built-in container. An empty FILE argument is therefore
    // refused next: a script's unset variable would otherwise quietly show the built-in container
    // instead of the file meant.
    const std::string path = args.Positionals().empty() ? std::string() : args.Positionals().front();
    if (path.empty() && !args.Positionals().empty())
        return UsageError("info", Tr("the FILE name is empty"));

    for (const auto& value : args.Values("--trust")) {
        if (value.empty())
            return UsageError("info", Format(Tr("%s is empty"), "--trust"));
    }
    // The keys are read before the container is loaded, and for the built-in one too, so a wrong
    // --trust is a usage error whatever FILE holds.
    trust::TrustedKeys keys;
    if (const auto failed = ReadTrustedKeys(args, keys))
        return UsageError("info", *failed);

    TFirmWare firmware;
    ContainerSums sums;
    std::string bytes;
    // Fills the firmware, its sums and the raw bytes in one go; the signature is later checked
    // over these bytes, so the file is not read a second time and cannot differ between the two.
    if (const auto problem = LoadContainer(path, firmware, sums, &bytes)) {
        Error(problem->Text);
        return Code(ExitCode::Failed);
    }
    // The signature of the bytes shown, as read once; a bad one is told, and the container is
    // still valid.
    Signature signature;
    if (!path.empty())
        signature = trust::CheckSignatureFile(trust::SignaturePathFor(path), AsBytes(bytes), keys.Keys());
    // Both this warning and the next are given before the output and whatever its form, and
    // neither changes the exit status.
    WarnSameAcks(firmware.RecordList());
    // A container cut at the end of a record is as valid as the whole one: said once, with
    // the sum that pins it, unless a trusted key's signature vouches for every byte.
    const bool vouched = signature && signature->Status == trust::SignatureStatus::Good;
    if (!path.empty() && !vouched)
        Error(Format(Tr("warning: %s"), runs::UnpinnedNote(path, sums).c_str()));
    if (args.Has("--json"))
        PrintJson(firmware.Header(), firmware.RecordList(), sums, signature);
    else
        PrintText(firmware.Header(), firmware.RecordList(), sums, signature);
    return Code(ExitCode::Ok);
}

}  // namespace orn7::cli
