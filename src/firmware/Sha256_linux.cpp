// SHA-256 through OpenSSL's libcrypto, by its EVP interface (the one OpenSSL keeps stable
// across its versions and routes to the provider the system configures).
#include "firmware/Sha256.h"

#include "i18n/Messages.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace orn7 {

Sha256Digest Sha256(std::span<const std::uint8_t> bytes)
{
    Sha256Digest digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1
        || size != digest.size()) {
        // OpenSSL's own words for what went wrong; its error queue is per thread.
        char reason[256] = "";
        ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
        ERR_clear_error();
        throw Sha256Error(i18n::Format(i18n::Tr("SHA-256 could not be computed (OpenSSL: %s)"), reason));
    }
    return digest;
}

}  // namespace orn7
