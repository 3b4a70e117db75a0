// Outages that the system recovers from, end to end through the real binary.
#include "scenario_support.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <unistd.h>

namespace halvex::test {
namespace {

using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;

// Compares single rows by their pair of phases, so it proves that a step happened but not when,
// how often or for what reason.
bool has_transition(const std::vector<TransitionRow>& rows, const std::string& from,
                    const std::string& to) {
    return std::any_of(rows.begin(), rows.end(), [&](const TransitionRow& r) {
        return r.old_phase == from && r.new_phase == to;
    });
}

// Prints the time from `since` to now and the relaunches, the figures that the Windows runs of
// the same recoveries print beside them.
void print_figure(const std::string& scenario, std::chrono::steady_clock::time_point since,
                  const std::vector<RecoveryRow>& actions) {
    // Counts launch rows whatever their result, so a failed attempt shows up in the figure as
    // well.
    const auto relaunches = std::count_if(actions.begin(), actions.end(), [](const auto& row) {
        return row.kind == "LAUNCH_CLIENT";
    });
    std::printf("figure: %s -> session confirmed %.2f s, relaunches %td\n", scenario.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count(),
                relaunches);
}

// Ends the monitor with Ctrl+C: "stopped" and exit code 0.
void interrupt(HalvexProcess& monitor) {
    // HalvexProcess::interrupt() drains the pipe before it returns, so the last line read below
    // really is the final one.
    EXPECT_EQ(monitor.interrupt(), 0) << monitor.output();
    EXPECT_EQ(monitor.lines().back(), "stopped");
}

using Recovery = Scenario;

TEST_F(Recovery, OutageRecoveredByTheClientsOwnReconnection) {
    // Sixty attempts half a second apart keep the client trying for about 30 s, and the grace is
    // raised from 1 s to 30 s. With the short defaults the monitor could take over before the
    // server is back.
    client_reconnects(60);
    write_config("\"native_grace_s\": 30.0");
    const auto client = start_client();
    const auto monitor = start_monitor();
    ASSERT_TRUE(monitor->wait_for("] HEALTH CONNECTED (CONFIRMED)")) << monitor->output();

    // The server stops accepting before the sessions are cut. In the other order the client could
    // reconnect at once and there would be no outage to observe.
    server->command("stop");
    server->command("drop");
    ASSERT_TRUE(monitor->wait_for(
        "] STATE MONITORING -> NATIVE_RECONNECT_WAIT: disconnect detected; allowing native "
        "reconnect\n"))
        << monitor->output();
    EXPECT_TRUE(monitor->wait_for("] NOTIFY Remote Desktop disconnected: connection lost (2308"));
    // Taken before the start command, so the printed figure includes the time the server needs to
    // listen again.
    const auto back = std::chrono::steady_clock::now();
    EXPECT_EQ(server->command("start"), "ok start");
    ASSERT_TRUE(monitor->wait_for("] NOTIFY Remote Desktop session restored (native reconnect).\n"))
        << monitor->output();
    // The monitor is still running here, so the history is read while it has the database open.
    print_figure("short outage: server back", back, actions());
    EXPECT_THAT(monitor->output(),
                HasSubstr("] STATE NATIVE_RECONNECT_WAIT -> MONITORING: session confirmed (event "
                          "1027)\n"));
    interrupt(*monitor);

    // The same client carries the session; the system never acted.
    EXPECT_EQ(clients_of_root(root()), std::vector<pid_t>{client->pid()});
    EXPECT_TRUE(actions().empty());
    const auto rows = transitions();
    EXPECT_TRUE(has_transition(rows, "MONITORING", "NATIVE_RECONNECT_WAIT"));
    EXPECT_TRUE(has_transition(rows, "NATIVE_RECONNECT_WAIT", "MONITORING"));
    // This is the step that launches a client, so its absence shows that the recovery was left to
    // the client itself.
    EXPECT_FALSE(has_transition(rows, "CHECKING", "VERIFYING"));
}

TEST_F(Recovery, ClientGivesUpAndIsReplaced) {
    client_reconnects(0);                    // the dialog at once
    write_config("\"native_idle_s\": 20.0"); // so the dialog, not the silence, hands over
    const auto client = start_client();
    const auto monitor = start_monitor();
    ASSERT_TRUE(monitor->wait_for("] HEALTH CONNECTED (CONFIRMED)")) << monitor->output();

    // Only the sessions are cut and the server keeps accepting, so a replacement client can
    // connect immediately and no wait for the network is expected.
    server->command("drop");
    ASSERT_TRUE(monitor->wait_for("] STATE NATIVE_RECONNECT_WAIT -> CHECKING: native reconnect "
                                  "gave up (mstsc error dialog shown)\n"))
        << monitor->output();
    ASSERT_TRUE(
        monitor->wait_for("] NOTIFY Remote Desktop session restored (fallback reconnect).\n"))
        << monitor->output();
    // Launching precedes the notice of the restored session, so this line must already be in the
    // output and needs no wait of its own.
    EXPECT_THAT(monitor->output(),
                HasSubstr("] STATE CHECKING -> VERIFYING: launching Remote Desktop (attempt #1)"));
    EXPECT_THAT(monitor->output(),
                HasSubstr("] STATE VERIFYING -> MONITORING: session confirmed (event 1027)\n"));
    interrupt(*monitor);

    // The stale client was closed and one new client carries the session.
    EXPECT_TRUE(eventually([&] { return ::waitpid(client->pid(), nullptr, WNOHANG) != 0; }));
    const auto rows = actions();
    // Exactly one close followed by one launch; a retry or a second close would add a row. The
    // index checks below rely on the oldest-first order.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, "CLOSE_CLIENT");
    EXPECT_EQ(rows[0].pid, client->pid());
    EXPECT_EQ(rows[0].result, "ok");
    EXPECT_EQ(rows[1].kind, "LAUNCH_CLIENT");
    EXPECT_EQ(rows[1].result, "launched");
    // The pid is optional, so it is asserted before it is dereferenced for the comparison with the
    // running clients.
    ASSERT_TRUE(rows[1].pid);
    // Both actions have to belong to the same outage, not to two incidents opened one after the
    // other.
    EXPECT_EQ(rows[0].incident_id, rows[1].incident_id);
    EXPECT_EQ(clients_of_root(root()), std::vector<pid_t>{static_cast<pid_t>(*rows[1].pid)});
    EXPECT_TRUE(has_transition(transitions(), "VERIFYING", "MONITORING"));
}

TEST_F(Recovery, CrashedClientIsRelaunchedAfterTheSettleTime) {
    write_config();
    auto client = start_client();
    const auto monitor = start_monitor();
    ASSERT_TRUE(monitor->wait_for("] HEALTH CONNECTED (CONFIRMED)")) << monitor->output();
    // Saved while the client still runs, because the expected message names a process that is gone
    // by then.
    const auto crashed = client->pid();

    const auto killed = std::chrono::steady_clock::now();
    client->kill_and_reap();
    ASSERT_TRUE(monitor->wait_for("] NOTIFY Remote Desktop disconnected: client " +
                                  std::to_string(crashed) +
                                  " exited without a disconnect event (crash/kill)\n"))
        << monitor->output();
    // The phase goes straight to CHECKING, without NATIVE_RECONNECT_WAIT: with the process gone,
    // no client is left to reconnect by itself.
    EXPECT_THAT(monitor->output(), HasSubstr("] STATE MONITORING -> CHECKING: client process "
                                             "exited without user disconnect\n"));
    ASSERT_TRUE(
        monitor->wait_for("] NOTIFY Remote Desktop session restored (fallback reconnect).\n"))
        << monitor->output();
    print_figure("client killed: kill", killed, actions());
    interrupt(*monitor);

    const auto rows = actions();
    ASSERT_EQ(rows.size(), 1u); // nothing left to close
    EXPECT_EQ(rows[0].kind, "LAUNCH_CLIENT");
    EXPECT_EQ(rows[0].result, "launched");
    EXPECT_EQ(clients_of_root(root()).size(), 1u);
    EXPECT_TRUE(has_transition(transitions(), "MONITORING", "CHECKING"));
}

// `monitor --rdp-file session.rdp` given in one folder, while the client starts in the user's
// profile folder: the relaunched client opens the file that was checked, and the session is
// restored at the first launch.
TEST_F(Recovery, ARelativeRdpFileIsTheFolderItWasGivenIn) {
    write_config();
    const TempDir work;
    const TempDir profile;
    std::ofstream(work.path() / "session.rdp")
        << "full address:s:127.0.0.1:" << server->port() << "\n";
    // Copied into a string because the setenv below may invalidate the pointer getenv returned. An
    // unset HOME is treated as an empty one.
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    ::setenv("HOME", profile.path().c_str(), 1);
    // The working folder and HOME belong to the whole test process. Both are put back before the
    // first ASSERT, which could otherwise leave the test early with them changed for the tests
    // that follow.
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    auto client = start_client();
    // Built directly because start_monitor() takes no arguments; the wait for the first HEALTH
    // line is therefore made below. The child got its working folder when it was spawned, so the
    // test can change back right after.
    const auto monitor = std::make_unique<HalvexProcess>(
        std::vector<std::string>{"monitor", "--live", "--rdp-file", "session.rdp"});
    std::filesystem::current_path(here);
    ::setenv("HOME", home.c_str(), 1);
    ASSERT_TRUE(monitor->wait_for("] HEALTH CONNECTED (CONFIRMED)")) << monitor->output();

    // Killing the client rules out its own reconnection, so the session can only return through a
    // launch by the monitor.
    client->kill_and_reap();
    ASSERT_TRUE(
        monitor->wait_for("] NOTIFY Remote Desktop session restored (fallback reconnect).\n"))
        << monitor->output();
    interrupt(*monitor);

    const auto rows = actions();
    // One row means one launch: nothing was left to close and no second attempt was needed.
    ASSERT_EQ(rows.size(), 1u) << monitor->output();
    EXPECT_EQ(rows[0].kind, "LAUNCH_CLIENT");
    EXPECT_EQ(rows[0].result, "launched");
    EXPECT_EQ(clients_of_root(root()).size(), 1u);
}

TEST_F(Recovery, WaitsForTheServerThenRecovers) {
    // Without retries the client cannot return by itself once the server is back, so the recovery
    // has to be the monitor's.
    client_reconnects(0);
    write_config();
    const auto client = start_client();
    const auto monitor = start_monitor();
    ASSERT_TRUE(monitor->wait_for("] HEALTH CONNECTED (CONFIRMED)")) << monitor->output();

    server->command("stop");
    server->command("drop");
    ASSERT_TRUE(
        monitor->wait_for("] STATE CHECKING -> WAITING_NETWORK: server TCP port unreachable\n"))
        << monitor->output();
    EXPECT_TRUE(monitor->wait_for(" HEALTH SERVER_UNREACHABLE ")) << monitor->output();
    // It keeps waiting (one more re-check at least) and launches nothing meanwhile.
    ASSERT_TRUE(monitor->wait_for("] STATE WAITING_NETWORK -> CHECKING: re-checking network\n"));
    // Has to be checked before the server starts again, since count() covers the whole output and
    // a launch is expected from then on.
    EXPECT_EQ(monitor->count("STATE CHECKING -> VERIFYING"), 0u);
    const auto back = std::chrono::steady_clock::now();
    EXPECT_EQ(server->command("start"), "ok start");
    ASSERT_TRUE(
        monitor->wait_for("] NOTIFY Remote Desktop session restored (fallback reconnect).\n"))
        << monitor->output();
    print_figure("outage past the client's retries: server back", back, actions());
    interrupt(*monitor);

    const auto rows = transitions();
    EXPECT_TRUE(has_transition(rows, "CHECKING", "WAITING_NETWORK"));
    EXPECT_TRUE(has_transition(rows, "VERIFYING", "MONITORING"));
    const auto done = actions();
    ASSERT_FALSE(done.empty());
    // Only the last action is pinned down; how many came before it is left open, unlike in the
    // tests that expect an exact number of rows.
    EXPECT_EQ(done.back().kind, "LAUNCH_CLIENT");
    EXPECT_EQ(done.back().result, "launched");
}

} // namespace
} // namespace halvex::test
