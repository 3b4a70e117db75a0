#include "platform/network_adapters.hpp"

#include "platform/win32/address_text.hpp"
#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows_api.hpp"

#include <cstring>
#include <iphlpapi.h>

namespace halvex::platform {
namespace {

std::optional<std::string> address_of(const SOCKET_ADDRESS& address) {
    if (address.lpSockaddr == nullptr) {
        return std::nullopt;
    }
    if (address.lpSockaddr->sa_family == AF_INET &&
        address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address.lpSockaddr);
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &ipv4->sin_addr, bytes.size());
        return win32::ipv4_text(bytes);
    }
    if (address.lpSockaddr->sa_family == AF_INET6 &&
        address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in6))) {
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address.lpSockaddr);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &ipv6->sin6_addr, bytes.size());
        std::string text = win32::ipv6_text(bytes);
        // Scoped addresses carry their zone, as Windows writes them.
        if (ipv6->sin6_scope_id != 0) {
            text += '%';
            text += std::to_string(ipv6->sin6_scope_id);
        }
        return text;
    }
    return std::nullopt; // other families carry no IP address
}

} // namespace

Result<std::vector<NetworkAdapter>> get_adapters_addresses() {
    constexpr ULONG FLAGS =
        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list may grow between the size query and the read; ask again with the new size.
    std::vector<std::uint8_t> buffer(16 * 1024);
    // Starts as an overflow so that the loop condition lets the first attempt run.
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 8 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        ULONG size = static_cast<ULONG>(buffer.size());
        status =
            ::GetAdaptersAddresses(AF_UNSPEC, FLAGS, nullptr,
                                   reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        if (status == ERROR_BUFFER_OVERFLOW) {
            // On overflow size holds the bytes needed now; the extra 4096 leave room for entries
            // added before the next call.
            buffer.resize(static_cast<std::size_t>(size) + 4096);
        }
    }
    // No matching addresses is an answer, not an error, so the caller gets an empty list.
    if (status == ERROR_NO_DATA) {
        return std::vector<NetworkAdapter>{};
    }
    // Also covers a list that still did not fit after eight attempts, which fails with
    // ERROR_BUFFER_OVERFLOW.
    if (status != NO_ERROR) {
        return Failure{status};
    }
    std::vector<NetworkAdapter> adapters;
    // The Next pointers and the strings lie inside buffer, so it must stay alive and unresized
    // during the walk.
    for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        NetworkAdapter entry;
        // FriendlyName is the wide name users see and needs conversion; AdapterName is a narrow
        // string and is taken as it is.
        if (adapter->FriendlyName != nullptr) {
            entry.name = win32::to_utf8(adapter->FriendlyName);
        } else if (adapter->AdapterName != nullptr) {
            entry.name = adapter->AdapterName;
        }
        // Any other state, such as dormant or testing, counts as not up.
        entry.up = adapter->OperStatus == IfOperStatusUp;
        for (const auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            if (auto text = address_of(unicast->Address)) {
                entry.addresses.push_back(std::move(*text));
            }
        }
        // An adapter is kept even when it is down or has no usable address.
        adapters.push_back(std::move(entry));
    }
    return adapters;
}

} // namespace halvex::platform
