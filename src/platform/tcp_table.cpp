#include "platform/tcp_table.hpp"

#include <utility>

namespace halvex::platform {

std::string_view to_text(TcpState state) {
    switch (state) {
    case TcpState::CLOSED:
        return "CLOSED";
    case TcpState::LISTEN:
        return "LISTEN";
    case TcpState::SYN_SENT:
        return "SYN_SENT";
    case TcpState::SYN_RECEIVED:
        return "SYN_RECEIVED";
    case TcpState::ESTABLISHED:
        return "ESTABLISHED";
    case TcpState::FIN_WAIT1:
        return "FIN_WAIT1";
    case TcpState::FIN_WAIT2:
        return "FIN_WAIT2";
    case TcpState::CLOSE_WAIT:
        return "CLOSE_WAIT";
    case TcpState::CLOSING:
        return "CLOSING";
    case TcpState::LAST_ACK:
        return "LAST_ACK";
    case TcpState::TIME_WAIT:
        return "TIME_WAIT";
    case TcpState::DELETE_TCB:
        return "DELETE_TCB";
    }
    // Reached when a number outside 1 to 12 was cast to TcpState, such as 0 or 13. The switch has
    // no default label, so a compiler can still warn about an enumerator without a case.
    return "UNKNOWN";
}

Result<std::vector<TcpConnection>> get_tcp_table() {
    auto tables = read_tcp_tables();
    if (tables.ipv4_error) {
        return Failure{*tables.ipv4_error};
    }
    if (tables.ipv6_error) {
        return Failure{*tables.ipv6_error};
    }
    return std::move(tables.connections);
}

std::string_view to_text(AddressFamily value) {
    return value == AddressFamily::IPV4 ? "IPV4" : "IPV6";
}

} // namespace halvex::platform
