// A server known by several names: the profile names the host `localhost`, the client logs on by
// that name and its multi-transport event names the address it reached. Beside it run a client
// of the same host on another port and a client of another server. Through the real binary.
#include "scenario_support.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <gmock/gmock.h>
#include <sys/wait.h>

namespace halvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

bool running(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == 0 && ::kill(pid, 0) == 0;
}

using Names = Scenario;

TEST_F(Names, ALocalhostSessionIsConfirmedAndRecoveredBesideOtherServersClients) {
    client_reconnects(1); // gives up soon: the recovery is Halvex's
    write_config("", "localhost");
    const std::string port = std::to_string(server->port());
    ServerSim other_port({"--host", "127.0.0.1"});
    ServerSim other_server({"--host", "127.0.0.2"});
    const auto ours = start_client(true, "localhost:" + port);
    const auto same_host = start_client(true, "localhost:" + std::to_string(other_port.port()));
    const auto stranger = start_client(true, "127.0.0.2:" + std::to_string(other_server.port()));

    const auto monitor = start_monitor();
    const std::string ours_only = " | clients: pid=" + std::to_string(ours->pid()) + " CONNECTED";
    ASSERT_TRUE(monitor->wait_for("] HEALTH CONNECTED (CONFIRMED)")) << monitor->output();
    ASSERT_TRUE(monitor->wait_for(ours_only)) << monitor->output();

    // Both sessions of the host drop and stay down past the clients' own retries.
    for (ServerSim* down : {server.get(), &other_port}) {
        down->command("stop");
        down->command("drop");
    }
    ASSERT_TRUE(monitor->wait_for("] STATE CHECKING -> WAITING_NETWORK: server TCP port "
                                  "unreachable\n"))
        << monitor->output();
    const auto back = std::chrono::steady_clock::now();
    EXPECT_EQ(server->command("start"), "ok start");
    ASSERT_TRUE(
        monitor->wait_for("] NOTIFY Remote Desktop session restored (fallback reconnect).\n"))
        << monitor->output();
    std::printf("figure: localhost session beside other servers' clients: server back -> session "
                "confirmed %.2f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count());
    EXPECT_EQ(monitor->interrupt(), 0) << monitor->output();

    // Only our stale client was closed; the other port's and the other server's clients were
    // never counted, shown or touched.
    const auto rows = actions();
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        EXPECT_NE(row.pid, same_host->pid()) << row.kind;
        EXPECT_NE(row.pid, stranger->pid()) << row.kind;
    }
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const RecoveryRow& row) {
        return row.kind == "CLOSE_CLIENT" && row.pid == ours->pid() && row.result == "ok";
    }));
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const RecoveryRow& row) { return row.kind == "LAUNCH_CLIENT"; }),
              1);
    EXPECT_THAT(monitor->output(), Not(HasSubstr("pid=" + std::to_string(same_host->pid()))));
    EXPECT_THAT(monitor->output(), Not(HasSubstr("pid=" + std::to_string(stranger->pid()))));
    EXPECT_TRUE(running(same_host->pid()));
    EXPECT_TRUE(running(stranger->pid()));
}

} // namespace
} // namespace halvex::test
