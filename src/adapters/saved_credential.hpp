#pragma once

#include <optional>
#include <string>

namespace halvex {

// Whether the Credential Manager holds the password the Remote Desktop client saved for the
// host (target "TERMSRV/" + host exactly as given, domain-password type). Only the entry's
// existence is tested; its secret is never read. Absent when the store cannot tell.
std::optional<bool> has_saved_rdp_credential(const std::string& host);

} // namespace halvex
