// The adapters together against the client simulator: launch, events, listing, the error
// dialog, a close honoured through WM_CLOSE, and recent-server detection.
#include "adapter_test_support.hpp"
#include "adapters/launcher.hpp"
#include "adapters/process_monitor.hpp"
#include "adapters/recent_servers.hpp"
#include "adapters/windows_events.hpp"
#include "eventually.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvex {
namespace {

using test::eventually;
using test::ScopedEnv;
using test::StandinRootDir;

// A loopback port that refuses connections.
int refused_port() {
    // The port in the zeroed address is 0, so bind picks a free one and getsockname reports it.
    // The socket never listens and is closed at once, so a connection to that port is refused as
    // long as nothing else takes it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Follows one client from launch to exit. The steps depend on each other: the dialog is looked for
// after the disconnect event, and recent servers are read once the client has gone.
TEST(ClientSimulator, FailedConnectionEndsInADialogAndClosesOnRequest) {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    const auto simulator = std::filesystem::path(bin != nullptr ? bin : "") / "mstsc.exe";
    // Without the simulator binary the test is skipped rather than failed.
    if (bin == nullptr || !std::filesystem::exists(simulator)) {
        GTEST_SKIP() << "client simulator not built";
    }
    StandinRootDir root;
    std::filesystem::copy_file(simulator, root.system32() / "mstsc.exe");
    // Set before the launch so that the client can inherit them; one attempt and short times keep
    // the failure quick.
    ScopedEnv attempts("HALVEX_SIM_RECONNECT_ATTEMPTS", "1");
    ScopedEnv interval("HALVEX_SIM_RECONNECT_INTERVAL_S", "0.2");
    ScopedEnv limit("HALVEX_SIM_CONNECT_TIMEOUT_S", "2");
    const int port = refused_port();
    const std::string address = "127.0.0.1:" + std::to_string(port);

    WindowsRdpEventSource source;
    // Read once before the launch, as the checks below expect the connecting event to be the first
    // one collected.
    source.read_all();
    RdpLauncher launcher(false);
    const auto launched = launcher.launch("127.0.0.1", port, std::nullopt);
    ASSERT_FALSE(launched.error.has_value()) << *launched.error;
    const std::int64_t pid = launched.pid.value();

    // Events are gathered across polls, because the connecting and disconnected events may arrive
    // in different reads.
    std::vector<RdpEvent> events;
    ASSERT_TRUE(eventually([&] {
        for (auto& e : source.read_new()) {
            events.push_back(std::move(e));
        }
        return std::any_of(events.begin(), events.end(),
                           [](const RdpEvent& e) { return e.event_id == EVT_DISCONNECTED; });
    }));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().event_id, EVT_CONNECTING);
    EXPECT_EQ(events.front().server_address(), address);
    for (const auto& e : events) {
        EXPECT_EQ(e.pid, pid);
    }

    ProcessMonitor monitor;
    const auto clients = monitor.list_clients();
    const auto found =
        std::find_if(clients.begin(), clients.end(), [&](const auto& c) { return c.first == pid; });
    ASSERT_NE(found, clients.end());
    // The monitor and the launcher must agree on the creation time, which tells this process from
    // a later one with the same pid.
    EXPECT_DOUBLE_EQ(found->second, launched.create_time.value());
    // Polled, since the dialog may appear some time after the disconnect event.
    EXPECT_TRUE(
        eventually([&] { return monitor.pids_with_dialog({pid}) == std::set<std::int64_t>{pid}; }));
    EXPECT_EQ(monitor.pids_with_established_tcp({pid}, {}, port), std::set<std::int64_t>{});

    // Attached just before the close, so the count below covers the closing alone.
    test::LogCapture log("halvex.adapters.system");
    EXPECT_TRUE(launcher.close(pid, launched.create_time, 10.0));
    EXPECT_FALSE(test::process_alive(static_cast<pid_t>(pid)));
    EXPECT_EQ(log.count("did not close gracefully"), 0u);

    // The port stays in the result, as it was part of the address used.
    EXPECT_EQ(detect_recent_servers(), std::vector<std::string>{address});
}

} // namespace
} // namespace halvex
