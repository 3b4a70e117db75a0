/*
 * Runs the real binary and the simulated clients as child processes and reads back what they did.
 * A HalvexProcess gathers its child's output on a reader thread into one mutex-guarded string, and
 * the waiting helpers poll that string. SetUp exports the environment for the processes started
 * later and creates the server, whose port write_config and start_client need. clients_of_root
 * searches for that same SystemRoot value, so TearDown can also end clients that are not children
 * of the test.
 */
#include "scenario_support.hpp"

#include "adapters/windows_events.hpp"
#include "platform/window.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace halvex::test {

// ---------------------------------------------------------------------------------------------

HalvexProcess::HalvexProcess(const std::vector<std::string>& arguments) {
    int out[2];
    // Close-on-exec keeps both ends out of other programs the test starts; a stray copy of the
    // write end would hold back the reader's end of file.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> args{(bin_dir() / "halvex").string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // Both output streams share the write end, so their text arrives in one sequence. The parent's
    // own copy is closed next, or the reader would never see end of file.
    pid_ = spawn(std::move(args), -1, out[1], out[1]);
    ::close(out[1]);
    from_child_ = out[0];
    reader_ = std::thread([this] {
        char chunk[4096];
        while (true) {
            const auto got = ::read(from_child_, chunk, sizeof chunk);
            // A signal can interrupt the read without ending the stream, so it is retried; zero
            // (end of file) or another error ends the thread.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return;
            }
            // Taken only for the append, never during the blocking read, so output() stays
            // available while the child is silent.
            std::lock_guard lock(mutex_);
            output_.append(chunk, static_cast<std::size_t>(got));
        }
    });
}

HalvexProcess::~HalvexProcess() {
    // Once interrupt() has reaped the child its pid may belong to another process, so it must not
    // be signalled again.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // The reader still uses the descriptor, so it is joined before the close. The join returns
    // once the last copy of the write end is gone.
    reader_.join();
    ::close(from_child_);
}

std::string HalvexProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

std::vector<std::string> HalvexProcess::lines() const {
    std::istringstream in(output());
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

std::size_t HalvexProcess::count(const std::string& text) const {
    const std::string all = output();
    std::size_t n = 0;
    // Advancing by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
        ++n;
    }
    return n;
}

bool HalvexProcess::wait_for(const std::string& text, std::size_t times, double timeout_s) const {
    // Searches everything printed since the start, so text that came before this call counts at
    // once. To wait for a repeat, raise `times`.
    return eventually([&] { return count(text) >= times; }, timeout_s);
}

int HalvexProcess::interrupt(double timeout_s) {
    ::kill(pid_, SIGINT);
    int status = 0;
    // With WNOHANG the call yields 0 while the child runs and its pid once it has ended, which
    // also reaps it.
    const bool ended =
        eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_s);
    // `reaped_` stays false here, so the destructor still kills and reaps the child.
    if (!ended) {
        return -1;
    }
    reaped_ = true;
    // Joining drains the pipe, so output() is complete on return. The empty thread put in its
    // place gives the destructor something joinable, as joining twice would throw.
    reader_.join();
    reader_ = std::thread([] {});
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------------------------------------

std::vector<pid_t> clients_of_root(const std::filesystem::path& root) {
    std::vector<pid_t> pids;
    const std::string wanted = "SystemRoot=" + root.string();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        // Only all-digit names are processes, which also keeps std::stoi below from failing on
        // other entries.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream comm(entry.path() / "comm");
        std::string image;
        if (!std::getline(comm, image) || image != "mstsc.exe") {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string stat_line;
        std::getline(stat, stat_line);
        // The name in parentheses may itself hold spaces or a ')', so the last one is sought. In
        // "812 (mstsc.exe) S 1" the state is two characters after it: "S".
        const auto state_at = stat_line.rfind(')');
        if (state_at == std::string::npos || stat_line.substr(state_at + 2, 1) == "Z") {
            continue; // ended, not yet reaped
        }
        std::ifstream environ(entry.path() / "environ");
        // Entries end in NUL, not newline. Comparing the whole entry keeps a root such as /tmp/a
        // from matching /tmp/ab.
        for (std::string variable; std::getline(environ, variable, '\0');) {
            if (variable == wanted) {
                pids.push_back(static_cast<pid_t>(std::stoi(name)));
                break;
            }
        }
    }
    return pids;
}

