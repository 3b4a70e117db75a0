#pragma once

// In-memory stand-ins for the engine's five interfaces and its clock. Plain public state: a
// test sets what the platform answers and reads what the engine asked for.

#include "core/engine.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex::test {

// Hand-driven wall and monotonic time.
struct ManualClock {
    double wall = 1'000'000.0;
    double monotonic = 500.0;

    // Both advance together.
    void advance(double seconds) {
        wall += seconds;
        monotonic += seconds;
    }
    // An engine clock reading this object; it must outlive the engine.
    EngineClock clock();
};

class FakeEventSource : public EventSource {
public:
    std::vector<RdpEvent> history;       // what read_all returns
    std::deque<RdpEvent> pending;        // what the next read_new returns
    std::function<void()> on_read_new;   // called at the start of every read_new
    std::optional<std::string> fail_new; // read_new throws this once (after consuming pending)
    int read_all_calls = 0;
    int read_new_calls = 0;

    std::vector<RdpEvent> read_all() override;
    std::vector<RdpEvent> read_new() override;

    // Appends a record with the next record id.
    RdpEvent write(int event_id, std::int64_t pid, double time, EventData data = {},
                   std::optional<std::string> activity_id = std::nullopt);

private:
    std::int64_t next_record_ = 1;
};

class FakeProcesses : public Processes {
public:
    LiveProcesses live;
    // Answers of the two checks; the defaults say "nothing found".
    std::optional<std::set<std::int64_t>> tcp = std::set<std::int64_t>{};
    std::optional<std::set<std::int64_t>> dialogs = std::set<std::int64_t>{};
    // Clients connected to the server's addresses on another port.
    std::optional<std::set<std::int64_t>> elsewhere = std::set<std::int64_t>{};

    int list_calls = 0;
    int tcp_calls = 0;
    int dialog_calls = 0;
    std::set<std::int64_t> last_tcp_pids;
    std::set<std::string> last_server_ips;
    int last_port = 0;
    std::set<std::int64_t> last_dialog_pids;

    LiveProcesses list_clients() override;
    std::optional<std::set<std::int64_t>>
    pids_with_established_tcp(const std::set<std::int64_t>& pids,
                              const std::set<std::string>& server_ips, int port) override;
    std::optional<std::set<std::int64_t>>
    pids_with_dialog(const std::set<std::int64_t>& pids) override;
    std::optional<std::set<std::int64_t>>
    pids_with_established_tcp_elsewhere(const std::set<std::int64_t>& pids,
                                        const std::set<std::string>&, int) override {
        if (!elsewhere) {
            return std::nullopt;
        }
        std::set<std::int64_t> found;
        for (const auto pid : pids) {
            if (elsewhere->contains(pid)) {
                found.insert(pid);
            }
        }
        return found;
    }

    void add(std::int64_t pid, double create_time) { live.emplace_back(pid, create_time); }
    void remove(std::int64_t pid);
};

class FakeNetwork : public Network {
public:
    bool up = true;
    bool reachable = true;
    std::set<std::string> addresses{"10.0.0.5"};

    int up_calls = 0;
    int probe_calls = 0;
    int resolve_calls = 0;

    bool local_network_up() override;
    bool tcp_reachable(const std::string& host, int port) override;
    std::set<std::string> resolve(const std::string& host) override;
};

class FakeLauncher : public Launcher {
public:
    struct Launch {
        std::string host;
        int port = 0;
        std::optional<std::string> rdp_file;
    };
    struct Close {
        std::int64_t pid = 0;
        std::optional<double> expected_create_time;
        double grace_s = 0.0;
    };

    bool dry = false;
    // Results handed out in order; once used up, each launch starts a new process (next_pid).
    std::deque<LaunchResult> results;
    std::int64_t next_pid = 7000;
    bool close_answer = true;
    // Clients running as administrator: listed like any other, but neither asked to close nor
    // ended (close answers false, close_outcome DENIED) and left running.
    std::set<std::int64_t> elevated;
    // When set, a launched process appears in and a closed one leaves this process list.
    std::shared_ptr<FakeProcesses> processes;

    std::vector<Launch> launches;
    std::vector<Close> closes;

    bool dry_run() const override { return dry; }
    LaunchResult launch(const std::string& host, int port,
                        const std::optional<std::string>& rdp_file) override;
    bool close(std::int64_t pid, std::optional<double> expected_create_time,
               double grace_s) override;
    CloseOutcome close_outcome(std::int64_t pid, std::optional<double> expected_create_time,
                               double grace_s) override;

    double launch_create_time = 0.0; // creation time given to started processes
};

class FakeStore : public Store {
public:
    struct TransitionRow {
        std::string profile;
        Transition transition;
        std::string health;
        std::optional<std::int64_t> incident_id;
        std::optional<std::int64_t> attempt;
    };
    struct ActionRow {
        std::string profile;
        std::string kind;
        std::optional<std::int64_t> pid;
        std::optional<std::int64_t> incident_id;
        std::string result;
        std::string message;
    };

    std::vector<std::pair<std::string, std::vector<RdpEvent>>> event_batches;
    // When set, every write also appends "events", "transition" or "action" here, so a test can
    // see the order of writes next to other calls.
    std::vector<std::string>* journal = nullptr;
    std::vector<TransitionRow> transitions;
    std::vector<ActionRow> actions;

    void add_events(std::string_view profile, const std::vector<RdpEvent>& events) override;
    void add_transition(std::string_view profile, const Transition& transition,
                        std::string_view health, std::optional<std::int64_t> incident_id,
                        std::optional<std::int64_t> attempt) override;
    void add_action(std::string_view profile, std::string_view kind,
                    std::optional<std::int64_t> pid, std::optional<std::int64_t> incident_id,
                    std::string_view result, std::string_view message) override;
};

// Builders for events as the client writes them.
EventData value_item(const std::string& value);

} // namespace halvex::test
