#pragma once

#include "core/stop_flag.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Pinning a server's TLS certificate the way the Remote Desktop client does when the user ticks
// "don't ask me again": the SHA-256 of the certificate under the server's key in the per-user
// registry. Fetching presents no credentials; the client's own validation stays on.
namespace halvex::rdp_certificate {

// Parent of the per-server keys, below HKEY_CURRENT_USER.
inline constexpr std::string_view SERVERS_KEY =
    "Software\\Microsoft\\Terminal Server Client\\Servers";
// The value holding the pinned hash (REG_BINARY, the 32 digest bytes).
inline constexpr std::string_view CERT_HASH_VALUE = "CertHash";
inline constexpr int DEFAULT_RDP_PORT = 3389;
// Time limit of a whole certificate fetch.
inline constexpr double DEFAULT_TIMEOUT_S = 5.0;

enum class TrustState { TRUSTED, NOT_TRUSTED, CHANGED, UNKNOWN };

std::string_view to_text(TrustState value);

struct ServerCertificate {
    // The certificate exactly as the server sent it.
    std::vector<std::uint8_t> der;
    // SHA-256 of `der`, 64 upper-case hexadecimal digits.
    std::string sha256;
    // Common names; "?" when there is none or the certificate cannot be decoded.
    std::string subject;
    std::string issuer;
    // notAfter as "Jun  5 12:00:00 2026 GMT"; empty when it cannot be decoded.
    std::string not_after;

    bool operator==(const ServerCertificate&) const = default;
};

// The record for these DER bytes: the hash always, the display fields as far as they decode.
ServerCertificate describe_certificate(std::vector<std::uint8_t> der);

// The server's key name below SERVERS_KEY: the trimmed host alone for the default port, else
// "host:port".
std::string registry_host(std::string_view host, int port);

// Connects, sends the RDP connection request asking for TLS, and takes the certificate from a
// TLS handshake that verifies nothing and sends no server name. `timeout_s` bounds the whole
// fetch, name lookup included; `cancel` (may be null), once set, ends it at once with
// "operation cancelled". Throws std::runtime_error with the socket's or the TLS layer's text,
// "server did not accept TLS negotiation (response <hex>)" or "server presented no
// certificate"; std::invalid_argument for a port outside 1..65535 or a timeout that is not
// positive. Blocks: run it off the GUI thread.
ServerCertificate fetch_certificate(const std::string& host, int port = DEFAULT_RDP_PORT,
                                    double timeout_s = DEFAULT_TIMEOUT_S,
                                    std::shared_ptr<const StopFlag> cancel = nullptr);

// The pinned hash in upper-case hexadecimal; absent when there is none, it is not a non-empty
// REG_BINARY value, or the registry cannot be read.
std::optional<std::string> stored_hash(const std::string& host);

TrustState trust_state(const std::string& host, const std::optional<ServerCertificate>& cert);

// Pins `cert`, replacing any earlier hash. Throws platform::PlatformError when the registry
// refuses, std::invalid_argument when `cert.sha256` is not 64 hexadecimal digits.
void trust(const std::string& host, const ServerCertificate& cert);

// Removes the pin; a missing key or value is fine, the key itself stays. Throws
// platform::PlatformError on any other registry failure.
void untrust(const std::string& host);

} // namespace halvex::rdp_certificate
