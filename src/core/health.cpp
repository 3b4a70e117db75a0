// The user-facing health report of the recovery state machine.
#include "core/format.hpp"
#include "core/state_machine.hpp"

#include <algorithm>

namespace halvex {

namespace {

HealthReport report(HealthState state, Confidence confidence, std::string detail) {
    return HealthReport{state, confidence, std::move(detail)};
}

// The result points into the given vector, so it holds only while that vector is unchanged; null
// means no client matched. With several matches the earliest in the list is taken.
const ClientSnapshot* first_with(const std::vector<ClientSnapshot>& clients, auto predicate) {
    const auto it = std::find_if(clients.begin(), clients.end(), predicate);
    return it == clients.end() ? nullptr : &*it;
}

} // namespace

HealthReport RecoveryStateMachine::health() const {
    using HS = HealthState;
    using C = Confidence;

    if (phase_ == Phase::STOPPED) {
        return report(HS::STOPPED, C::CONFIRMED, "monitoring stopped");
    }
    if (phase_ == Phase::PAUSED) {
        return report(HS::PAUSED, C::CONFIRMED, "monitoring paused; no automatic actions");
    }

    // A logged-on session wins over every recovery phase.
    if (const auto* c = first_with(last_clients_, [](const ClientSnapshot& s) {
            return s.phase == ClientPhase::CONNECTED;
        })) {
        const auto pid = std::to_string(c->pid);
        if (c->tcp_established == false) {
            return report(HS::CONNECTED, C::INFERRED,
                          "pid " + pid +
                              ": session event 1027 seen but no ESTABLISHED TCP to server");
        }
        const std::string session =
            c->session_id && !c->session_id->empty() ? *c->session_id : std::string("?");
        return report(HS::CONNECTED, C::CONFIRMED,
                      "logged on to session " + session + " (mstsc PID " + pid + ")");
    }

    switch (phase_) {
    case Phase::NATIVE_RECONNECT_WAIT: {
        std::string note = "; Halvex takes over as soon as Windows gives up";
        if (incident_) {
            const double left = incident_->started_at + policy_.native_grace_s - now_;
            if (left > 0) {
                note = "; Halvex takes over in >= " + format_no_decimals(left) +
                       "s if Windows gives up";
            }
        }
        return report(HS::DISCONNECTED, C::CONFIRMED,
                      "waiting for Windows built-in reconnect" + note);
    }
    case Phase::CHECKING:
        return report(HS::RECOVERING, C::INFERRED, "checking network/server");
    case Phase::VERIFYING:
        return report(HS::RECOVERING, C::INFERRED,
                      "verifying attempt #" + std::to_string(incident_ ? incident_->attempts : 0));
    case Phase::RETRY_WAIT: {
        const double left = next_check_at_ ? std::max(0.0, *next_check_at_ - now_) : 0.0;
        return report(HS::RECOVERING, C::INFERRED,
                      "next attempt in " + format_no_decimals(left) + "s");
    }
    case Phase::WAITING_NETWORK:
        return report(wait_reason_, C::CONFIRMED, "waiting for network/server to come back");
    case Phase::AUTHENTICATION_REQUIRED:
        return report(HS::AUTHENTICATION_REQUIRED, C::INFERRED,
                      "Remote Desktop needs user input (credentials/MFA/certificate); no automatic "
                      "action");
    case Phase::RECOVERY_FAILED:
        if (!held_pids_.empty()) {
            return report(HS::RECOVERY_FAILED, C::CONFIRMED,
                          "waiting for the stale client " +
                              format_pid_list({held_pids_.begin(), held_pids_.end()}) + ", " +
                              std::string(ADMIN_CLIENT_TEXT));
        }
        return report(HS::RECOVERY_FAILED, C::CONFIRMED,
                      "automatic recovery stopped; use Reconnect Now");
    default:
        break;
    }

    // MONITORING only from here on.
    if (first_with(last_clients_, [](const ClientSnapshot& s) {
            return s.phase == ClientPhase::CONNECTING ||
                   s.phase == ClientPhase::TRANSPORT_CONNECTED;
        })) {
        return report(HS::CONNECTING, C::CONFIRMED, "client is connecting");
    }
    if (first_with(last_clients_, [](const ClientSnapshot& s) {
            return s.phase == ClientPhase::UNKNOWN && s.tcp_established == true;
        })) {
        return report(HS::CONNECTED, C::INFERRED,
                      "client has an established TCP connection to the server; no session event "
                      "seen yet");
    }
    if (first_with(last_clients_,
                   [](const ClientSnapshot& s) { return s.phase == ClientPhase::UNKNOWN; })) {
        return report(HS::UNKNOWN, C::UNKNOWN, "client running, no correlated event yet");
    }
    if (user_closed_) {
        return report(HS::DISCONNECTED, C::CONFIRMED,
                      "closed by user; automatic recovery not triggered");
    }
    if (last_clients_.empty()) {
        return report(HS::DISCONNECTED, C::INFERRED,
                      "no Remote Desktop client open for this server");
    }
    return report(HS::DISCONNECTED, C::CONFIRMED, "client disconnected");
}

} // namespace halvex
