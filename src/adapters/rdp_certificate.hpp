#pragma once

#include "core/stop_flag.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Pinning a server's TLS certificate the way the Remote Desktop client does when the user ticks
// "don't ask me again": the certificate's SHA-1 thumbprint under the server's key in the
// per-user registry, the value the client compares. Fetching presents no credentials; the
// client's own validation stays on.
namespace halvex::rdp_certificate {

// Parent of the per-server keys, below HKEY_CURRENT_USER.
inline constexpr std::string_view SERVERS_KEY =
    "Software\\Microsoft\\Terminal Server Client\\Servers";
// The value holding the pinned thumbprint (REG_BINARY, the 20 SHA-1 bytes). An earlier version
// wrote the 32 SHA-256 bytes there, which the client never matches.
inline constexpr std::string_view CERT_HASH_VALUE = "CertHash";
inline constexpr int DEFAULT_RDP_PORT = 3389;
// Time limit of a whole certificate fetch.
inline constexpr double DEFAULT_TIMEOUT_S = 5.0;

enum class TrustState { TRUSTED, NOT_TRUSTED, CHANGED, UNKNOWN };

std::string_view to_text(TrustState value);

struct ServerCertificate {
    // The certificate exactly as the server sent it.
    std::vector<std::uint8_t> der;
    // SHA-256 of `der`, 64 upper-case hexadecimal digits: the fingerprint shown.
    std::string sha256;
    // SHA-1 of `der`, 40 upper-case hexadecimal digits: the thumbprint the client stores.
    std::string sha1;
    // Common names; "?" when there is none or the certificate cannot be decoded.
    std::string subject;
    std::string issuer;
    // notAfter as "Jun  5 12:00:00 2026 GMT"; empty when it cannot be decoded.
    std::string not_after;

    bool operator==(const ServerCertificate&) const = default;
};

// The record for these DER bytes: the hashes always, the display fields as far as they decode.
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

// The pinned value in upper-case hexadecimal, whatever its length; absent when there is none,
// it is not a non-empty REG_BINARY value, or the registry cannot be read.
std::optional<std::string> stored_hash(const std::string& host);

// A stored value is read by its length: 20 bytes are a thumbprint, TRUSTED when it is `cert`'s
// and CHANGED otherwise; any other value (the 32 SHA-256 bytes an earlier version wrote) is no
// thumbprint the client compares, so NOT_TRUSTED, as is no value at all. UNKNOWN without `cert`.
TrustState trust_state(const std::string& host, const std::optional<ServerCertificate>& cert);

// Pins `cert`'s thumbprint, replacing any earlier value. Throws platform::PlatformError when the
// registry refuses, std::invalid_argument when `cert.sha1` is not 40 hexadecimal digits.
void trust(const std::string& host, const ServerCertificate& cert);

// Removes the pin; a missing key or value is fine, the key itself stays. Throws
// platform::PlatformError on any other registry failure.
void untrust(const std::string& host);

} // namespace halvex::rdp_certificate
