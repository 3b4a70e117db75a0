// Ending `halvex monitor` while a tick is still busy.
#include "scenario_support.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gmock/gmock.h>
#include <thread>

namespace halvex::test {
namespace {

using ::testing::EndsWith;

class Shutdown : public Scenario {
protected:
    void TearDown() override {
        ::unsetenv("HALVEX_SIM_IGNORE_CLOSE");
        Scenario::TearDown();
    }
};

// A hung stale client makes the close wait out its grace period; Ctrl+C pressed twice
// meanwhile still ends with "stopped", exit code 0 and the tick's actions in the history.
TEST_F(Shutdown, SecondCtrlCDuringALongTickStillStopsCleanly) {
    client_reconnects(0);
    ::setenv("HALVEX_SIM_IGNORE_CLOSE", "1", 1);
    write_config("\"native_idle_s\": 20.0");
    const auto client = start_client();
    const auto monitor = start_monitor();
    ASSERT_TRUE(monitor->wait_for("] HEALTH CONNECTED (CONFIRMED)")) << monitor->output();

    server->command("drop");
    // Printed just before the close of the stale client starts.
    ASSERT_TRUE(monitor->wait_for("] STATE CHECKING -> VERIFYING: launching Remote Desktop"))
        << monitor->output();
    ::kill(monitor->pid(), SIGINT);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(monitor->interrupt(), 0) << monitor->output(); // the second Ctrl+C
    EXPECT_THAT(monitor->output(), EndsWith("stopped\n"));

    // The history was closed whole: the tick that was running finished and was recorded.
    const auto rows = actions();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].kind, "CLOSE_CLIENT");
    EXPECT_EQ(rows[0].pid, client->pid());
    EXPECT_EQ(rows[0].result, "ok");
    EXPECT_FALSE(transitions().empty());
}

} // namespace
} // namespace halvex::test
