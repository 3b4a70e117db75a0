/*
 * Runs the monitoring of one server as a sequence of ticks. Each tick applies the pending update
 * and commands, feeds the process list and the new events to the tracker, adds network, TCP and
 * dialog findings, and hands an observation to the state machine, whose transitions and actions
 * are then carried out. The outcome of a launch goes back to the machine, and a launched process
 * to the tracker. Commands, settings and statistics resets are only left for the next tick to pick
 * up, so the machine changes between two steps and not during one. A replay of the event history
 * comes before the first tick of the loop.
 */
#include "core/engine.hpp"

#include "core/format.hpp"
#include "core/log.hpp"
#include "core/rdp_events.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace halvex {

namespace {

constexpr const char* LOGGER_NAME = "halvex.core.engine";

// The module's logger, looked up at each use so that a logger registered later under this name
// (by the entry point or a test) is the one written to.
Logger logger() {
    return Logger(LOGGER_NAME);
}

// A std::set iterates in ascending order, so copying it into the vector is all the sorting needed.
std::string sorted_pids_or_none(const std::set<std::int64_t>& pids) {
    if (pids.empty()) {
        return "none";
    }
    return format_pid_list(std::vector<std::int64_t>(pids.begin(), pids.end()));
}

} // namespace

// The wall clock gives seconds since the epoch, the scale of process creation times, so the two
// can be compared. The steady clock has an arbitrary start and suits only differences, such as the
// length of a tick in run().
EngineClock EngineClock::system() {
    return EngineClock{[] {
                           return std::chrono::duration<double>(
                                      std::chrono::system_clock::now().time_since_epoch())
                               .count();
                       },
                       [] {
                           return std::chrono::duration<double>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                               .count();
                       }};
}

// Builds one log fragment, for example "pid=42", the phase, then " tcp=down error-dialog". A TCP
// flag that was not determined is left out rather than shown as down.
std::string describe_client(const ClientSnapshot& client) {
    std::string text =
        "pid=" + std::to_string(client.pid) + " " + std::string(to_text(client.phase));
    if (client.tcp_established) {
        text += *client.tcp_established ? " tcp=up" : " tcp=down";
    }
    // Comparing the optional with true treats "not determined" like "no dialog": neither is
    // mentioned.
    if (client.error_dialog == true) {
        text += " error-dialog";
    }
    // The tracker keeps the last disconnect reason when a client connects again, so without the
    // phase test a connected client would show an old reason.
    if (client.phase == ClientPhase::DISCONNECTED && client.last_disconnect_reason) {
        text += " reason=" + describe_reason(client.last_disconnect_reason);
    }
    return text;
}

std::string describe_clients(const std::vector<ClientSnapshot>& clients) {
    if (clients.empty()) {
        return "none";
    }
    std::string text;
    for (const auto& client : clients) {
        if (!text.empty()) {
            text += "; ";
        }
        text += describe_client(client);
    }
    return text;
}

