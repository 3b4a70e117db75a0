#pragma once

#include "platform/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The machine's TCP connections with their owners, shaped like
// GetExtendedTcpTable(TCP_TABLE_OWNER_PID_ALL) for AF_INET and AF_INET6.
namespace halvex::platform {

// MIB_TCP_STATE values.
enum class TcpState : std::uint32_t {
    CLOSED = 1,
    LISTEN = 2,
    SYN_SENT = 3,
    SYN_RECEIVED = 4,
    ESTABLISHED = 5,
    FIN_WAIT1 = 6,
    FIN_WAIT2 = 7,
    CLOSE_WAIT = 8,
    CLOSING = 9,
    LAST_ACK = 10,
    TIME_WAIT = 11,
    DELETE_TCB = 12,
};

std::string_view to_text(TcpState state);

enum class AddressFamily { IPV4, IPV6 };
std::string_view to_text(AddressFamily value);

struct TcpConnection {
    AddressFamily family = AddressFamily::IPV4;
    TcpState state = TcpState::CLOSED;
    // Dotted decimal for IPv4, the standard compressed form for IPv6.
    std::string local_address;
    std::uint16_t local_port = 0;
    std::string remote_address;
    std::uint16_t remote_port = 0;
    // 0 when the owner cannot be told.
    std::uint32_t owning_pid = 0;

    bool operator==(const TcpConnection&) const = default;
};

// Both families' tables as far as they could be read: the connections of each one read (IPv4
// first, then IPv6) and the failure of each one that could not be.
struct TcpTables {
    std::vector<TcpConnection> connections;
    std::optional<ErrorCode> ipv4_error;
    std::optional<ErrorCode> ipv6_error;
};
TcpTables read_tcp_tables();

// Every TCP connection, IPv4 first, then IPv6. Fails when either table cannot be read.
Result<std::vector<TcpConnection>> get_tcp_table();

} // namespace halvex::platform
