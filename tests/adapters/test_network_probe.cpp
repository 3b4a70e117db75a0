/*
 * Tests the network probe's three answers: whether the machine has a usable network, what a host
 * name resolves to, and whether a TCP port accepts a connection. The first is checked on made-up
 * adapter lists, so the expected results do not depend on the machine. The connection tests use
 * loopback ports opened for the purpose. The last test runs a probe on a second thread, cancels it
 * from the first and gets the outcome back through a promise.
 */
#include "adapters/network_probe.hpp"
#include "blackhole_port.hpp"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace halvex {
namespace {

using Adapter = platform::NetworkAdapter;

// A bound loopback port that either listens or is closed again (refusing connections).
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // sin_port is still zero here, so bind takes a free port of the kernel's choice and
        // getsockname writes that port back into address.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("bind failed");
        }
        port_ = ntohs(address.sin_port);
        if (listening) {
            ::listen(fd_, 4);
        } else {
            ::close(fd_);
            // The destructor closes any descriptor that is not negative, so -1 keeps it from
            // closing a number that may belong to another file by then.
            fd_ = -1;
        }
    }
    ~LoopbackPort() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor a second time.
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(NetworkProbe, NetworkIsUpOnlyWithARoutableAddressOnAnUpInterface) {
    struct Case {
        const char* what;
        std::vector<Adapter> adapters;
        bool expected;
    };
    // One routable address is enough: the global IPv6 case also holds a link-local address and
    // still expects true. The down interface expects false although its private address is of a
    // kind that counts on an interface that is up.
    const Case cases[] = {
        {"no interfaces", {}, false},
        {"loopback only", {{"lo", true, {"127.0.0.1", "::1"}}}, false},
        {"link-local only",
         {{"lo", true, {"127.0.0.1"}}, {"eth0", true, {"169.254.10.20", "fe80::1%3"}}},
         false},
        {"private address on a virtual adapter", {{"vEthernet", true, {"172.20.0.5"}}}, true},
        {"global IPv6", {{"eth0", true, {"fe80::1%eth0", "2001:db8::5"}}}, true},
        {"down interface", {{"eth0", false, {"192.168.1.5"}}}, false},
        {"zone suffix judged by its address", {{"eth0", true, {"2001:db8::5%12"}}}, true},
        {"other 127 address", {{"lo", true, {"127.5.6.7"}}}, false},
        {"unparsable and hardware addresses",
         {{"eth0", true, {"not-an-ip", "00:11:22:33:44:55", ""}}},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetworkProbe::network_up_on(c.adapters), c.expected) << c.what;
    }
    // The real machine: answers either way, without failing.
    EXPECT_NO_THROW(NetworkProbe().local_network_up());
}

TEST(NetworkProbe, ResolvesLiteralsToThemselvesAndFailuresToNothing) {
    NetworkProbe probe;
    EXPECT_EQ(probe.resolve("127.0.0.1"), std::set<std::string>{"127.0.0.1"});
    EXPECT_EQ(probe.resolve("::1"), std::set<std::string>{"::1"});
    // The .invalid domain is reserved and has no hosts, so this lookup fails with or without a
    // working DNS.
    EXPECT_EQ(probe.resolve("no-such-host.invalid"), std::set<std::string>{});
    EXPECT_EQ(probe.resolve(""), std::set<std::string>{});
    EXPECT_EQ(probe.resolve("bad host name!"), std::set<std::string>{});
}

TEST(NetworkProbe, ReachableOnlyWhenTheConnectionOpens) {
    NetworkProbe probe(2.0);
    EXPECT_EQ(probe.timeout_s(), 2.0);
    const LoopbackPort open(true);
    // No accept call is needed: the kernel completes the handshake for a listening socket and
    // queues the connection.
    EXPECT_TRUE(probe.tcp_reachable("127.0.0.1", open.port()));

    const LoopbackPort refused(false);
    EXPECT_FALSE(probe.tcp_reachable("127.0.0.1", refused.port()));
    // The port is the open one, so the unresolvable host alone must cause the failure.
    EXPECT_FALSE(probe.tcp_reachable("no-such-host.invalid", open.port()));
    EXPECT_FALSE(probe.tcp_reachable("127.0.0.1", 0));
    // 70000 is above 65535 and would become 4464 if cut to 16 bits; the answer must be false,
    // without an exception.
    EXPECT_FALSE(probe.tcp_reachable("127.0.0.1", 70000));
    EXPECT_FALSE(probe.tcp_reachable("", open.port()));
}

// As in both programs, an application exists: the waits run in an event loop of their own, and
// a cancel from another thread (the engine stopping) ends a probe hanging on a silent port at
// once, as an error rather than as an unreachable server.
TEST(NetworkProbe, ACancelEndsAHangingProbeAtOnce) {
    // QCoreApplication keeps references to argc and argv, so both are locals that outlive it.
    int argc = 1;
    char name[] = "test_network_probe";
    char* argv[] = {name, nullptr};
    const QCoreApplication application(argc, argv);
    const test::BlackholePort silent;

    // The limit is far longer than the 20 seconds waited below, so an answer within that wait
    // comes from the cancel and not from a timeout.
    NetworkProbe probe(120.0);
    std::promise<std::string> outcome;
    auto answer = outcome.get_future();
    std::thread engine([&] {
        // An exception leaving a thread function ends the program, so the error's text is passed
        // on as the outcome.
        try {
            outcome.set_value(probe.tcp_reachable("127.0.0.1", silent.port()) ? "reachable"
                                                                              : "unreachable");
        } catch (const std::runtime_error& error) {
            outcome.set_value(error.what());
        }
    });
    // No answer after half a second shows that the probe is hanging when the cancel arrives.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    probe.cancel();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    engine.join();
    EXPECT_EQ(answer.get(), "network probe cancelled");

    // Cancelled for good: later calls end at once the same way.
    EXPECT_THROW(probe.tcp_reachable("127.0.0.1", silent.port()), std::runtime_error);
    EXPECT_EQ(probe.resolve("localhost"), std::set<std::string>{});

    // A probe that is not cancelled keeps one limit for the whole call.
    NetworkProbe bounded(0.3);
    EXPECT_FALSE(bounded.tcp_reachable("127.0.0.1", silent.port()));
}

} // namespace
} // namespace halvex
