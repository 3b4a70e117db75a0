/*
 * Decides how a lost Remote Desktop session is brought back, from one observation at a time. The
 * usual path leads from MONITORING through a wait for the client's own reconnection to CHECKING,
 * and from there to a launch that is verified, retried after a delay or handed to the user.
 * Handlers and user commands do nothing outside themselves: they queue transitions and actions in
 * pending_, which the next step returns. The engine must carry out a launch action and then report
 * through on_launch_result or on_close_denied, because verification stands still until one of them
 * arrives. One incident carries the id, start time and counters across these phases, and a
 * confirmed session or a user's close ends it.
 */
#include "core/state_machine.hpp"

#include "core/format.hpp"

#include <algorithm>
#include <stdexcept>

namespace halvex {

namespace {

const char* const NOTIFY_NATIVE = "Remote Desktop session restored (native reconnect).";
const char* const NOTIFY_FALLBACK = "Remote Desktop session restored (fallback reconnect).";

// A transport that is up without a session still counts as trying, so the native wait does not
// take over in the middle of a logon.
bool is_attempting(ClientPhase phase) {
    return phase == ClientPhase::CONNECTING || phase == ClientPhase::TRANSPORT_CONNECTED;
}

bool contains_pid(const std::vector<ClientSnapshot>& clients, std::int64_t pid) {
    return std::any_of(clients.begin(), clients.end(),
                       [pid](const ClientSnapshot& c) { return c.pid == pid; });
}

} // namespace

RecoveryStateMachine::RecoveryStateMachine(RecoveryPolicy policy, RetryPolicy retry)
    : policy_(std::move(policy)), retry_(std::move(retry)) {}

// ---------------------------------------------------------------------------------------------
// Commands

void RecoveryStateMachine::start(double now) {
    // In the other phases monitoring is already running, and a start must not throw a recovery in
    // progress back to MONITORING.
    if (phase_ == Phase::STOPPED || phase_ == Phase::PAUSED) {
        _go(Phase::MONITORING, now, "monitoring started");
    }
}

// The incident stays open through a pause. If trouble is found after the next start,
// _open_incident keeps it, so its id, start time and counters go on and no second notification is
// sent.
void RecoveryStateMachine::pause(double now) {
    held_pids_.clear();
    if (phase_ != Phase::STOPPED) {
        _go(Phase::PAUSED, now, "paused by user");
    }
}

// Unlike a pause, this drops the incident and the exits waiting for an explanation. closed_pids_
// stays, because clients already asked to close may still exit later, and step removes them even
// while stopped.
void RecoveryStateMachine::stop(double now) {
    incident_.reset();
    held_pids_.clear();
    manual_ = false;
    pending_exits_.clear();
    _go(Phase::STOPPED, now, "stopped by user");
}

void RecoveryStateMachine::reconnect_now(double now) {
    // From STOPPED the step reports two transitions, to MONITORING and then to CHECKING, so the
    // log shows that monitoring was switched on as well.
    if (phase_ == Phase::STOPPED) {
        _go(Phase::MONITORING, now, "monitoring started by reconnect request");
    }
    // After recovery gave up or waited for the user, a reconnect request starts a whole new
    // recovery: the old incident ends quietly (not counted as a recovery) and a fresh one
    // gets its own id, zero counters and notification.
    if (phase_ == Phase::AUTHENTICATION_REQUIRED || phase_ == Phase::RECOVERY_FAILED) {
        incident_.reset();
    }
    user_closed_ = false;
    // Lets _on_checking launch even with auto_reconnect off. It stays set through the retries of
    // this recovery, until a session is confirmed, the user closes the client or the machine is
    // stopped.
    manual_ = true;
    held_pids_.clear();
    // Does nothing when an incident is still open, for example during a retry wait: the request
    // then only brings the next check forward, and the attempt and failure counts remain.
    _open_incident(now, "manual reconnect");
    _go(Phase::CHECKING, now, "manual reconnect requested");
}

void RecoveryStateMachine::on_launch_result(std::optional<std::int64_t> pid,
                                            std::optional<std::string> error, double now) {
    // Only a launch this machine is verifying can be reported; a stray report must not move a
    // paused or stopped machine.
    if (!incident_ || phase_ != Phase::VERIFYING) {
        return;
    }
    // Releases _on_verifying to judge the launch. The deadline was set when the launch was
    // requested, so a slow report uses up part of it: with a 60 s timeout, a report after 20 s
    // leaves 40 s.
    incident_->launch_pending = false;
    incident_->launched_pid = pid;
    if (error && !error->empty()) {
        _schedule_retry(now, "launch failed: " + *error);
    }
}

void RecoveryStateMachine::on_close_denied(const std::set<std::int64_t>& pids, double now) {
    // Like a launch report: only for the launch this machine is waiting to hear about.
    if (!incident_ || phase_ != Phase::VERIFYING || pids.empty()) {
        return;
    }
    incident_->launch_pending = false;
    // No new client was started, so no earlier pid may be matched against later events.
    incident_->launched_pid.reset();
    held_pids_ = pids;
    std::vector<std::int64_t> untold;
    for (const auto pid : pids) {
        // insert yields true just for a pid not yet in the set, so the same call both remembers
        // the pid and selects those the user has not been told about. step removes the pid when
        // that process exits.
        if (reported_held_pids_.insert(pid).second) {
            untold.push_back(pid);
        }
    }
    // Once per client: a reconnect request that meets the same client again only logs it.
    if (!untold.empty()) {
        _emit(ActionKind::NOTIFY, "Remote Desktop client " + format_pid_list(untold) + " is " +
                                      std::string(ADMIN_CLIENT_TEXT));
    }
    const std::vector<std::int64_t> all(pids.begin(), pids.end());
    // No failure is counted and no retry time is set: _on_recovery_failed watches held_pids_ and
    // resumes once those clients are gone.
    _go(Phase::RECOVERY_FAILED, now,
        "stale client(s) " + format_pid_list(all) + " " + std::string(ADMIN_CLIENT_TEXT));
}

// ---------------------------------------------------------------------------------------------
// Step

StepResult RecoveryStateMachine::step(const Observation& obs) {
    // Kept with last_clients_ so that native_wait can answer between steps, as of this
    // observation.
    now_ = obs.now;
    // An absent value means this observation did not learn the state, so the last known one stays
    // for the accessors. The handlers read the observation itself, so a remembered value never
    // decides a launch.
    if (obs.network_up) {
        network_up_ = obs.network_up;
    }
    if (obs.server_reachable) {
        server_reachable_ = obs.server_reachable;
    }
    last_clients_ = obs.clients;
    // Runs before the phase switch and in every phase, so the times of connections and disconnects
    // stay current while the machine is paused or stopped.
    _update_stats(obs);

    switch (phase_) {
    case Phase::STOPPED:
    case Phase::PAUSED:
        break;
    case Phase::MONITORING:
        _on_monitoring(obs);
        break;
    case Phase::NATIVE_RECONNECT_WAIT:
        _on_native_wait(obs);
        break;
    case Phase::CHECKING:
        _on_checking(obs);
        break;
    case Phase::WAITING_NETWORK:
        _on_waiting_network(obs);
        break;
    case Phase::VERIFYING:
        _on_verifying(obs);
        break;
    case Phase::RETRY_WAIT:
        _on_retry_wait(obs);
        break;
    case Phase::AUTHENTICATION_REQUIRED:
        _on_auth_required(obs);
        break;
    case Phase::RECOVERY_FAILED:
        _on_recovery_failed(obs);
        break;
    }

    // After the handler, so that it still saw these pids as closed by the machine.
    for (const auto& c : obs.exited) {
        closed_pids_.erase(c.pid);
        reported_held_pids_.erase(c.pid); // a later process with that id is another client
    }
    // Includes what commands and reports queued since the last step, ahead of what this step
    // added. The reset afterwards matters because a moved-from object has no guaranteed content,
    // and leftovers would be returned twice.
    StepResult result = std::move(pending_);
    pending_ = StepResult{};
    return result;
}

// ---------------------------------------------------------------------------------------------
// Shared operations

void RecoveryStateMachine::_go(Phase phase, double now, std::string reason) {
    // The transition must be recorded before phase_ changes, since it takes the old phase from
    // there.
    pending_.transitions.push_back(Transition{now, phase_, phase, std::move(reason)});
    phase_ = phase;
}

void RecoveryStateMachine::_emit(ActionKind kind, std::string message,
                                 std::optional<std::int64_t> pid) {
    pending_.actions.push_back(Action{kind, pid, std::move(message)});
}

// Safe to call on any path into recovery: with an incident already open it changes nothing, so one
// outage is counted and announced once however many signals report it. Ids keep rising through
// stops and are not reused within a machine's life.
void RecoveryStateMachine::_open_incident(double started_at, const std::string& cause) {
    if (incident_) {
        return;
    }
    ++incident_seq_;
    Incident opened;
    opened.id = incident_seq_;
    opened.started_at = started_at;
    opened.cause = cause;
    incident_ = std::move(opened);
    ++stats_.incidents;
    _emit(ActionKind::NOTIFY, "Remote Desktop disconnected: " + cause);
}

void RecoveryStateMachine::_begin_check(double now, std::string reason) {
    _go(Phase::CHECKING, now, std::move(reason));
}

// The user's own close ends the recovery without counting it as a success. Clearing manual_ puts
// auto_reconnect back in charge of the next outage.
void RecoveryStateMachine::_idle_user_closed(double now, std::string reason) {
    incident_.reset();
    user_closed_ = true;
    manual_ = false;
    _go(Phase::MONITORING, now, std::move(reason));
}

ReasonClass RecoveryStateMachine::_classify(std::optional<int> code) const {
    return classify_reason(code, policy_.intentional_reasons, policy_.needs_user_reasons);
}

// The pointers refer into obs.clients, so they must not outlive the observation.
std::vector<const ClientSnapshot*> RecoveryStateMachine::_connected(const Observation& obs) const {
    std::vector<const ClientSnapshot*> connected;
    for (const auto& c : obs.clients) {
        if (c.phase == ClientPhase::CONNECTED) {
            connected.push_back(&c);
        }
    }
    return connected;
}

// Leaves out the clients this machine asked to close. Their disconnects could otherwise be
// classified as intentional, and the recovery would cancel itself as if the user had closed the
// client.
std::vector<RecoveryStateMachine::DisconnectEvent>
RecoveryStateMachine::_disconnect_events(const Observation& obs) const {
    std::vector<DisconnectEvent> found;
    for (const auto& e : obs.events) {
        if (e.event_id != EVT_DISCONNECTED || closed_pids_.contains(e.pid)) {
            continue;
        }
        const auto reason = e.disconnect_reason();
        found.push_back(DisconnectEvent{e.pid, _classify(reason), reason});
    }
    return found;
}

// Looks through all disconnects of the observation, so an intentional one counts even behind a
// network one. On true the incident is gone and the phase is MONITORING, so the caller must return
// at once.
bool RecoveryStateMachine::_user_cancelled(const Observation& obs) {
    for (const auto& d : _disconnect_events(obs)) {
        if (d.cls == ReasonClass::INTENTIONAL) {
            _idle_user_closed(obs.now, "user closed the client during recovery (" +
                                           describe_reason(d.reason) + ")");
            return true;
        }
    }
    return false;
}

// A connected client of any pid ends the recovery, not just the one that was launched. `native`
// selects the counter and the message. As with _user_cancelled, the caller must return on true.
bool RecoveryStateMachine::_resolve_if_connected(const Observation& obs, bool native) {
    if (_connected(obs).empty()) {
        return false;
    }
    if (native) {
        ++stats_.native_recoveries;
        _emit(ActionKind::NOTIFY, NOTIFY_NATIVE);
    } else {
        ++stats_.fallback_recoveries;
        _emit(ActionKind::NOTIFY, NOTIFY_FALLBACK);
    }
    incident_.reset();
    user_closed_ = false;
    manual_ = false;
    _go(Phase::MONITORING, obs.now, "session confirmed (event 1027)");
    return true;
}

void RecoveryStateMachine::_update_stats(const Observation& obs) {
    const bool any_connected = !_connected(obs).empty();
    if (any_connected) {
        stats_.last_connected_at = obs.now;
        stats_.downtime_started_at.reset();
    }
    for (const auto& e : obs.events) {
        if (e.event_id != EVT_DISCONNECTED) {
            continue;
        }
        stats_.last_disconnect_at = e.time;
        // The first disconnect with no client connected starts the downtime, and later ones leave
        // it alone: with disconnects at 100 and 130, downtime starts at 100 while
        // last_disconnect_at becomes 130.
        if (!stats_.downtime_started_at && !any_connected) {
            stats_.downtime_started_at = e.time;
        }
    }
}

Incident& RecoveryStateMachine::_require_incident(const char* where) {
    // Every way into the recovery phases opens an incident first; reaching here without one
    // is a programming error, not an observation problem.
    if (!incident_) {
        throw std::logic_error(std::string("no open incident in ") + where);
    }
    return *incident_;
}

// Only _recover raises attempts, so zero means that a session which is back was not launched by
// this recovery and counts as native.
bool RecoveryStateMachine::_native_for_check() const {
    return !incident_ || incident_->attempts == 0;
}

// ---------------------------------------------------------------------------------------------
// MONITORING and NATIVE_RECONNECT_WAIT

bool RecoveryStateMachine::_failing_client(const ClientSnapshot& c) const {
    if (!c.last_disconnect_time) {
        return false;
    }
    // A connection later than the last disconnect means the client recovered. With equal times the
    // client still counts as disconnected.
    if (c.connected_since && *c.connected_since > *c.last_disconnect_time) {
        return false;
    }
    return _classify(c.last_disconnect_reason) == ReasonClass::NETWORK;
}

// The order of the numbered parts matters: exits are registered before the disconnects that may
// explain them, a live session overrides everything after it, and a new disconnect decides before
// older evidence is looked at. Each part that opens an incident returns, so one step starts at
// most one recovery.
void RecoveryStateMachine::_on_monitoring(const Observation& obs) {
    const auto disconnects = _disconnect_events(obs);

    // 1. Register vanished sessions.
    for (const auto& c : obs.exited) {
        if (closed_pids_.contains(c.pid) || c.phase != ClientPhase::CONNECTED) {
            continue;
        }
        // The exit may be seen before the event that explains it, so the verdict waits. With the
        // default 6 s, an exit seen at 100 is decided at 106 or later.
        PendingExit entry{c, obs.now + policy_.client_exit_settle_s};
        auto it = std::find_if(pending_exits_.begin(), pending_exits_.end(),
                               [&](const auto& p) { return p.first == c.pid; });
        if (it != pending_exits_.end()) {
            // A reused pid gets the new client's data and a new deadline instead of a second
            // entry.
            it->second = std::move(entry);
        } else {
            pending_exits_.emplace_back(c.pid, std::move(entry));
        }
    }

    // 2. Explained exits: a user or needs-user disconnect of that pid.
    for (const auto& d : disconnects) {
        // A network disconnect does not show that the user wanted the client gone, so the entry
        // stays pending.
        if (d.cls == ReasonClass::NETWORK) {
            continue;
        }
        std::erase_if(pending_exits_, [&](const auto& p) { return p.first == d.pid; });
    }

    // 3. A session is up: nothing else matters.
    if (!_connected(obs).empty()) {
        user_closed_ = false;
        pending_exits_.clear();
        return;
    }

    // 4. New disconnects: the first one alone decides.
    if (!disconnects.empty()) {
        const auto& d = disconnects.front();
        switch (d.cls) {
        case ReasonClass::INTENTIONAL:
            // The phase stays MONITORING and no incident is opened: a wanted close needs no
            // recovery.
            user_closed_ = true;
            return;
        case ReasonClass::NEEDS_USER:
            // Opened before the phase change so that the user is notified and the wait for a logon
            // belongs to an incident.
            _open_incident(obs.now, "user action required (" + describe_reason(d.reason) + ")");
            _go(Phase::AUTHENTICATION_REQUIRED, obs.now,
                "client reported an authentication/user-interaction disconnect");
            return;
        case ReasonClass::NETWORK:
            user_closed_ = false;
            _open_incident(obs.now, "connection lost (" + describe_reason(d.reason) + ")");
            _go(Phase::NATIVE_RECONNECT_WAIT, obs.now,
                "disconnect detected; allowing native reconnect");
            return;
        }
    }

    // 5. Clients left failing (already disconnected at start-up, or after an earlier incident).
    for (const auto& c : obs.clients) {
        if (closed_pids_.contains(c.pid) || !_failing_client(c)) {
            continue;
        }
        // The wait counts from the disconnect itself, not from its discovery. A client that
        // disconnected at 100 and is found at 410 has already used up the default 300 s, so the
        // next step can go straight to CHECKING. An incident that is still open keeps its own
        // start.
        _open_incident(*c.last_disconnect_time,
                       "client " + std::to_string(c.pid) + " found disconnected (" +
                           describe_reason(c.last_disconnect_reason) + ")");
        _go(Phase::NATIVE_RECONNECT_WAIT, obs.now, "existing client is disconnected");
        return;
    }

    // 6. Settled exits: no explaining disconnect arrived in time.
    const auto entries = pending_exits_;
    for (const auto& [pid, entry] : entries) {
        if (obs.now < entry.decide_at) {
            continue;
        }
        std::erase_if(pending_exits_, [pid = pid](const auto& p) { return p.first == pid; });
        // With recovery on exit turned off, the entry is still dropped, so it is not judged again
        // at each step.
        if (!policy_.recover_on_client_exit) {
            continue;
        }
        _open_incident(obs.now, "client " + std::to_string(pid) +
                                    " exited without a disconnect event (crash/kill)");
        _begin_check(obs.now, "client process exited without user disconnect");
        return;
    }

    // 7. Exits of the other clients.
    for (const auto& c : obs.exited) {
        // The machine asked for this exit, so it is neither a crash nor a user's close.
        if (closed_pids_.contains(c.pid)) {
            closed_pids_.erase(c.pid);
            continue;
        }
        // The client had already disconnected for a reason that is not a network fault, so its
        // exit is taken as the user closing it.
        if (c.phase == ClientPhase::DISCONNECTED &&
            _classify(c.last_disconnect_reason) != ReasonClass::NETWORK) {
            user_closed_ = true;
            continue;
        }
        // No settling time is needed here: the network disconnect is already known, so the exit
        // needs no further explanation.
        if (_failing_client(c)) {
            if (!policy_.recover_on_client_exit) {
                continue;
            }
            _open_incident(obs.now, "client " + std::to_string(c.pid) +
                                        " exited unexpectedly (last phase " +
                                        std::string(to_text(c.phase)) + ")");
            _begin_check(obs.now, "client process exited without user disconnect");
            return;
        }
    }
}

void RecoveryStateMachine::_on_native_wait(const Observation& obs) {
    _require_incident("NATIVE_RECONNECT_WAIT");
    if (_resolve_if_connected(obs, true)) {
        return;
    }
    if (_user_cancelled(obs)) {
        return;
    }
    const double elapsed = obs.now - incident_->started_at;
    // With no client process left, nothing can reconnect by itself, so the grace period is not
    // waited out.
    if (obs.clients.empty()) {
        _begin_check(obs.now, "client gone during native reconnect");
        return;
    }

    // A client without a recorded attempt counts as time 0, so if none has one, quiet equals
    // obs.now. An unknown dialog state counts as no dialog, and one client without a dialog is
    // enough to clear all_dialogs.
    double last_attempt = 0.0;
    bool attempting = false;
    bool all_dialogs = true;
    for (const auto& c : obs.clients) {
        last_attempt = std::max(last_attempt, c.last_attempt_time.value_or(0.0));
        attempting = attempting || is_attempting(c.phase);
        all_dialogs = all_dialogs && c.error_dialog.value_or(false);
    }
    const double quiet = obs.now - last_attempt;
    const bool native_active = attempting || quiet < policy_.native_idle_s;
    const bool gave_up_dialog = all_dialogs && !attempting && quiet >= policy_.dialog_quiet_s;

    // Example with the defaults, an incident from 1000 and the last attempt at 1010. With dialogs
    // on all clients the quiet is long enough at 1015, but grace holds until 1060. Without dialogs
    // the silence must last 75 s, so the check starts at 1085. A client that keeps trying is
    // overruled at 1300.
    if (elapsed >= policy_.native_max_wait_s) {
        _begin_check(obs.now, "native reconnect exceeded " +
                                  format_no_decimals(policy_.native_max_wait_s) + "s");
    } else if (elapsed >= policy_.native_grace_s && gave_up_dialog) {
        _begin_check(obs.now, "native reconnect gave up (mstsc error dialog shown)");
    } else if (elapsed >= policy_.native_grace_s && !native_active) {
        _begin_check(obs.now, "native reconnect stopped trying");
    }
}

NativeWait RecoveryStateMachine::_native_wait(const std::vector<ClientSnapshot>& clients,
                                              double now) const {
    NativeWait wait;
    wait.started_at = incident_ ? incident_->started_at : now;
    wait.grace_until = wait.started_at + policy_.native_grace_s;
    wait.max_until = wait.started_at + policy_.native_max_wait_s;

    double last_attempt = 0.0;
    bool attempting = false;
    bool all_dialogs = true;
    for (const auto& c : clients) {
        last_attempt = std::max(last_attempt, c.last_attempt_time.value_or(0.0));
        attempting = attempting || is_attempting(c.phase);
        all_dialogs = all_dialogs && c.error_dialog.value_or(false);
    }
    // The same signals as the decisions in _on_native_wait: a dialog on every client that is
    // not trying tells after a short quiet, silence alone after a long one.
    if (attempting || clients.empty()) {
        return wait;
    }
    double decided_at = 0.0;
    // Reported as soon as the dialogs are there, even before dialog_quiet_s has passed; that delay
    // goes into decided_at instead. Silence, by contrast, is reported only after it has lasted
    // native_idle_s.
    if (all_dialogs) {
        wait.client = NativeWait::Client::GAVE_UP_DIALOG;
        decided_at = last_attempt + policy_.dialog_quiet_s;
    } else if (now - last_attempt >= policy_.native_idle_s) {
        wait.client = NativeWait::Client::STOPPED_TRYING;
        decided_at = last_attempt + policy_.native_idle_s;
    } else {
        return wait;
    }
    // Neither signal can bring the takeover before the grace period ends or push it past the
    // maximum. In the example in _on_native_wait, a dialog gives min(1300, max(1060, 1015)) = 1060
    // and silence gives min(1300, max(1060, 1085)) = 1085.
    wait.takeover_at = std::min(wait.max_until, std::max(wait.grace_until, decided_at));
    return wait;
}

std::optional<NativeWait> RecoveryStateMachine::native_wait() const {
    if (phase_ != Phase::NATIVE_RECONNECT_WAIT) {
        return std::nullopt;
    }
    return _native_wait(last_clients_, now_);
}

// ---------------------------------------------------------------------------------------------
// CHECKING, WAITING_NETWORK, VERIFYING, RETRY_WAIT, AUTHENTICATION_REQUIRED, RECOVERY_FAILED

void RecoveryStateMachine::_on_checking(const Observation& obs) {
    if (_resolve_if_connected(obs, _native_for_check())) {
        return;
    }
    if (_user_cancelled(obs)) {
        return;
    }
    // Without a probe result in this very observation the phase stays CHECKING, which keeps
    // needs_probe true.
    if (!obs.server_reachable) {
        return; // the engine forces a probe
    }
    // An unknown network state does not hold up the recovery; only a definite false does. It is
    // tested before the server, so that a local outage is not reported as an unreachable server.
    if (obs.network_up == false) {
        wait_reason_ = HealthState::NETWORK_UNAVAILABLE;
        _wait_network(obs.now, "local network unavailable");
    } else if (*obs.server_reachable == false) {
        wait_reason_ = HealthState::SERVER_UNREACHABLE;
        _wait_network(obs.now, "server TCP port unreachable");
    } else if (!policy_.auto_reconnect && !manual_) {
        _go(Phase::RECOVERY_FAILED, obs.now, "auto reconnect disabled; waiting for user");
    } else {
        _recover(obs);
    }
}

void RecoveryStateMachine::_wait_network(double now, std::string reason) {
    // Shares next_check_at_ with the retry wait. Both set it on entry, so a time left from the
    // other wait is not used.
    next_check_at_ = now + policy_.network_probe_interval_s;
    _go(Phase::WAITING_NETWORK, now, std::move(reason));
}

// A network that returns is not acted on directly: the timer leads back to CHECKING, where a new
// probe decides. Failures do not grow here, so a long outage does not lengthen later retry delays.
void RecoveryStateMachine::_on_waiting_network(const Observation& obs) {
    if (_resolve_if_connected(obs, _native_for_check())) {
        return;
    }
    if (_user_cancelled(obs)) {
        return;
    }
    if (next_check_at_ && obs.now >= *next_check_at_) {
        _begin_check(obs.now, "re-checking network");
    }
}

void RecoveryStateMachine::_recover(const Observation& obs) {
    Incident& incident = _require_incident("CHECKING");
    // _on_checking has already returned if any client is connected, so here this collects all open
    // clients.
    std::vector<const ClientSnapshot*> stale;
    for (const auto& c : obs.clients) {
        if (c.phase != ClientPhase::CONNECTED) {
            stale.push_back(&c);
        }
    }
    if (!stale.empty() && !policy_.close_stale_client) {
        std::vector<std::int64_t> pids;
        for (const auto* c : stale) {
            pids.push_back(c->pid);
        }
        // This counts as a failure but not as an attempt: the delays grow while the client stays
        // open, but max_attempts is not used up.
        _schedule_retry(obs.now, "stale client(s) " + format_pid_list(pids) +
                                     " still open and close_stale_client is disabled");
        return;
    }
    for (const auto* c : stale) {
        // Must be noted before the close takes effect, so that the resulting disconnects and exits
        // are recognised as the machine's own work. The close actions also come before the launch
        // in the list.
        closed_pids_.insert(c->pid);
        _emit(ActionKind::CLOSE_CLIENT,
              "closing stale disconnected client (phase " + std::string(to_text(c->phase)) + ")",
              c->pid);
    }
    ++incident.attempts;
    // Forgets the previous attempt's client, whose late events must not be taken for those of the
    // new one.
    incident.launched_pid.reset();
    incident.launch_pending = true;
    ++stats_.reconnect_attempts;
    const auto n = std::to_string(incident.attempts);
    _emit(ActionKind::LAUNCH_CLIENT, "fallback reconnect attempt #" + n);
    verify_deadline_ = obs.now + policy_.verify_timeout_s;
    _go(Phase::VERIFYING, obs.now, "launching Remote Desktop (attempt #" + n + ")");
}

void RecoveryStateMachine::_on_verifying(const Observation& obs) {
    _require_incident("VERIFYING");
    if (_resolve_if_connected(obs, false)) {
        return;
    }
    if (incident_->launch_pending) {
        return; // no deadline until the engine has reported the launch
    }
    const auto launched = incident_->launched_pid;
    if (launched) {
        // Only the launched client's disconnects count here; those of other clients say nothing
        // about this attempt. If the launch report gave no pid, just a session or the deadline can
        // end the phase.
        for (const auto& d : _disconnect_events(obs)) {
            if (d.pid != *launched) {
                continue;
            }
            const auto reason = describe_reason(d.reason);
            switch (d.cls) {
            case ReasonClass::INTENTIONAL:
                _idle_user_closed(obs.now, "new client closed by user (" + reason + ")");
                return;
            case ReasonClass::NEEDS_USER:
                _go(Phase::AUTHENTICATION_REQUIRED, obs.now,
                    "new client needs user action (" + reason + ")");
                return;
            case ReasonClass::NETWORK:
                _schedule_retry(obs.now, "new client failed (" + reason + ")");
                return;
            }
        }
        // Checked after the disconnects, so that when both arrive together the event's reason
        // decides, for instance a user's close instead of a failed launch.
        if (contains_pid(obs.exited, *launched)) {
            _schedule_retry(obs.now, "launched client exited before connecting");
            return;
        }
    }
    if (verify_deadline_ && obs.now >= *verify_deadline_) {
        const ClientSnapshot* alive = nullptr;
        if (launched) {
            for (const auto& c : obs.clients) {
                if (c.pid == *launched) {
                    alive = &c;
                    break;
                }
            }
        }
        // A client still in the middle of connecting is left to the user, since a retry would
        // close it while someone may be typing a password. One that is disconnected, absent or
        // without a known pid leads to a retry.
        if (alive && alive->phase != ClientPhase::DISCONNECTED) {
            // CONNECTED was handled above; what is left waits at a logon, MFA or certificate
            // prompt.
            _go(Phase::AUTHENTICATION_REQUIRED, obs.now,
                "launched client still " + std::string(to_text(alive->phase)) + " after " +
                    format_no_decimals(policy_.verify_timeout_s) +
                    "s (inferred: waiting for user)");
        } else {
            _schedule_retry(obs.now, "no session confirmation (1027) before verify timeout");
        }
    }
}

void RecoveryStateMachine::_schedule_retry(double now, const std::string& reason) {
    Incident& incident = _require_incident("retry scheduling");
    ++incident.failures;
    // With max_attempts at 3, the failure of the third launch gives up. Zero turns the limit off.
    if (policy_.max_attempts != 0 && incident.attempts >= policy_.max_attempts) {
        _emit(ActionKind::NOTIFY, "Automatic recovery gave up after " +
                                      std::to_string(incident.attempts) + " attempts.");
        _go(Phase::RECOVERY_FAILED, now, reason + "; max attempts reached");
        return;
    }
    // The index is 0-based, so the first failure uses the first delay. With the defaults the bases
    // are 5, 10, 20, 30 and 60 s, and 60 s from then on; jitter moves the first to between 4.5 and
    // 5.5 s and, as it is applied after the cap, the last up to 66 s.
    const double delay = retry_.delay(incident.failures - 1);
    next_check_at_ = now + delay;
    _go(Phase::RETRY_WAIT, now, reason + "; retry in " + format_no_decimals(delay) + "s");
}

void RecoveryStateMachine::_on_retry_wait(const Observation& obs) {
    if (_resolve_if_connected(obs, false)) {
        return;
    }
    if (_user_cancelled(obs)) {
        return;
    }
    if (next_check_at_ && obs.now >= *next_check_at_) {
        _begin_check(obs.now, "retry backoff elapsed");
    }
}

// Has no deadline, because a logon may take the user any length of time. Only a session or the
// disappearance of all clients ends the phase from within a step.
void RecoveryStateMachine::_on_auth_required(const Observation& obs) {
    if (_resolve_if_connected(obs, false)) {
        return;
    }
    if (obs.clients.empty()) {
        _idle_user_closed(obs.now, "client closed while waiting for user authentication");
    }
}

// Without held clients the phase ends only through a session or a command. The test for a
// non-empty held_pids_ is essential: none_of is true for an empty set, so a recovery that gave up
// would otherwise restart at the next step. Resuming keeps the incident's attempt and failure
// counts.
void RecoveryStateMachine::_on_recovery_failed(const Observation& obs) {
    if (_resolve_if_connected(obs, false)) {
        held_pids_.clear();
        return;
    }
    // Waiting for the user to close clients it may not close: once they are gone, the same
    // incident's recovery goes on.
    if (!held_pids_.empty() &&
        std::none_of(held_pids_.begin(), held_pids_.end(),
                     [&](std::int64_t pid) { return contains_pid(obs.clients, pid); })) {
        held_pids_.clear();
        _begin_check(obs.now, "stale client closed by the user; recovery goes on");
    }
}

} // namespace halvex
