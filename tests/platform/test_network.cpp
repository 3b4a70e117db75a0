/*
 * Has a bash child open real loopback TCP connections to a listener in the test, and checks that
 * the TCP table shows them with the child's pid, address and state. The two parameterized tests
 * run for IPv4 and IPv6 and skip a family without loopback. The listener must be bound first,
 * because the port it gets goes into the child's command; after that the table is polled until the
 * connection shows. The other tests check the adapter list and the quoting of command line
 * arguments.
 */
#include "child_process.hpp"
#include "platform/command_line.hpp"
#include "platform/network_adapters.hpp"
#include "platform/standin/procfs.hpp"
#include "platform/standin/sock_diag.hpp"
#include "platform/tcp_table.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace halvex::platform {
namespace {

// A loopback listener of the test; the connecting side is a child process.
class Listener {
public:
    // The port stays 0 in the address, so the kernel picks a free one. A failed step leaves ok_
    // false without throwing, so callers check ok() before they use port().
    explicit Listener(int family) : family_(family) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t size = 0;
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof *v4;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            size = sizeof *v6;
        }
        // The chain stops at the first step that fails. getsockname comes last because the chosen
        // port exists only after bind, and it overwrites address, from which port_ is then read in
        // host byte order.
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
              ::listen(fd_, 4) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0;
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    ~Listener() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }

private:
    int family_;
    int fd_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
};

// The child needs time to start and connect, so the table is read up to 300 times with pauses of
// 10 ms, about three seconds in all plus the reads. The match is the child's end, whose remote
// port is the listener's; the listener's end has it as its local port.
std::optional<TcpConnection> wait_for_connection(std::uint32_t pid, std::uint16_t port) {
    for (int i = 0; i < 300; ++i) {
        for (const auto& c : get_tcp_table().value()) {
            if (c.owning_pid == pid && c.remote_port == port && c.state == TcpState::ESTABLISHED) {
                return c;
            }
        }
        ::usleep(10'000);
    }
    return std::nullopt;
}

// One address family in the three forms the tests need: for socket(), as text for bash and for
// comparing, and as the table reports it.
struct Family {
    int af;
    std::string host;
    AddressFamily family;
};

class TcpTable : public ::testing::TestWithParam<Family> {};

TEST_P(TcpTable, ChildsLoopbackConnectionIsEstablishedWithItsPid) {
    const auto& p = GetParam();
    Listener listener(p.af);
    if (!listener.ok()) {
        GTEST_SKIP() << "no loopback for this family";
    }
    // bash opens a real TCP connection and keeps it while it sleeps.
    test::ChildProcess child(
        {"bash", "-c",
         "exec 3<>/dev/tcp/" + p.host + "/" + std::to_string(listener.port()) + " && sleep 30"});
    const auto connection =
        wait_for_connection(static_cast<std::uint32_t>(child.pid()), listener.port());
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->family, p.family);
    EXPECT_EQ(connection->remote_address, p.host);
    EXPECT_EQ(to_text(connection->state), "ESTABLISHED");
}

// The table comes from the kernel's socket query when it is offered and from /proc/net/tcp{,6}
// otherwise: both must tell the same rows, inode included, since the owners are found by it.
TEST_P(TcpTable, SocketQueryAndProcFilesTellTheSameRows) {
    const auto& p = GetParam();
    Listener listener(p.af);
    if (!listener.ok()) {
        GTEST_SKIP() << "no loopback for this family";
    }
    test::ChildProcess child(
        {"bash", "-c",
         "exec 3<>/dev/tcp/" + p.host + "/" + std::to_string(listener.port()) + " && sleep 30"});
    const auto connection =
        wait_for_connection(static_cast<std::uint32_t>(child.pid()), listener.port());
    ASSERT_TRUE(connection);
    const auto from_query = standin::sock_diag::read_tcp_rows();
    if (!from_query) {
        GTEST_SKIP() << "the kernel offers no socket query here";
    }
    const auto from_files = standin::procfs::read_tcp_rows(standin::procfs::PROC_ROOT).value();
    // State and family are part of the match because a port number can be in use in both families,
    // and by a listener as well as its connections.
    const auto find = [&](const std::vector<standin::procfs::TcpRow>& rows, TcpState state,
                          std::uint16_t local_port) -> std::optional<standin::procfs::TcpRow> {
        for (const auto& row : rows) {
            if (row.connection.state == state && row.connection.local_port == local_port &&
                row.connection.family == p.family) {
                return row;
            }
        }
        return std::nullopt;
    };
    // The sources are read one after the other, so the comparison is limited to two rows that last
    // through the test: the child's established end and the test's listener.
    for (const auto& [state, port] : {std::pair{TcpState::ESTABLISHED, connection->local_port},
                                      std::pair{TcpState::LISTEN, listener.port()}}) {
        SCOPED_TRACE(std::string(to_text(state)));
        const auto queried = find(*from_query, state, port);
        const auto read = find(from_files, state, port);
        ASSERT_TRUE(queried);
        ASSERT_TRUE(read);
        EXPECT_EQ(queried->connection, read->connection);
        EXPECT_EQ(queried->inode, read->inode);
        // Two zeros would compare equal too, and no owner could be found by them.
        EXPECT_NE(queried->inode, 0U);
        EXPECT_EQ(queried->connection.local_address, p.host);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, TcpTable,
                         ::testing::Values(Family{AF_INET, "127.0.0.1", AddressFamily::IPV4},
                                           Family{AF_INET6, "::1", AddressFamily::IPV6}));

TEST(Adapters, LoopbackIsListedUpWithItsAddress) {
    const auto adapters = get_adapters_addresses();
    ASSERT_TRUE(adapters.ok());
    bool found = false;
    for (const auto& adapter : adapters.value()) {
        for (const auto& address : adapter.addresses) {
            // The address and the up state must belong to the same adapter.
            found = found || (address == "127.0.0.1" && adapter.up);
        }
    }
    EXPECT_TRUE(found);
}

TEST(CommandLine, ArgumentsQuoteLikeTheWindowsRuntime) {
    // Backslashes are doubled only in front of a quote. The single one in a\b stays, while two
    // before a quote become four, plus a fifth that escapes the quote. A blank, a tab or an empty
    // argument brings outer quotes, and a backslash at the end is then doubled so that it does not
    // escape the closing one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/v:srv01", "/v:srv01"},
        {"C:\\Program Files\\x.rdp", "\"C:\\Program Files\\x.rdp\""},
        {"", "\"\""},
        {"a\"b", "a\\\"b"},
        {"a\\\\\"b", "a\\\\\\\\\\\"b"},
        {"a b\\", "\"a b\\\\\""},
        {"a\\b", "a\\b"},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(quote_argument(argument), expected) << argument;
    }
    EXPECT_EQ(join_command_line({"C:\\Windows\\System32\\mstsc.exe", "/v:srv01:3390"}),
              "C:\\Windows\\System32\\mstsc.exe /v:srv01:3390");
}

} // namespace
} // namespace halvex::platform