void Scenario::SetUp() {
    ::setenv("LOCALAPPDATA", data_.path().c_str(), 1);
    ::setenv("SystemRoot", root_.path().c_str(), 1);
    ::setenv("HALVEX_SIM_RECONNECT_INTERVAL_S", "0.5", 1);
    ::setenv("HALVEX_SIM_CONNECT_TIMEOUT_S", "2", 1);
    ::setenv("HALVEX_SIM_POLL_S", "0.05", 1);
    client_reconnects(3);
    std::filesystem::create_directories(root() / "System32");
    std::filesystem::create_symlink(bin_dir() / "mstsc.exe", root() / "System32" / "mstsc.exe");
    server = std::make_unique<ServerSim>();
}

void Scenario::TearDown() {
    // The clients the monitor launched run detached: end them here.
    for (const pid_t pid : clients_of_root(root())) {
        ::kill(pid, SIGKILL);
    }
    server.reset();
}

void Scenario::write_config(const std::string& extra, const std::string& host) {
    std::filesystem::create_directories(data_dir());
    // `extra` goes after the defaults, so a repeated key follows its default: native_grace_s 1.0,
    // then 30.0. The temporary stream closes at the end of the statement, so the file is complete
    // on return.
    std::ofstream(data_dir() / "config.json")
        << "{\"profile\": {\"name\": \"Scenario\", \"host\": \"" << host
        << "\", \"port\": " << server->port() << "},\n"
        << "\"settings\": {\"tick_interval_s\": 0.5, \"health_check_interval_s\": 1.0, "
           "\"heartbeat_interval_s\": 2.0, \"native_grace_s\": 1.0, \"native_idle_s\": 3.0, "
           "\"native_max_wait_s\": 40.0, \"verify_timeout_s\": 10.0, "
           "\"network_probe_interval_s\": 1.0, \"retry_delays_s\": [1.0, 2.0], "
           "\"retry_max_delay_s\": 5.0"
        << (extra.empty() ? "" : ", " + extra) << "}}";
}

void Scenario::client_reconnects(int attempts) {
    ::setenv("HALVEX_SIM_RECONNECT_ATTEMPTS", std::to_string(attempts).c_str(), 1);
}

std::unique_ptr<ChildProcess> Scenario::start_client(bool wait_for_logon,
                                                     const std::string& address) {
    auto client = std::make_unique<ChildProcess>(std::vector<std::string>{
        (root() / "System32" / "mstsc.exe").string(),
        "/v:" + (address.empty() ? "127.0.0.1:" + std::to_string(server->port()) : address)});
    if (wait_for_logon) {
        const auto pid = client->pid();
        // Matching the pid keeps another client's logon from ending the wait.
        EXPECT_TRUE(eventually([pid] {
            for (const auto& e : WindowsRdpEventSource().read_all()) {
                if (e.pid == pid && e.event_id == 1027) {
                    return true;
                }
            }
            return false;
        })) << "the client did not log on";
    }
    return client;
}

std::unique_ptr<HalvexProcess> Scenario::start_monitor() {
    auto monitor = std::make_unique<HalvexProcess>(std::vector<std::string>{"monitor", "--live"});
    // A miss is recorded but the monitor is still returned, so its destructor ends the process.
    EXPECT_TRUE(monitor->wait_for("] HEALTH ")) << monitor->output();
    return monitor;
}

void Scenario::close_windows_of(pid_t pid) {
    const auto windows = platform::enum_windows();
    ASSERT_TRUE(windows.ok());
    for (const auto window : windows.value()) {
        const auto owner = platform::get_window_process_id(window);
        // A window can vanish after the enumeration; one whose owner cannot be read is skipped.
        if (owner.ok() && owner.value() == static_cast<std::uint32_t>(pid) &&
            platform::is_window_visible(window)) {
            platform::post_message(window, platform::MESSAGE_CLOSE);
        }
    }
}

std::vector<TransitionRow> Scenario::transitions() {
    Database history(data_dir() / "history.db");
    auto rows = history.recent_transitions(500);
    std::reverse(rows.begin(), rows.end()); // oldest first
    return rows;
}

std::vector<RecoveryRow> Scenario::actions() {
    Database history(data_dir() / "history.db");
    auto rows = history.recovery_history(500);
    // Oldest first, as in transitions(), so rows[0] is the earliest action returned.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

} // namespace halvex::test
