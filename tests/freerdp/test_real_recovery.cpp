// Whole recoveries of real FreeRDP clients (2.11.7 and, where installed, 3.10.3) by the real
// `halvex monitor --live`, against a real xrdp on the loopback of a namespace of its own
// (xrdp-server.sh, started by CTest around this program, which runs inside that namespace).
#include "adapters/freerdp/client_processes.hpp"
#include "adapters/freerdp/family.hpp"
#include "eventually.hpp"
#include "scenario_support.hpp"
#include "temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>

namespace halvex::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An unset variable reads as an empty string, since building a std::string from a null pointer is
// undefined. Callers such as TearDown test the result with empty().
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Reads up to the end of the stream instead of asking for a size, because files under /proc report
// size 0. A file that cannot be opened, such as that of a process already gone, gives an empty
// string and no failure.
std::string slurp(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The server's outages and mends, through the fixture's script.
void server(const std::string& command) {
    // PATH is set for this one command, so the script finds the system's tools whatever PATH the
    // test process has at the time. The quotes keep a script or state path with spaces in one
    // piece.
    const std::string line = "/usr/bin/env PATH=/usr/sbin:/usr/bin:/sbin:/bin bash '" +
                             env("HALVEX_XRDP_SCRIPT") + "' " + command + " '" +
                             env("HALVEX_XRDP_STATE") + "'";
    // A failed ASSERT leaves only this function: the test is marked failed, but the caller goes on
    // with its next step.
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// Reads the state letter behind the process name. In "4711 (xfreerdp) S 1" the last ')' is at 14
// and the state at 16. The search runs from the end because a name may itself hold a ')'. A zombie
// counts as dead, since it keeps its /proc entry until its parent reaps it; a missing entry counts
// as dead too.
bool alive(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The parameter is the client's program name. GoogleTest builds a new object for each test, so
// each gets its own data folder, home and log folder, while the xrdp server is shared and has to
// be put back into a known state by SetUp.
class RealServer : public ::testing::TestWithParam<const char*> {
protected:
    // When the client is not installed the skip ends SetUp here and the test body does not run,
    // but TearDown still does, so it has to cope with a half-prepared fixture.
    void SetUp() override {
        program_ = std::string("/usr/bin/") + GetParam();
        if (!fs::exists(program_)) {
            GTEST_SKIP() << GetParam() << " is not installed";
        }
        ::setenv("LOCALAPPDATA", data_.path().c_str(), 1);
        ::setenv("HOME", (data_.path() / "home").c_str(), 1);
        // A home of its own means the client remembers no certificate from an earlier test, so
        // trust on first use accepts whatever the server shows first.
        fs::create_directories(data_.path() / "home");
        // Only the first line counts. Without a newline, find gives npos and substr takes the
        // whole text.
        const std::string display = slurp(fs::path(env("HALVEX_XRDP_STATE")) / "display");
        ::setenv("DISPLAY", display.substr(0, display.find('\n')).c_str(), 1);
        // The monitor finds this one FreeRDP in its PATH.
        fs::create_directories(data_.path() / "bin");
        // start_monitor makes this folder the monitor's whole PATH, so with both versions
        // installed the monitor can still only find the one under test.
        fs::create_symlink(program_, data_.path() / "bin" / GetParam());
        // FreeRDP 3 and FreeRDP 2 spell trust on first use differently.
        trust = std::string(GetParam()) == "xfreerdp3" ? "/cert:tofu" : "/cert-tofu";
        // The server's clean state: a restart also ends any session a test before left.
        server("server-stop");
        // Opened before the start, so that the server does not come up behind a path that still
        // drops its traffic.
        server("blackhole-off");
        server("server-start");
    }

    // Runs after a failed ASSERT as well, so what a test would have mended itself is mended here.
    // The copy for HALVEX_KEEP comes first, while the clients' logs and the history are still in
    // place; an error in copying is ignored and does not hide the test's own failure.
    void TearDown() override {
        if (HasFailure() && !env("HALVEX_KEEP").empty()) {
            std::error_code error;
            fs::copy(halvex_dir(),
                     env("HALVEX_KEEP") + "/" + std::to_string(::getpid()) + "-" +
                         std::to_string(++kept_),
                     fs::copy_options::recursive, error);
        }
        // Every client this test or its monitor started logs into this test's folder.
        const std::string mine = "WLOG_FILEAPPENDER_OUTPUT_FILE_PATH=" + logs().string();
        // Clients are told apart by their environment, not by name or parent, so those relaunched
        // by the monitor are found too and a FreeRDP of anyone else is spared.
        for (const auto& client : freerdp::list_client_processes()) {
            const std::string environ = slurp("/proc/" + std::to_string(client.pid) + "/environ");
            if (environ.find(mine) != std::string::npos) {
                ::kill(static_cast<pid_t>(client.pid), SIGKILL);
            }
        }
        // The stranger logs to another folder, so the loop above does not match it. The check for
        // a positive id matters: kill with -1 would signal every process this user may signal.
        if (stranger_ > 0) {
            ::kill(stranger_, SIGKILL);
            ::waitpid(stranger_, nullptr, 0);
        }
        // The black hole outlives the process that set it up, so a test that stopped halfway must
        // not leave it to the next one.
        server("blackhole-off");
    }

    fs::path halvex_dir() const { return data_.path() / "Halvex"; }
    fs::path logs() const { return freerdp::log_folder(halvex_dir()); }
    // A fixed label for the figures, not asked of the program: it has to be changed by hand when
    // another version is installed.
    std::string version() const {
        return std::string(GetParam()) == "xfreerdp3" ? "3.10.3" : "2.11.7";
    }

    // Shared by write_config and start_client, so a client relaunched by the monitor logs on with
    // the same options as the user's. For xfreerdp the default is "/u:hxi32 /p: /cert-tofu
    // +auto-reconnect".
    std::string options(const std::string& user = "hxi32") const {
        return "/u:" + user + " /p: " + trust + " +auto-reconnect";
    }

    // Call it before start_monitor. The extra text is pasted as raw JSON members into "settings",
    // without a leading comma. The options go in unescaped, so they must hold no double quote or
    // backslash.
    void write_config(const std::string& extra = "") {
        fs::create_directories(halvex_dir());
        std::ofstream(halvex_dir() / "config.json")
            << "{\"profile\": {\"name\": \"Real\", \"host\": \"127.0.0.1\", \"port\": 3389, "
               "\"client\": \"freerdp\", \"freerdp_options\": \""
            << options() << "\"},\n"
            << "\"settings\": {\"tick_interval_s\": 0.5, \"health_check_interval_s\": 1.0, "
               "\"native_grace_s\": 60.0, \"native_idle_s\": 30.0, \"verify_timeout_s\": 45.0, "
               "\"network_probe_interval_s\": 1.0, \"retry_delays_s\": [2.0, 4.0, 8.0]"
            << (extra.empty() ? "" : ", " + extra) << "}}";
    }

    // The user's client, started as the desktop's "open" starts it: logging where the
    // monitor reads.
    pid_t start_client(const std::string& user = "hxi32") {
        // A launch through the product's own launcher, but from this process: it is no action of
        // the monitor, so launches() does not count it.
        freerdp::FreeRdpLauncher launcher(freerdp::LaunchSettings{.log_folder = logs(),
                                                                  .options = options(user),
                                                                  .username = "",
                                                                  .program = program_,
                                                                  .secrets = nullptr,
                                                                  .dry_run = false});
        const auto result = launcher.launch("127.0.0.1", 3389, std::nullopt);
        EXPECT_TRUE(result.pid) << result.error.value_or("");
        return result.pid ? static_cast<pid_t>(*result.pid) : -1;
    }

    // The child inherits the environment it is started with, so PATH is narrowed only around its
    // construction and then restored for the test process. Returning after the first HEALTH line
    // means that tests act on a monitor already at work.
    std::unique_ptr<HalvexProcess> start_monitor() {
        const std::string path = env("PATH");
        ::setenv("PATH", (data_.path() / "bin").c_str(), 1);
        auto monitor =
            std::make_unique<HalvexProcess>(std::vector<std::string>{"monitor", "--live"});
        ::setenv("PATH", path.c_str(), 1);
        EXPECT_TRUE(monitor->wait_for("] HEALTH ")) << monitor->output();
        return monitor;
    }

    // Opens the history anew on each call, so rows written by the running monitor since the last
    // call are seen. The rows are reversed so that back() is the latest action.
    std::vector<RecoveryRow> actions() {
        Database history(halvex_dir() / "history.db");
        auto rows = history.recovery_history(500);
        std::reverse(rows.begin(), rows.end());
        return rows;
    }
    std::vector<TransitionRow> transitions() {
        Database history(halvex_dir() / "history.db");
        auto rows = history.recent_transitions(500);
        std::reverse(rows.begin(), rows.end());
        return rows;
    }
    long launches() {
        const auto rows = actions();
        return std::count_if(rows.begin(), rows.end(),
                             [](const auto& r) { return r.kind == "LAUNCH_CLIENT"; });
    }

    // Prints a measurement and checks nothing. Call it right after the wait for the restored
    // session, as the time runs up to this call.
    void figure(const std::string& what, Clock::time_point since) {
        std::printf("figure: freerdp %s %s -> session confirmed %.2f s, relaunches %ld\n",
                    version().c_str(), what.c_str(),
                    std::chrono::duration<double>(Clock::now() - since).count(), launches());
    }

    TempDir data_;
    std::string program_;
    std::string trust;
    pid_t stranger_ = -1;
    // Static, because each test has its own fixture object. With the process id it gives every
    // kept copy its own folder: 4711-1, then 4711-2.
    static inline int kept_ = 0;
};

// Pieces of the monitor's output, matched word for word: a change of wording there makes these
// waits run out.
const std::string CONFIRMED = "] HEALTH CONNECTED (CONFIRMED)";
const std::string NATIVE_WAIT =
    "] STATE MONITORING -> NATIVE_RECONNECT_WAIT: disconnect detected; allowing native reconnect";

TEST_P(RealServer, ShortBlackHoleIsBridgedByFreeRdpsOwnReconnect) {
    write_config();
    const pid_t client = start_client();
    const auto monitor = start_monitor();
    ASSERT_TRUE(monitor->wait_for(CONFIRMED, 1, 60)) << monitor->output();

    server("blackhole-on");
    // FreeRDP notices within its keepalive (5 to 8 s); the path comes back at once after.
    ASSERT_TRUE(monitor->wait_for(NATIVE_WAIT, 1, 60)) << monitor->output();
    // Taken before the command, so the figure includes the time the script needs to open the path.
    const auto back = Clock::now();
    server("blackhole-off");
    ASSERT_TRUE(
        monitor->wait_for("] NOTIFY Remote Desktop session restored (native reconnect).", 1, 60))
        << monitor->output();
    figure("short black-hole: path back", back);
    EXPECT_EQ(monitor->interrupt(), 0);

    // The same client carries the session; Halvex never acted.
    EXPECT_TRUE(alive(client));
    // The history must be empty, not merely free of launches: any recorded action would mean that
    // the monitor stepped in during the native reconnect.
    EXPECT_TRUE(actions().empty()) << monitor->output();
}

TEST_P(RealServer, ServerRestartIsRecoveredByARelaunch) {
    write_config();
    const pid_t client = start_client();
    const auto monitor = start_monitor();
    ASSERT_TRUE(monitor->wait_for(CONFIRMED, 1, 60)) << monitor->output();

    // xrdp stopped: the session ends (ERRINFO_LOGOFF_BY_USER, exit 12), no reconnect helps.
    server("server-stop");
    ASSERT_TRUE(monitor->wait_for(
        "] STATE CHECKING -> WAITING_NETWORK: server TCP port unreachable", 1, 60))
        << monitor->output();
    // The old client has to be gone before the server returns; otherwise the restored session
    // might be its own and not that of a relaunch.
    EXPECT_TRUE(eventually([&] { return !alive(client); }));
    const auto back = Clock::now();
    server("server-start");
    ASSERT_TRUE(
        monitor->wait_for("] NOTIFY Remote Desktop session restored (fallback reconnect).", 1, 120))
        << monitor->output();
    figure("server restart: server back", back);
    EXPECT_EQ(monitor->interrupt(), 0);

    // The latest action must be the launch, and the process it recorded must still run, so the
    // session is carried by the client that the monitor started.
    const auto rows = actions();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().kind, "LAUNCH_CLIENT");
    ASSERT_TRUE(rows.back().pid);
    EXPECT_TRUE(alive(static_cast<pid_t>(*rows.back().pid)));
}

TEST_P(RealServer, ChangedCertificateWaitsForTheUserWithoutLooping) {
    write_config();
    start_client();
    const auto monitor = start_monitor();
    ASSERT_TRUE(monitor->wait_for(CONFIRMED, 1, 60)) << monitor->output();

    // The first session made the client remember the old certificate. The new one is put in place
    // while the server is down, so the relaunched client meets it at its first connection and
    // prompts.
    server("server-stop");
    server("new-cert");
    server("server-start");
    ASSERT_TRUE(monitor->wait_for("-> AUTHENTICATION_REQUIRED: new client needs user action "
                                  "(131080 (0x20008)",
                                  1, 120))
        << monitor->output();
    const long launched = launches();
    // The one relaunch is what ran into the prompt. The wait below is longer than the first retry
    // delays of 2 and 4 s in write_config, so a loop would show as a second launch.
    EXPECT_EQ(launched, 1);
    // It stays with the user: no other launch while the prompt is left unanswered.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    EXPECT_EQ(launches(), launched) << monitor->output();
    EXPECT_EQ(monitor->interrupt(), 0);
    server("server-stop"); // the next test's server gets a certificate it has not seen
}

TEST_P(RealServer, RefusedLogonWaitsForTheUserWithoutLooping) {
    write_config();
    // Only this client gets the unknown user; the configuration keeps the default one. A relaunch
    // would therefore log on and hide the refusal, which is why the history has to stay empty.
    const pid_t client = start_client("hxi32x");
    const auto monitor = start_monitor();
    // Open at xrdp's logon screen; the rdpdr handshake never comes.
    ASSERT_TRUE(monitor->wait_for("-> AUTHENTICATION_REQUIRED", 1, 90)) << monitor->output();
    EXPECT_TRUE(monitor->count("2055 (0x807): Login failed") > 0) << monitor->output();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_TRUE(actions().empty()) << monitor->output();
    // The client is left open, so the user can still log on at the server's screen.
    EXPECT_TRUE(alive(client));
    EXPECT_EQ(monitor->interrupt(), 0);
}

TEST_P(RealServer, AnotherServersClientIsNeverTouched) {
    write_config();
    // Someone else's FreeRDP to 127.0.0.2, which stands for another server (another account,
    // so that the two sessions do not take each other over).
    const std::string stranger_logs = (data_.path() / "stranger").string();
    fs::create_directories(stranger_logs);
    const std::string args =
        "WLOG_APPENDER=file WLOG_FILEAPPENDER_OUTPUT_FILE_PATH=" + stranger_logs + " " + program_ +
        " /v:127.0.0.2 " + options("hxi32b") + " </dev/null >/dev/null 2>&1";
    // Each exec replaces the process and keeps its id: the shell becomes env, and env becomes
    // FreeRDP. So stranger_ is the id of the client itself, which alive and TearDown rely on.
    stranger_ = spawn({"/bin/sh", "-c", "exec env " + args});
    const pid_t client = start_client();
    const auto monitor = start_monitor();
    ASSERT_TRUE(monitor->wait_for(CONFIRMED, 1, 60)) << monitor->output();

    // Our client crashes; Halvex relaunches it and leaves the stranger alone.
    ::kill(client, SIGKILL);
    ASSERT_TRUE(
        monitor->wait_for("] NOTIFY Remote Desktop session restored (fallback reconnect).", 1, 120))
        << monitor->output();
    EXPECT_EQ(monitor->interrupt(), 0);
    EXPECT_TRUE(alive(stranger_));
    for (const auto& row : actions()) {
        // No action may name the stranger's process. An action without a process id compares
        // unequal and passes.
        EXPECT_NE(row.pid, std::optional<std::int64_t>(stranger_)) << row.kind;
    }
}

TEST_P(RealServer, CloseAsksTheWindowAndTheClientEndsCleanly) {
    // No monitor here: launcher and event source are used directly, so nothing relaunches the
    // client once it is closed.
    freerdp::FreeRdpLauncher launcher(freerdp::LaunchSettings{.log_folder = logs(),
                                                              .options = options(),
                                                              .username = "",
                                                              .program = program_,
                                                              .secrets = nullptr,
                                                              .dry_run = false});
    const auto started = launcher.launch("127.0.0.1", 3389, std::nullopt);
    // Both values are needed, because close takes the id together with the creation time to know
    // the process again.
    ASSERT_TRUE(started.pid && started.create_time) << started.error.value_or("");
    freerdp::FreeRdpEventSource events(logs());
    std::vector<RdpEvent> seen;
    const auto has = [&](int id) {
        return std::any_of(seen.begin(), seen.end(),
                           [&](const auto& e) { return e.event_id == id; });
    };
    ASSERT_TRUE(eventually(
        [&] {
            // Events are gathered in seen across the polls, because one read may bring several and
            // the wait looks for just one of them.
            for (auto& e : events.read_new()) {
                seen.push_back(std::move(e));
            }
            return has(1027);
        },
        60));
    // Another creation time: a process that took over the id is never closed.
    EXPECT_FALSE(launcher.close(*started.pid, *started.create_time - 100, 5.0));
    EXPECT_TRUE(alive(static_cast<pid_t>(*started.pid)));
    // WM_DELETE_WINDOW: FreeRDP disconnects and ends with 0, well before SIGTERM's turn.
    const auto asked = Clock::now();
    EXPECT_TRUE(launcher.close(*started.pid, *started.create_time, 5.0));
    // Ending sooner than TERM_AFTER_S shows that the window's close request was enough and the
    // signal was not needed.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(),
              freerdp::FreeRdpLauncher::TERM_AFTER_S);
    ASSERT_TRUE(eventually([&] {
        for (auto& e : events.read_new()) {
            seen.push_back(std::move(e));
        }
        return has(1026);
    }));
    // Looks at the last event, not just any 1026: a connection attempt after the disconnect would
    // stand behind it and fail the check.
    const auto last = seen.back();
    EXPECT_EQ(last.event_id, 1026);
    EXPECT_EQ(last.disconnect_reason(), 1) << "local close";
}

// The program name becomes part of the test's name, where GoogleTest allows only letters, digits
// and underscores. SetUp and version() treat any name but xfreerdp3 as FreeRDP 2, so a new value
// needs a look at both.
INSTANTIATE_TEST_SUITE_P(Versions, RealServer, ::testing::Values("xfreerdp", "xfreerdp3"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace halvex::test
