#include "platform/tcp_table.hpp"

#include "platform/win32/address_text.hpp"
#include "platform/win32/windows_api.hpp"

#include <cstring>
#include <iphlpapi.h>

namespace halvex::platform {
namespace {

// Ports sit in network order in the low 16 bits.
std::uint16_t port_of(DWORD value) {
    // Swaps the two low bytes and ignores the rest. Port 443 is 0x01BB and arrives as 0xBB01; the
    // result is 0x01BB again.
    return static_cast<std::uint16_t>(((value & 0xFF) << 8) | ((value >> 8) & 0xFF));
}

std::string ipv4_of(DWORD address) {
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &address, bytes.size()); // already in network order
    return win32::ipv4_text(bytes);
}

// Taking the array by reference keeps its length in the type, so a shorter buffer does not
// compile.
std::string ipv6_of(const UCHAR (&address)[16]) {
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), address, bytes.size());
    return win32::ipv6_text(bytes);
}

// One family's table; its size may change between the size query and the read.
Result<std::vector<std::uint8_t>> read_table(ULONG family) {
    // Starting with 16 KiB lets a table that fits be read in one call, with no separate size
    // query.
    std::vector<std::uint8_t> buffer(16 * 1024);
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD status =
            ::GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
        if (status == NO_ERROR) {
            buffer.resize(size);
            return buffer;
        }
        if (status != ERROR_INSUFFICIENT_BUFFER) {
            return Failure{status};
        }
        // The spare 4096 bytes leave room for connections opened before the next attempt.
        buffer.resize(static_cast<std::size_t>(size) + 4096);
    }
    return Failure{win_error::MORE_DATA};
}

// Checks the range before the cast, so a number outside the enumeration is reported as CLOSED and
// not as an unnamed TcpState.
TcpState state_of(DWORD state) {
    if (state >= static_cast<DWORD>(TcpState::CLOSED) &&
        state <= static_cast<DWORD>(TcpState::DELETE_TCB)) {
        return static_cast<TcpState>(state);
    }
    return TcpState::CLOSED;
}

} // namespace

TcpTables read_tcp_tables() {
    TcpTables tables;
    // Each family on its own: one that cannot be read leaves the other's answer as it is.
    if (auto ipv4 = read_table(AF_INET)) {
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(ipv4.value().data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = table->table[i];
            tables.connections.push_back(
                TcpConnection{AddressFamily::IPV4, state_of(row.dwState), ipv4_of(row.dwLocalAddr),
                              port_of(row.dwLocalPort), ipv4_of(row.dwRemoteAddr),
                              port_of(row.dwRemotePort), row.dwOwningPid});
        }
    } else {
        tables.ipv4_error = ipv4.error();
    }
    if (auto ipv6 = read_table(AF_INET6)) {
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(ipv6.value().data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
            tables.connections.push_back(
                TcpConnection{AddressFamily::IPV6, state_of(row.dwState), ipv6_of(row.ucLocalAddr),
                              port_of(row.dwLocalPort), ipv6_of(row.ucRemoteAddr),
                              port_of(row.dwRemotePort), row.dwOwningPid});
        }
    } else {
        tables.ipv6_error = ipv6.error();
    }
    return tables;
}

} // namespace halvex::platform
