#pragma once

#include "core/models.hpp"
#include "core/rdp_events.hpp"
#include "core/retry_policy.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvex {

// What the machine says of a stale client it may not close (one the user started as
// administrator while Halvex runs as the user): an interface, matched by the desktop's texts.
inline constexpr std::string_view ADMIN_CLIENT_TEXT =
    "running as administrator: close it yourself or run Halvex the same way";

// The machine's tuning; the machine only reads it.
struct RecoveryPolicy {
    bool auto_reconnect = true;
    double native_grace_s = 60.0;
    double native_idle_s = 75.0;
    double dialog_quiet_s = 5.0;
    double client_exit_settle_s = 6.0;
    double native_max_wait_s = 300.0;
    double verify_timeout_s = 60.0;
    double network_probe_interval_s = 10.0;
    bool close_stale_client = true;
    bool recover_on_client_exit = true;
    int max_attempts = 0; // 0: no limit
    std::set<int> intentional_reasons = DEFAULT_INTENTIONAL_REASONS;
    std::set<int> needs_user_reasons = DEFAULT_NEEDS_USER_REASONS;

    bool operator==(const RecoveryPolicy&) const = default;
};

// One outage under recovery; at most one is open.
struct Incident {
    int id = 0;
    double started_at = 0.0;
    std::string cause;
    int attempts = 0; // launches requested
    int failures = 0; // failures counted for the backoff
    std::optional<std::int64_t> launched_pid;
    bool launch_pending = false;

    bool operator==(const Incident&) const = default;
};

// Running counters for the life of the machine.
struct Stats {
    int incidents = 0;
    int reconnect_attempts = 0;
    int native_recoveries = 0;
    int fallback_recoveries = 0;
    std::optional<double> last_connected_at;
    std::optional<double> last_disconnect_at;
    std::optional<double> downtime_started_at;

    bool operator==(const Stats&) const = default;
};

// Where the wait for Windows' own reconnection stands, by the rules the machine decides with.
// All times are the observation's clock.
struct NativeWait {
    enum class Client { TRYING, GAVE_UP_DIALOG, STOPPED_TRYING };

    double started_at = 0.0;  // the incident's start: the waits count from here
    double grace_until = 0.0; // before this the machine never takes over
    double max_until = 0.0;   // by this it takes over whatever Windows does
    Client client = Client::TRYING;
    // When the machine takes over, once Windows gave up or stopped; absent while it tries.
    std::optional<double> takeover_at;

    bool operator==(const NativeWait&) const = default;
};

// What one step returns, each list in the order things happened.
struct StepResult {
    std::vector<Action> actions;
    std::vector<Transition> transitions;

    bool operator==(const StepResult&) const = default;
};

// Pure decision object: one observation in, transitions and action requests out.
// No clock, no sleeping, no platform call; not thread-safe (one driver thread).
class RecoveryStateMachine {
public:
    explicit RecoveryStateMachine(RecoveryPolicy policy = {}, RetryPolicy retry = RetryPolicy{});

    // The user's commands. Their transitions and actions are returned by the next step.
    void start(double now);
    void pause(double now);
    void stop(double now);
    void reconnect_now(double now);

    // The engine's report after each launch action.
    void on_launch_result(std::optional<std::int64_t> pid, std::optional<std::string> error,
                          double now);
    // The engine's report instead of a launch when the system let it close none of these stale
    // clients (they run as administrator and Halvex does not): recovery waits in
    // RECOVERY_FAILED, saying so once per client, and goes on by itself once they are gone.
    void on_close_denied(const std::set<std::int64_t>& pids, double now);

    // True exactly in CHECKING: the machine decides only with a fresh probe result.
    bool needs_probe() const { return phase_ == Phase::CHECKING; }

    StepResult step(const Observation& obs);

    HealthReport health() const;

