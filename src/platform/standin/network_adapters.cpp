/*
 * Lists the machine's network adapters with their addresses as text. getifaddrs gives a flat list
 * in which an interface appears once per address, so the loop merges entries of the same name into
 * one adapter. Adapters come out in the order in which their names first appear.
 */
#include "platform/network_adapters.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <map>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>

namespace halvex::platform {

Result<std::vector<NetworkAdapter>> get_adapters_addresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return Failure{win_error::GEN_FAILURE};
    }
    // Frees the list on every way out, including an exception while the vectors grow.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);
    std::vector<NetworkAdapter> adapters;
    std::map<std::string, std::size_t> index;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        // emplace leaves a known name alone and returns its stored position: lo, eth0, eth0 give
        // 0, 1, 1. The map keeps positions rather than pointers, because push_back may move the
        // adapters.
        auto [it, added] = index.emplace(name, adapters.size());
        if (added) {
            adapters.push_back(NetworkAdapter{name, false, {}});
        }
        auto& adapter = adapters[it->second];
        // Operationally up: administratively up with a carrier.
        adapter.up = adapter.up ||
                     ((entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0);
        // An entry may lack an address; its adapter is still listed and its up state is already
        // counted.
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        char buffer[INET6_ADDRSTRLEN];
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (inet_ntop(AF_INET, &address->sin_addr, buffer, sizeof buffer) != nullptr) {
                adapter.addresses.emplace_back(buffer);
            }
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (inet_ntop(AF_INET6, &address->sin6_addr, buffer, sizeof buffer) != nullptr) {
                std::string text = buffer;
                // A link-local address is only meaningful together with its interface, so the
                // numeric scope is appended: fe80::1 on interface 2 becomes "fe80::1%2".
                if (address->sin6_scope_id != 0) {
                    text += "%" + std::to_string(address->sin6_scope_id);
                }
                adapter.addresses.push_back(std::move(text));
            }
        }
    }
    return adapters;
}

} // namespace halvex::platform
