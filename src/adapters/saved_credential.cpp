/*
 * Turns a credential store lookup into yes, no or unknown, with the profile's client deciding
 * which store is asked.
 */
#include "adapters/saved_credential.hpp"

#include "platform/credentials.hpp"

#ifndef _WIN32
#include "adapters/keyring/keyring_store.hpp"
#endif

namespace halvex {

std::optional<bool> has_saved_rdp_credential(const std::string& host) {
    const auto found =
        platform::cred_read("TERMSRV/" + host, platform::CREDENTIAL_TYPE_DOMAIN_PASSWORD);
    if (found == platform::win_error::SUCCESS) {
        return true;
    }
    // Only this code proves absence; any other failure stays unknown rather than passing for "no
    // password".
    if (found == platform::win_error::NOT_FOUND) {
        return false;
    }
    return std::nullopt;
}

std::optional<bool> has_saved_credential(const ConnectionProfile& profile) {
#ifndef _WIN32
    if (profile.uses_freerdp()) {
        return freerdp::KeyringStore().has_password(profile.host, profile.port, profile.username);
    }
#endif
    // Port and user name play no part in this lookup.
    return has_saved_rdp_credential(profile.host);
}

} // namespace halvex
