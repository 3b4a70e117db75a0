/*
 * Looks up one entry in the credential store and maps the status code to yes, no or unknown.
 */
#include "adapters/saved_credential.hpp"

#include "platform/credentials.hpp"

namespace halvex {

std::optional<bool> has_saved_rdp_credential(const std::string& host) {
    const auto found =
        platform::cred_read("TERMSRV/" + host, platform::CREDENTIAL_TYPE_DOMAIN_PASSWORD);
    if (found == platform::win_error::SUCCESS) {
        return true;
    }
    if (found == platform::win_error::NOT_FOUND) {
        return false;
    }
    // Another status proves neither presence nor absence, so it must not pass for false.
    return std::nullopt;
}

} // namespace halvex
