#pragma once

#include "config.hpp"

#include <optional>
#include <string>

namespace halvex {

// Whether the Credential Manager holds the password the Remote Desktop client saved for the
// host (target "TERMSRV/" + host exactly as given, domain-password type). Only the entry's
// existence is tested; its secret is never read. Absent when the store cannot tell.
std::optional<bool> has_saved_rdp_credential(const std::string& host);

// The saved-credential check of the profile's client family: the Windows client's entry for the
// host, or, for FreeRDP (off Windows), the keyring's password for the host, port and user name,
// looked up without opening a locked keyring. Absent when the store cannot tell.
std::optional<bool> has_saved_credential(const ConnectionProfile& profile);

} // namespace halvex