    // Replaces the counters whole (after the user cleared the history). The owner must call it
    // on the thread that steps the machine, between steps.
    void replace_stats(Stats stats = {}) { stats_ = std::move(stats); }
    // Takes new tuning (the user saved settings): the phase, incident, counters and deadlines
    // already set go on, and the next decisions use the new values. Same thread rule as above.
    void replace_policies(RecoveryPolicy policy, RetryPolicy retry) {
        policy_ = std::move(policy);
        retry_ = std::move(retry);
    }

    const RecoveryPolicy& policy() const { return policy_; }
    const RetryPolicy& retry() const { return retry_; }
    Phase phase() const { return phase_; }
    const std::optional<Incident>& incident() const { return incident_; }
    const Stats& stats() const { return stats_; }
    std::optional<double> next_check_at() const { return next_check_at_; }
    // In NATIVE_RECONNECT_WAIT, the wait as of the last step; absent in every other phase.
    std::optional<NativeWait> native_wait() const;
    std::optional<double> verify_deadline() const { return verify_deadline_; }
    bool user_closed() const { return user_closed_; }
    std::optional<bool> network_up() const { return network_up_; }
    std::optional<bool> server_reachable() const { return server_reachable_; }
    HealthState wait_reason() const { return wait_reason_; }
    // Pids the machine asked to close and has not seen exit yet.
    const std::set<std::int64_t>& closed_pids() const { return closed_pids_; }
    // The clients running as administrator that the recovery waits for the user to close.
    const std::set<std::int64_t>& held_pids() const { return held_pids_; }

private:
    struct PendingExit {
        ClientSnapshot client;
        double decide_at = 0.0;
    };
    struct DisconnectEvent {
        std::int64_t pid = 0;
        ReasonClass cls = ReasonClass::NETWORK;
        std::optional<int> reason;
    };

    // Phase handlers.
    void _on_monitoring(const Observation& obs);
    void _on_native_wait(const Observation& obs);
    void _on_checking(const Observation& obs);
    void _on_waiting_network(const Observation& obs);
    void _on_verifying(const Observation& obs);
    void _on_retry_wait(const Observation& obs);
    void _on_auth_required(const Observation& obs);
    void _on_recovery_failed(const Observation& obs);

    // Shared operations.
    void _go(Phase phase, double now, std::string reason);
    void _emit(ActionKind kind, std::string message, std::optional<std::int64_t> pid = {});
    void _open_incident(double started_at, const std::string& cause);
    void _begin_check(double now, std::string reason);
    void _idle_user_closed(double now, std::string reason);
    ReasonClass _classify(std::optional<int> code) const;
    std::vector<const ClientSnapshot*> _connected(const Observation& obs) const;
    std::vector<DisconnectEvent> _disconnect_events(const Observation& obs) const;
    bool _user_cancelled(const Observation& obs);
    bool _resolve_if_connected(const Observation& obs, bool native);
    void _update_stats(const Observation& obs);
    bool _failing_client(const ClientSnapshot& c) const;
    void _wait_network(double now, std::string reason);
    void _recover(const Observation& obs);
    void _schedule_retry(double now, const std::string& reason);
    Incident& _require_incident(const char* where);
    bool _native_for_check() const;
    NativeWait _native_wait(const std::vector<ClientSnapshot>& clients, double now) const;

    RecoveryPolicy policy_;
    RetryPolicy retry_;
    Phase phase_ = Phase::STOPPED;
    std::optional<Incident> incident_;
    Stats stats_;
    std::optional<double> next_check_at_;
    std::optional<double> verify_deadline_;
    bool user_closed_ = false;
    std::optional<bool> network_up_;
    std::optional<bool> server_reachable_;
    HealthState wait_reason_ = HealthState::NETWORK_UNAVAILABLE;
    std::vector<ClientSnapshot> last_clients_;
    int incident_seq_ = 0;
    StepResult pending_;
    double now_ = 0.0;
    bool manual_ = false;
    std::set<std::int64_t> closed_pids_;
    std::set<std::int64_t> held_pids_;
    std::set<std::int64_t> reported_held_pids_; // told once each
    // Insertion-ordered; a replaced entry keeps its place.
    std::vector<std::pair<std::int64_t, PendingExit>> pending_exits_;
};

} // namespace halvex
