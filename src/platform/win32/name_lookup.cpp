#include "platform/name_lookup.hpp"

#include "platform/win32/address_text.hpp"
#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows_api.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace halvex::platform {
namespace {

// Winsock for as long as the process lives; taken once, by the first lookup.
bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

} // namespace

Result<std::vector<std::string>> lookup_host(const std::string& name) {
    if (!winsock_ready()) {
        return Failure{win_error::NAME_NO_RECOVERY};
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    const std::wstring wide_name = win32::to_wide(name);
    // The call answers its error itself (a WSA code).
    if (const int error = ::GetAddrInfoW(wide_name.c_str(), nullptr, &hints, &found); error != 0) {
        switch (error) {
        case WSAHOST_NOT_FOUND:
        case WSANO_DATA:
            return Failure{win_error::NAME_NOT_FOUND};
        case WSATRY_AGAIN:
            return Failure{win_error::NAME_TRY_AGAIN};
        default:
            return Failure{static_cast<ErrorCode>(error)};
        }
    }
    std::vector<std::string> addresses;
    for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next) {
        std::string address;
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            std::array<std::uint8_t, 4> bytes{};
            std::memcpy(bytes.data(), &ipv4->sin_addr, bytes.size());
            address = win32::ipv4_text(bytes);
        } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            std::array<std::uint8_t, 16> bytes{};
            std::memcpy(bytes.data(), &ipv6->sin6_addr, bytes.size());
            address = win32::ipv6_text(bytes);
            if (ipv6->sin6_scope_id != 0) {
                address += '%';
                address += std::to_string(ipv6->sin6_scope_id);
            }
        } else {
            continue;
        }
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(std::move(address));
        }
    }
    ::FreeAddrInfoW(found);
    return addresses;
}

} // namespace halvex::platform