// The server identity, the tracker and the machine are all built from settings_, so settings_ has
// to be declared before them in the class: members are initialised in declaration order. The store
// may be null and listener callbacks may be empty; each use tests for that. Throws
// std::invalid_argument for a missing adapter, or from the tracker when no usable server name is
// given.
MonitorEngine::MonitorEngine(EngineSettings settings, std::shared_ptr<EventSource> events,
                             std::shared_ptr<Processes> processes, std::shared_ptr<Network> network,
                             std::shared_ptr<Launcher> launcher, std::shared_ptr<Store> store,
                             Listener listener, EngineClock clock)
    : settings_(std::move(settings)), server_(_server_of(settings_)), events_(std::move(events)),
      processes_(std::move(processes)), network_(std::move(network)),
      launcher_(std::move(launcher)), store_(std::move(store)), listener_(std::move(listener)),
      clock_(std::move(clock)), tracker_(settings_.server_names, settings_.port),
      machine_(settings_.recovery, settings_.retry) {
    if (!events_ || !processes_ || !network_ || !launcher_) {
        throw std::invalid_argument("the engine needs an event source, processes, network and "
                                    "launcher");
    }
    const auto system = EngineClock::system();
    // The two clocks are filled in separately, so a caller may supply just one of them.
    if (!clock_.wall) {
        clock_.wall = system.wall;
    }
    if (!clock_.monotonic) {
        clock_.monotonic = system.monotonic;
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

void MonitorEngine::submit(EngineCommand command) {
    // Only queues the command; it takes effect when _drain_commands() reaches it, in the order of
    // submission.
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(command);
}

// Parses first, so an unknown text throws std::invalid_argument and leaves the queue untouched.
void MonitorEngine::submit(const std::string& command) {
    const auto parsed = engine_command_from_text(command);
    if (!parsed) {
        throw std::invalid_argument("unknown command '" + command + "'");
    }
    submit(*parsed);
}

void MonitorEngine::reset_stats() {
    // A flag, not a queue entry: several requests before the next tick amount to one reset, made
    // ahead of that tick's commands.
    stats_reset_requested_.store(true);
}

MonitorEngine::Server MonitorEngine::_server_of(const EngineSettings& settings) {
    return Server{settings.host, settings.port, settings.server_names};
}

// Compares host, port and server names with those given at construction. It reads server_ and not
// settings_, because a tick may be replacing settings_. Settings that differ elsewhere, such as in
// intervals or the profile name, still belong to this engine.
bool MonitorEngine::serves(const EngineSettings& settings) const {
    return _server_of(settings) == server_;
}

// Leaves new settings for the next tick; a second call before that tick replaces the first one's
// settings. Another server is refused because the tracker, with its names and port, is built once
// and is not rebuilt by an update.
void MonitorEngine::update(EngineSettings settings, std::shared_ptr<Launcher> launcher) {
    if (!serves(settings)) {
        throw std::invalid_argument("the settings are for another server; a new engine is needed");
    }
    std::lock_guard lock(queue_mutex_);
    // For example, an update with settings A and a launcher, followed by one with settings B and
    // no launcher, leaves B with the first one's launcher.
    if (update_ && !launcher) {
        launcher = std::move(update_->launcher); // a launcher not yet taken is still wanted
    }
    update_ = Update{std::move(settings), std::move(launcher)};
}

void MonitorEngine::_take_update() {
    std::optional<Update> update;
    {
        // The lock covers only the exchange, which also empties the slot so that the update is
        // applied once. Applying it happens outside the lock and does not hold up submit() or
        // update().
        std::lock_guard lock(queue_mutex_);
        update = std::exchange(update_, std::nullopt);
    }
    if (!update) {
        return;
    }
    settings_ = std::move(update->settings);
    // The machine keeps its own policies, so assigning settings_ alone would leave it on the old
    // ones. Its phase is not restarted from here.
    machine_.replace_policies(settings_.recovery, settings_.retry);
    // No launcher in the update means that the current one stays in use.
    if (update->launcher) {
        launcher_ = std::move(update->launcher);
    }
    logger().info("settings updated (dry_run={})", launcher_->dry_run() ? "True" : "False");
}

void MonitorEngine::_drain_commands(double now) {
    for (;;) {
        EngineCommand command{};
        {
            // Held just to take one command and released before it runs, so other threads can
            // submit meanwhile. A command that arrives during the drain is still handled in the
            // same drain.
            std::lock_guard lock(queue_mutex_);
            if (queue_.empty()) {
                return;
            }
            command = std::move(queue_.front());
            queue_.pop_front();
        }
        logger().info("command: {}", to_text(command));
        switch (command) {
        case EngineCommand::START:
            machine_.start(now);
            break;
        case EngineCommand::PAUSE:
            machine_.pause(now);
            break;
        case EngineCommand::STOP:
            machine_.stop(now);
            break;
        case EngineCommand::RECONNECT:
            machine_.reconnect_now(now);
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Replay and loop

int MonitorEngine::bootstrap() {
    // Read before the process list is taken: prune() does not yet judge a process unknown to that
    // list if its first event is later than this time.
    const double now = clock_.wall();
    // A client whose only naming event is its multi-transport one is known by its address.
    _refresh_names();
    // The live list has to be in place before the replay, since ingest() uses creation times to
    // reject events that an earlier process with the same id wrote.
    tracker_.set_live_processes(processes_->list_clients());
    const auto history = events_->read_all();
    for (const auto& event : history) {
        tracker_.ingest(event);
    }
    // Forgets the clients from the history that no longer run, and marks the live bound ones so
    // that a later prune() reports their exit.
    tracker_.prune(now);
    // Set only after the whole replay, so a bootstrap that throws is not taken for a finished one.
    bootstrapped_ = true;
    logger().info("bootstrap: replayed {} historical events silently; bound clients={}",
                  history.size(), format_pid_list(tracker_.bound_pids()));
    return static_cast<int>(history.size());
}

double MonitorEngine::loop_wait(double tick_interval_s, double tick_duration_s) {
    // Subtracts the time the tick took, so ticks start about one interval apart: 2.0 s with a tick
    // of 0.5 s waits 1.5 s. A tick of 3 s would give -1, and the lower bound makes that 0.1 s, so
    // the loop still pauses.
    return std::max(0.1, tick_interval_s - tick_duration_s);
}

void MonitorEngine::run(const StopFlag& stop) {
    // A caller may have run bootstrap() already; the history is then not replayed again.
    if (!bootstrapped_) {
        // A replay that fails ends the loop before any tick, but must not escape the engine
        // thread and take the whole process down.
        try {
            bootstrap();
        } catch (const std::exception& error) {
            logger().error("bootstrap failed; monitor loop not started\n{}", error.what());
            return;
        }
    }
    while (!stop.is_set()) {
        // Taken from the monotonic clock, so a change of the system time cannot stretch or shorten
        // the wait.
        const double started = clock_.monotonic();
        // A failing tick is logged and the loop goes on after the usual wait. What the tick had
        // already changed in the tracker and the machine stays.
        try {
            tick();
        } catch (const Cancelled& cancelled) {
            // A stop calls off the adapters' waits, which cuts the tick short.
            if (stop.is_set()) {
                logger().debug("monitor tick cut short by the stop: {}", cancelled.what());
            } else {
                logger().error("monitor tick failed\n{}", cancelled.what());
            }
        } catch (const std::exception& error) {
            logger().error("monitor tick failed\n{}", error.what());
        } catch (...) {
            logger().error("monitor tick failed\nunknown error");
        }
        // Read after the tick: an update it took sets the pace from now on.
        stop.wait_for(loop_wait(settings_.tick_interval_s, clock_.monotonic() - started));
    }
}

// ---------------------------------------------------------------------------------------------
// One tick

EngineStatus MonitorEngine::tick() {
    // One wall time serves the whole tick, so everything the tick hands to the machine, the store
    // and the listener agrees. It is read before the process list for the same reason as in
    // bootstrap().
    const double now = clock_.wall();
    // Comes before the commands, so a reconnect submitted along with new settings already runs
    // under the new policies.
    _take_update();
    // Reads and clears the flag in one operation, so a request arriving right after it is kept for
    // the next tick.
    if (stats_reset_requested_.exchange(false)) {
        machine_.replace_stats(Stats{});
    }
    _drain_commands(now);

    // Must precede the events: ingest() judges each one against the creation times in this list.
    tracker_.set_live_processes(processes_->list_clients());
    std::vector<RdpEvent> relevant;
    for (const auto& event : events_->read_new()) {
        if (tracker_.ingest(event)) {
            relevant.push_back(event);
        }
    }
    // Runs after the events, so the snapshot of a client that disconnected and exited within one
    // tick already carries its disconnect reason.
    auto exited = tracker_.prune(now);
    _tcp_check(now);
    _dialog_check();
    if (listener_.on_event) {
        for (const auto& event : relevant) {
            listener_.on_event(event);
        }
    }
    const bool network_up = network_->local_network_up();
    // A machine waiting for a probe gets one now, whatever the interval. Otherwise the result is
    // often absent, which means "not asked" and not "unreachable".
    const auto probe = _probe(now, machine_.needs_probe());

    Observation first;
    first.now = now;
    first.clients = tracker_.clients();
    first.exited = std::move(exited);
    first.events = relevant;
    first.network_up = network_up;
    first.server_reachable = probe;
    first.unbound_client_pids = tracker_.unbound_live_pids();
    _execute(machine_.step(first), first);

    // A check begun in this tick completes in it.
    if (machine_.needs_probe() && !probe) {
        // Events and exits are left empty because the first step has already consumed them. The
        // clients are read again, since that step may have launched one and bound it.
        Observation second;
        second.now = now;
        second.clients = tracker_.clients();
        second.network_up = network_up;
        second.server_reachable = _probe(now, true);
        second.unbound_client_pids = first.unbound_client_pids;
        _execute(machine_.step(second), second);
    }

    if (!relevant.empty() && store_) {
        store_->add_events(settings_.profile_name, relevant);
    }

    // The clients are read anew here, so one launched in this tick is included, while the unbound
    // list is the one the first step saw.
    auto current = status(now, &first);
    // Holds just what counts as a change for on_status: phase, health state and confidence, and
    // each client's id and phase. A new TCP flag or new statistics alone reach listeners through
    // on_tick, which does not depend on the signature.
    Signature signature{current.phase, current.health.state, current.health.confidence, {}};
    for (const auto& c : current.clients) {
        signature.clients.emplace_back(c.pid, c.phase);
    }
    if (signature != last_signature_) {
        last_signature_ = std::move(signature);
        if (listener_.on_status) {
            listener_.on_status(current);
        }
    }
    if (listener_.on_tick) {
        listener_.on_tick(current);
    }
    if (now - t_.last_heartbeat >= settings_.heartbeat_interval_s) {
        // Set before the callback, so a listener that throws does not bring a heartbeat on the
        // very next tick. The next one is counted from this tick, not from a fixed schedule.
        t_.last_heartbeat = now;
        if (listener_.on_heartbeat) {
            listener_.on_heartbeat(current);
        }
    }
    return current;
}

// Returns nothing when no probe was made, which differs from false, a probe that failed to reach
// the server.
std::optional<bool> MonitorEngine::_probe(double now, bool force) {
    const bool due = now - t_.last_probe >= settings_.health_check_interval_s;
    if (!force && !due) {
        return std::nullopt;
    }
    // A forced probe restarts the interval too: with 15 s, one forced at 100 puts the next routine
    // probe at 115 or later. Set before the call, so a probe that throws also uses up its turn.
    t_.last_probe = now;
    return network_->tcp_reachable(settings_.host, settings_.port);
}

// Works in three stages: binds unbound clients connected to the server's port, sets aside clients
// connected to another port of the host, then stores the TCP flags. The flags come last because
// they go only to clients bound after the first two stages.
void MonitorEngine::_tcp_check(double now) {
    if (now - t_.last_tcp_check < settings_.health_check_interval_s) {
        return; // the clients keep the previous result
    }
    t_.last_tcp_check = now;
    // Has to run before bound_pids(), because a client known only by an address counts as bound
    // once that address is among the resolved names.
    _refresh_names();
    const auto bound = tracker_.bound_pids();
    std::set<std::int64_t> pids(bound.begin(), bound.end());
    // Without an address, a connection to the port could be to any server: a client that no
    // event ties to this one may be a stranger's session (another server, another VPN) and is
    // neither bound nor, later, closed as stale. It is bound once the name resolves.
    const bool address_known = !t_.server_ips.empty();
    const auto unbound = address_known ? tracker_.unbound_live_pids() : std::vector<std::int64_t>{};
    pids.insert(unbound.begin(), unbound.end());
    // An absent answer means that it could not be determined; an empty set means that none of
    // these processes has such a connection.
    const auto answer = processes_->pids_with_established_tcp(pids, t_.server_ips, settings_.port);
    if (answer && !answer->empty()) {
        // The answer covers bound clients as well; only those that had no server before need
        // binding.
        const std::set<std::int64_t> unbound_set(unbound.begin(), unbound.end());
        for (const auto pid : *answer) {
            if (unbound_set.contains(pid)) {
                logger().info("binding mstsc pid {} to {} via established TCP connection", pid,
                              settings_.host);
                tracker_.bind_by_tcp(pid, settings_.host);
            }
        }
    }
    // A client that named the host without a port may be another server's behind the same
    // address: a connection of its to another port of the host says it is.
    const auto open = tracker_.open_port_pids();
    if (address_known && !open.empty()) {
        // Narrows the question to clients without a connection to the monitored port. With open
        // clients 10 and 11 and 10 in the answer, only 11 is asked about, so a client connected to
        // both ports stays this server's.
        std::set<std::int64_t> asked(open.begin(), open.end());
        if (answer) {
            for (const auto pid : *answer) {
                asked.erase(pid);
            }
        }
        const auto elsewhere = asked.empty() ? std::nullopt
                                             : processes_->pids_with_established_tcp_elsewhere(
                                                   asked, t_.server_ips, settings_.port);
        if (elsewhere && !elsewhere->empty()) {
            logger().info("mstsc pids {} are connected to {} on another port than {}: another "
                          "server's clients",
                          sorted_pids_or_none(*elsewhere), settings_.host, settings_.port);
            tracker_.set_other_port(*elsewhere);
        }
    }
    // A bound client missing from the answer gets false, while an absent answer makes the flag
    // undetermined for all bound clients. One bound by TCP just above gets true in the same pass.
    tracker_.set_tcp_established(answer);
}

void MonitorEngine::_refresh_names() {
    std::set<std::string> addresses;
    // Falls back to the host when no names are listed. The conditional yields a temporary vector,
    // which the loop keeps alive until it ends.
    for (const auto& name : settings_.server_names.empty()
                                ? std::vector<std::string>{settings_.host}
                                : settings_.server_names) {
        const auto host = normalize_server(name);
        if (!host) {
            continue;
        }
        const auto found = network_->resolve(*host);
        addresses.insert(found.begin(), found.end());
    }
    // When nothing resolves, the previous addresses stay in use both here and in the tracker, so a
    // short DNS failure does not unbind clients known by address. If only some names resolve,
    // their addresses replace the whole set.
    if (addresses.empty()) {
        return;
    }
    t_.server_ips = addresses;
    tracker_.set_resolved_names(addresses);
}

// Asks only about clients that are not connected; the connected ones are then set to "no dialog",
// as they are missing from the answer.
void MonitorEngine::_dialog_check() {
    std::set<std::int64_t> pids;
    for (const auto& c : tracker_.clients()) {
        if (c.phase != ClientPhase::CONNECTED) {
            pids.insert(c.pid);
        }
    }
    // With nobody to ask about, the answer is a known empty set and no platform call is made.
    // Leaving it absent would mark the flags as undetermined instead.
    const std::optional<std::set<std::int64_t>> answer =
        pids.empty() ? std::optional<std::set<std::int64_t>>(std::set<std::int64_t>{})
                     : processes_->pids_with_dialog(pids);
    // dialogs_ remembers the last known answer so that the log gets a line only on a change; an
    // undetermined answer leaves it alone.
    if (answer && *answer != dialogs_) {
        logger().info("mstsc error dialog visible for pids: {}", sorted_pids_or_none(*answer));
        dialogs_ = *answer;
    }
    tracker_.set_error_dialogs(answer);
}

// ---------------------------------------------------------------------------------------------
// Carrying out a step's result

std::optional<std::int64_t> MonitorEngine::_incident_id() const {
    const auto& incident = machine_.incident();
    return incident ? std::optional<std::int64_t>(incident->id) : std::nullopt;
}

void MonitorEngine::_execute(const StepResult& result, const Observation& obs) {
    // The machine waits in VERIFYING until it hears about its launch; whatever goes wrong while
    // the transitions are recorded or the actions run, it must not be left waiting for a report
    // that never comes.
    bool launch_reported = false;
    const bool has_launch =
        std::any_of(result.actions.begin(), result.actions.end(),
                    [](const Action& a) { return a.kind == ActionKind::LAUNCH_CLIENT; });
    try {
        for (const auto& t : result.transitions) {
            // Stored before the listener is called, because the status passed to on_transition
            // carries this reason.
            last_reason_ = t.reason;
            // The step is already complete, so with several transitions each is logged and stored
            // with the incident and health the machine has now, not those at the moment of that
            // transition.
            const auto& incident = machine_.incident();
            const auto health = machine_.health();
            logger().info("state {} -> {} | {} | health={}", to_text(t.old_phase),
                          to_text(t.new_phase), t.reason, to_text(health.state));
            if (store_) {
                store_->add_transition(
                    settings_.profile_name, t, to_text(health.state),
                    incident ? std::optional<std::int64_t>(incident->id) : std::nullopt,
                    incident ? std::optional<std::int64_t>(incident->attempts) : std::nullopt);
            }
            if (listener_.on_transition) {
                listener_.on_transition(t, status(obs.now, &obs));
            }
        }

        // These sets carry the results of close actions to a later launch in the same list, so the
        // closes have to come before the launch they make room for.
        std::set<std::int64_t> closed;
        std::set<std::int64_t> denied;
        for (const auto& action : result.actions) {
            const auto incident_id = _incident_id();
            switch (action.kind) {
            case ActionKind::NOTIFY:
                if (listener_.on_notify) {
                    listener_.on_notify(action.message);
                }
                break;
            case ActionKind::CLOSE_CLIENT: {
                if (!action.pid) {
                    break;
                }
                // Process ids are reused, so the creation time seen in the observation goes along
                // to tell which process is meant. It stays empty when the id is not among the
                // observed clients.
                std::optional<double> expected;
                for (const auto& c : obs.clients) {
                    if (c.pid == *action.pid) {
                        expected = c.create_time;
                        break;
                    }
                }
                const auto outcome = launcher_->close_outcome(*action.pid, expected,
                                                              Launcher::DEFAULT_CLOSE_GRACE_S);
                closed.insert(*action.pid);
                if (outcome == CloseOutcome::DENIED) {
                    denied.insert(*action.pid);
                }
                // Anything but CLOSED, a denied close included, is recorded as "failed".
                _record_action("CLOSE_CLIENT", action.pid, incident_id,
                               outcome == CloseOutcome::CLOSED ? "ok" : "failed", action.message);
                break;
            }
            case ActionKind::LAUNCH_CLIENT:
                launch_reported = true; // _launch reports before anything after it can fail
                if (!denied.empty()) {
                    // The client it would replace stays: the user has to close it. The machine
                    // waits for that instead of launching and retrying beside it.
                    machine_.on_close_denied(denied, obs.now);
                    break;
                }
                _launch(obs.now, incident_id, closed, action.message);
                break;
            }
        }
    } catch (const std::exception& error) {
        // Covers a failure before the launch was reached, for example a store that throws while a
        // transition is recorded. The flag prevents a second report for a launch that has already
        // been answered for.
        if (has_launch && !launch_reported) {
            machine_.on_launch_result(
                std::nullopt, std::string("launch not carried out: ") + error.what(), obs.now);
        }
        throw;
    }
}

void MonitorEngine::_launch(double now, std::optional<std::int64_t> incident_id,
                            const std::set<std::int64_t>& closed, const std::string& message) {
    const bool dry_run = launcher_->dry_run();
    if (!dry_run) {
        std::optional<std::string> refusal;
        try {
            // Lists the processes anew, because closing clients takes time and the tick's own list
            // may be out of date by now.
            const auto fresh = processes_->list_clients();
            std::vector<std::int64_t> still_open;
            for (const auto pid : tracker_.bound_pids()) {
                const bool live = std::any_of(fresh.begin(), fresh.end(),
                                              [pid](const auto& p) { return p.first == pid; });
                // With bound clients 10 and 11, both still running, and 10 in the closed set, only
                // 11 blocks the launch.
                if (live && !closed.contains(pid)) {
                    still_open.push_back(pid);
                }
            }
            if (!still_open.empty()) {
                refusal = "refusing to launch: client(s) " + format_pid_list(still_open) +
                          " for this server are still running";
            }
        } catch (const std::exception& error) {
            // Reported here because _execute() already counts the launch as reported and would not
            // do it when the exception passes through.
            machine_.on_launch_result(std::nullopt,
                                      std::string("launch not carried out: ") + error.what(), now);
            throw;
        }
        if (refusal) {
            // A refusal reaches the machine as a launch without a process id and with an error
            // text, but is recorded as "blocked" to keep it apart from a launch that was tried and
            // failed.
            machine_.on_launch_result(std::nullopt, *refusal, now);
            _record_action("LAUNCH_CLIENT", std::nullopt, incident_id, "blocked", *refusal);
            return;
        }
    }

    LaunchResult launched;
    try {
        launched = launcher_->launch(settings_.host, settings_.port,
                                     settings_.rdp_file.empty()
                                         ? std::nullopt
                                         : std::optional<std::string>(settings_.rdp_file));
    } catch (const std::exception& error) {
        // Turns the exception into an ordinary failed result, so that reporting and recording
        // below follow one path.
        launched = LaunchResult{std::nullopt, std::nullopt, std::string(error.what())};
    }
    // Told first, so that a failure further on cannot leave the machine waiting for it.
    machine_.on_launch_result(launched.pid, launched.error, now);
    if (launched.pid) {
        // A creation time that is absent or 0 counts as unknown, and the tick's time stands in for
        // it.
        const double created =
            launched.create_time && *launched.create_time != 0 ? *launched.create_time : now;
        tracker_.bind_launched(*launched.pid, created, settings_.host);
    }
    // An error that is present but empty counts as success.
    const bool failed = launched.error && !launched.error->empty();
    // A dry run is recorded as "dry-run" even when the launcher returned an error; the error text
    // still replaces the message.
    _record_action("LAUNCH_CLIENT", launched.pid, incident_id,
                   dry_run ? "dry-run" : (failed ? "error" : "launched"),
                   failed ? *launched.error : message);
}

void MonitorEngine::_record_action(const std::string& kind, std::optional<std::int64_t> pid,
                                   std::optional<std::int64_t> incident_id,
                                   const std::string& result, const std::string& message) {
    // Log, listener and store are served in this order, so a store that throws does not keep the
    // action from the first two. The incident id goes to the log and the store but not to the
    // listener.
    logger().warning("action {} pid={} incident={} result={}: {}", kind, format_optional_pid(pid),
                     format_optional_pid(incident_id), result, message);
    if (listener_.on_action) {
        listener_.on_action(kind, pid, result, message);
    }
    if (store_) {
        store_->add_action(settings_.profile_name, kind, pid, incident_id, result, message);
    }
}

// ---------------------------------------------------------------------------------------------
// Status

EngineStatus MonitorEngine::status(std::optional<double> time, const Observation* obs) const {
    // Takes no lock, and the tracker is meant for one thread at a time, so a call must not overlap
    // with a running tick.
    EngineStatus s;
    s.time = time ? *time : clock_.wall();
    s.profile = settings_.profile_name;
    s.server = settings_.host + ":" + std::to_string(settings_.port);
    s.phase = machine_.phase();
    s.health = machine_.health();
    s.network_up = machine_.network_up();
    s.server_reachable = machine_.server_reachable();
    s.clients = tracker_.clients();
    // Inside a tick the observation's list is used, which matches what the machine judged; without
    // one the tracker is asked directly.
    s.unbound_client_pids = obs ? obs->unbound_client_pids : tracker_.unbound_live_pids();
    s.stats = machine_.stats();
    // Without an open incident, the id and the attempt keep the defaults of EngineStatus.
    if (const auto& incident = machine_.incident()) {
        s.incident_id = incident->id;
        s.attempt = incident->attempts;
    }
    s.dry_run = launcher_->dry_run();
    s.last_reason = last_reason_;
    // The next check time is given only in the two waiting phases; in others the field keeps its
    // default.
    if (s.phase == Phase::RETRY_WAIT || s.phase == Phase::WAITING_NETWORK) {
        s.next_check_at = machine_.next_check_at();
    }
    // Taken from the machine, so the status shows the policies in force and not an update still
    // waiting for its tick.
    s.auto_reconnect = machine_.policy().auto_reconnect;
    s.native_grace_s = machine_.policy().native_grace_s;
    s.native_wait = machine_.native_wait();
    s.retry_delays = machine_.retry().delays();
    return s;
}

} // namespace halvex
