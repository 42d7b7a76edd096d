// SHA-256 through Windows' own cryptography (CNG). The provider is opened for each sum: a
// command sums a few hundred KiB once or twice, and nothing is kept to close at exit.
// BCryptHash would do it in one call, but only from Windows 10 on.
#include "firmware/Sha256.h"

#include "i18n/Messages.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

namespace orn7 {
namespace {

[[noreturn]] void Fail(const char* call, NTSTATUS status)
{
    throw Sha256Error(i18n::Format(i18n::Tr("SHA-256 could not be computed (%s: NTSTATUS 0x%08lX)"), call,
                                   static_cast<unsigned long>(status)));
}

}  // namespace

Sha256Digest Sha256(std::span<const std::uint8_t> bytes)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (const NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0); status < 0)
        Fail("BCryptOpenAlgorithmProvider", status);
    // The hash object's memory left to CNG (allowed from Windows 7 on).
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (const NTSTATUS status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0); status < 0) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
        Fail("BCryptCreateHash", status);
    }
    const char* failed = nullptr;
    NTSTATUS status = 0;
    // BCryptHashData takes a ULONG count, and does not write to the bytes it is given.
    for (std::size_t done = 0; done < bytes.size() && !failed;) {
        const auto part = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        status = BCryptHashData(hash, const_cast<PUCHAR>(bytes.data() + done), part, 0);
        if (status < 0)
            failed = "BCryptHashData";
        done += part;
    }
    Sha256Digest digest{};
    if (!failed) {
        status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
        if (status < 0)
            failed = "BCryptFinishHash";
    }
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (failed)
        Fail(failed, status);
    return digest;
}

}  // namespace orn7
