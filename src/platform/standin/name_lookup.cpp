/*
 * Resolves a host name to distinct address texts, in the order the resolver gives them. Resolver
 * failures are folded into three Windows codes, while entries that are neither IPv4 nor IPv6 are
 * skipped, so a success may hold an empty list.
 */
#include "platform/name_lookup.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace halvex::platform {

Result<std::vector<std::string>> lookup_host(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With no socket type set, the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (status != 0) {
        switch (status) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
        case EAI_FAIL:
            return Failure{win_error::NAME_NOT_FOUND};
        case EAI_AGAIN:
            return Failure{win_error::NAME_TRY_AGAIN};
        default:
            return Failure{win_error::NAME_NO_RECOVERY};
        }
    }
    // Frees the list on every way out, including an exception while strings are added.
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, ::freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        std::string address;
        if (entry->ai_family == AF_INET) {
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            if (::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) == nullptr) {
                continue;
            }
            address = text;
        } else if (entry->ai_family == AF_INET6) {
            const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            if (::inet_ntop(AF_INET6, &ipv6->sin6_addr, text, sizeof text) == nullptr) {
                continue;
            }
            address = text;
            // A link-local address is usable only with its interface: fe80::1 on scope 2 becomes
            // "fe80::1%2", distinct from the same address on scope 3.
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
    return addresses;
}

} // namespace halvex::platform
