#pragma once

#include "platform/result.hpp"

#include <string>
#include <vector>

// The network interfaces with their state and unicast addresses, shaped like
// GetAdaptersAddresses(AF_UNSPEC).
namespace halvex::platform {

struct NetworkAdapter {
    std::string name;
    // OperStatus == IfOperStatusUp.
    bool up = false;
    // IPv4 and IPv6 unicast addresses as text; an IPv6 address with a scope carries "%" and the
    // zone index, as Windows writes it.
    std::vector<std::string> addresses;

    bool operator==(const NetworkAdapter&) const = default;
};

// Fails when the interfaces cannot be enumerated.
Result<std::vector<NetworkAdapter>> get_adapters_addresses();

} // namespace halvex::platform
