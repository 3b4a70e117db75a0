/*
 * Implements the scripted answers and call records behind the engine tests. Most calls count or
 * store what was asked and then answer from public fields the test has set. Two links tie fakes
 * together: the launcher can add to and remove from a shared process list, and the store can note
 * its writes in a journal owned by the test. Nothing here locks, so a test that shares a fake
 * between threads has to order the calls itself.
 */
#include "engine_fakes.hpp"

#include <algorithm>

namespace halvex::test {

// The lambdas read the fields at each call, so a later advance or a direct assignment shows up at
// once.
EngineClock ManualClock::clock() {
    return EngineClock{[this] { return wall; }, [this] { return monotonic; }};
}

// Pending records are dropped because write puts a record in both lists: after three writes this
// returns three, and the next read_new returns none of them again.
std::vector<RdpEvent> FakeEventSource::read_all() {
    ++read_all_calls;
    pending.clear();
    return history;
}

std::vector<RdpEvent> FakeEventSource::read_new() {
    ++read_new_calls;
    // Runs before the batch is taken, so records the hook writes are part of this same read.
    if (on_read_new) {
        on_read_new();
    }
    std::vector<RdpEvent> batch(pending.begin(), pending.end());
    pending.clear();
    // The batch taken above is lost to this caller, as with a read that broke off, but its records
    // stay in history for read_all.
    if (fail_new) {
        // Copied before the reset, which destroys the stored text and makes the failure happen
        // once.
        const auto message = *fail_new;
        fail_new.reset();
        throw std::runtime_error(message);
    }
    return batch;
}

RdpEvent FakeEventSource::write(int event_id, std::int64_t pid, double time, EventData data,
                                std::optional<std::string> activity_id) {
    RdpEvent event;
    event.record_id = next_record_++;
    event.event_id = event_id;
    event.time = time;
    event.pid = pid;
    event.activity_id = std::move(activity_id);
    event.data = std::move(data);
    history.push_back(event);
    pending.push_back(event);
    return event;
}

LiveProcesses FakeProcesses::list_clients() {
    ++list_calls;
    return live;
}

std::optional<std::set<std::int64_t>>
FakeProcesses::pids_with_established_tcp(const std::set<std::int64_t>& pids,
                                         const std::set<std::string>& server_ips, int port) {
    // Arguments are recorded before the answer is chosen, so a test can check them even when the
    // check is set to fail.
    ++tcp_calls;
    last_tcp_pids = pids;
    last_server_ips = server_ips;
    last_port = port;
    // No value means the check could not answer, which differs from an empty set, meaning nothing
    // was found.
    if (!tcp) {
        return std::nullopt;
    }
    // Answers the overlap of both sets: with 1 and 2 connected and 2 and 3 asked about, the result
    // is 2. Addresses and port do not affect it.
    std::set<std::int64_t> found;
    for (const auto pid : *tcp) {
        if (pids.contains(pid)) {
            found.insert(pid);
        }
    }
    return found;
}

std::optional<std::set<std::int64_t>>
FakeProcesses::pids_with_dialog(const std::set<std::int64_t>& pids) {
    ++dialog_calls;
    last_dialog_pids = pids;
    if (!dialogs) {
        return std::nullopt;
    }
    std::set<std::int64_t> found;
    for (const auto pid : *dialogs) {
        if (pids.contains(pid)) {
            found.insert(pid);
        }
    }
    return found;
}

void FakeProcesses::remove(std::int64_t pid) {
    // An unknown pid leaves the list as it was.
    std::erase_if(live, [pid](const auto& p) { return p.first == pid; });
}

bool FakeNetwork::local_network_up() {
    ++up_calls;
    return up;
}

bool FakeNetwork::tcp_reachable(const std::string&, int) {
    ++probe_calls;
    return reachable;
}

std::set<std::string> FakeNetwork::resolve(const std::string&) {
    ++resolve_calls;
    return addresses;
}

LaunchResult FakeLauncher::launch(const std::string& host, int port,
                                  const std::optional<std::string>& rdp_file) {
    launches.push_back(Launch{host, port, rdp_file});
    // Comes after the launch is recorded and before the queue, so a dry run is still visible to
    // the test but uses up neither a prepared result nor a pid.
    if (dry) {
        return LaunchResult{};
    }
    LaunchResult result;
    if (!results.empty()) {
        result = results.front();
        results.pop_front();
    } else {
        result.pid = next_pid++;
        result.create_time = launch_create_time;
    }
    // A prepared result without a pid stands for a launch that started nothing, so the process
    // list stays unchanged. A missing creation time is listed as 0.0.
    if (result.pid && processes) {
        processes->add(*result.pid, result.create_time.value_or(0.0));
    }
    return result;
}

bool FakeLauncher::close(std::int64_t pid, std::optional<double> expected_create_time,
                         double grace_s) {
    // Goes through close_outcome, so the request is recorded once, and a denied close and a failed
    // one both come out as false.
    return close_outcome(pid, expected_create_time, grace_s) == CloseOutcome::CLOSED;
}

CloseOutcome FakeLauncher::close_outcome(std::int64_t pid,
                                         std::optional<double> expected_create_time,
                                         double grace_s) {
    closes.push_back(Close{pid, expected_create_time, grace_s});
    // Checked before the elevated set: in a dry run even an elevated pid answers CLOSED, and the
    // process stays listed.
    if (dry) {
        return CloseOutcome::CLOSED;
    }
    if (elevated.contains(pid)) {
        return CloseOutcome::DENIED;
    }
    // The process leaves the list when the close succeeds; after a failed one the engine still
    // finds it there.
    if (close_answer && processes) {
        processes->remove(pid);
    }
    return close_answer ? CloseOutcome::CLOSED : CloseOutcome::FAILED;
}

void FakeStore::add_events(std::string_view profile, const std::vector<RdpEvent>& events) {
    // The views are copied into strings, since the caller's text may be gone by the time the test
    // looks.
    event_batches.emplace_back(std::string(profile), events);
    if (journal) {
        journal->push_back("events");
    }
}

void FakeStore::add_transition(std::string_view profile, const Transition& transition,
                               std::string_view health, std::optional<std::int64_t> incident_id,
                               std::optional<std::int64_t> attempt) {
    transitions.push_back(
        TransitionRow{std::string(profile), transition, std::string(health), incident_id, attempt});
    if (journal) {
        journal->push_back("transition");
    }
}

void FakeStore::add_action(std::string_view profile, std::string_view kind,
                           std::optional<std::int64_t> pid, std::optional<std::int64_t> incident_id,
                           std::string_view result, std::string_view message) {
    actions.push_back(ActionRow{std::string(profile), std::string(kind), pid, incident_id,
                                std::string(result), std::string(message)});
    if (journal) {
        journal->push_back("action");
    }
}

EventData value_item(const std::string& value) {
    return EventData{{"Value", value}};
}

} // namespace halvex::test
