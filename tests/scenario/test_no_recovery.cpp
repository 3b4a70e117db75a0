// Cases in which the system must not act: a failed logon and the user's own close.
#include "scenario_support.hpp"

#include <gmock/gmock.h>
#include <sys/wait.h>

namespace halvex::test {
namespace {

using ::testing::HasSubstr;

using NoRecovery = Scenario;

// The monitor is already running when the client fails, so it sees the disconnect happen. It must
// tell the user once and then stay passive.
TEST_F(NoRecovery, FailedLogonWaitsForTheUserAndLaunchesNothing) {
    write_config();
    // Has to precede the client's start, so that its first logon is the one refused.
    EXPECT_EQ(server->command("refuse"), "ok refuse");
    const auto monitor = start_monitor();
    // Without waiting for the logon: it never comes, and the wait would fail the test.
    const auto client = start_client(false);
    ASSERT_TRUE(monitor->wait_for("] STATE MONITORING -> AUTHENTICATION_REQUIRED: client reported "
                                  "an authentication/user-interaction disconnect\n"))
        << monitor->output();
    EXPECT_THAT(monitor->output(),
                HasSubstr("] NOTIFY Remote Desktop disconnected: user action required (2055 "
                          "(0x807): Login failed [observed])\n"));
    EXPECT_THAT(monitor->output(), HasSubstr(" reason=2055 (0x807): Login failed [observed]\n"));
    // Two more heartbeats in that phase, and still nothing launched.
    const std::string waiting = "phase=AUTHENTICATION_REQUIRED health=AUTHENTICATION_REQUIRED";
    // Two heartbeats in this phase give the monitor time for a launch, so the zero count below
    // means something.
    ASSERT_TRUE(monitor->wait_for(waiting, 2)) << monitor->output();
    EXPECT_EQ(monitor->count("launching Remote Desktop"), 0u);
    EXPECT_EQ(monitor->interrupt(), 0);
    EXPECT_EQ(monitor->lines().back(), "stopped");

    EXPECT_TRUE(actions().empty());
    // The test's own client is still running and is the sole one, which also rules out a launch
    // that was not logged.
    EXPECT_EQ(clients_of_root(root()), std::vector<pid_t>{client->pid()});
    const auto rows = transitions();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].new_phase, "AUTHENTICATION_REQUIRED");
    EXPECT_EQ(rows[1].health, "AUTHENTICATION_REQUIRED");
}

// Here the client is logged on before the monitor starts, so the monitor finds a healthy session
// and then sees it closed.
TEST_F(NoRecovery, UserClosingTheClientIsLeftAlone) {
    write_config();
    const auto client = start_client();
    const auto monitor = start_monitor();
    ASSERT_TRUE(monitor->wait_for("] HEALTH CONNECTED (CONFIRMED)")) << monitor->output();

    close_windows_of(client->pid());
    ASSERT_TRUE(monitor->wait_for(
        " reason=1 (0x1): Local disconnection (window closed by user) [observed]\n"))
        << monitor->output();
    // Reaps the client, which is a child of the test. Zero means still running; the pid or an
    // error ends the wait.
    EXPECT_TRUE(eventually([&] { return ::waitpid(client->pid(), nullptr, WNOHANG) != 0; }));
    // Past the settle time of an exited client, heartbeats go on with nothing done.
    ASSERT_TRUE(monitor->wait_for("] heartbeat ", monitor->count("] heartbeat ") + 5))
        << monitor->output();
    // Neither a notice nor a change of phase: the close shows up in the output as a disconnect
    // reason alone.
    EXPECT_EQ(monitor->count("] NOTIFY "), 0u);
    EXPECT_EQ(monitor->count("] STATE "), 1u); // STOPPED -> MONITORING only
    EXPECT_EQ(monitor->interrupt(), 0);
    EXPECT_EQ(monitor->lines().back(), "stopped");

    EXPECT_TRUE(actions().empty());
    EXPECT_TRUE(clients_of_root(root()).empty());
    const auto rows = transitions();
    // The single row is the start of monitoring, so the history agrees with the one STATE line
    // counted above.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].new_phase, "MONITORING");
}

} // namespace
} // namespace halvex::test
