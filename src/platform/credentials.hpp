#pragma once

#include "platform/result.hpp"

#include <cstdint>
#include <string>

// The Credential Manager, shaped like CredReadW; only the existence of an entry is reported.
namespace halvex::platform {

inline constexpr std::uint32_t CREDENTIAL_TYPE_GENERIC = 1;         // CRED_TYPE_GENERIC
inline constexpr std::uint32_t CREDENTIAL_TYPE_DOMAIN_PASSWORD = 2; // CRED_TYPE_DOMAIN_PASSWORD

// CredReadW(target, type): SUCCESS when an entry exists (its secret is never read),
// NOT_FOUND (1168) when there is none, any other code when the store cannot be read.
ErrorCode cred_read(const std::string& target, std::uint32_t type);

} // namespace halvex::platform
