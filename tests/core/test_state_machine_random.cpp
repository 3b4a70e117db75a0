// A seeded random world drives the machine with commands, client changes, events and launch
// reports; invariants are checked after every step.

#include "test_state_machine_support.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sstream>

namespace halvex {
namespace {

using namespace halvex::test;
using CP = ClientPhase;

// These are the phases in which check() and the bad input test demand an open incident. A false
// result makes no claim: in phases outside the list an incident may be present or absent.
bool needs_incident(Phase p) {
    switch (p) {
    case Phase::NATIVE_RECONNECT_WAIT:
    case Phase::CHECKING:
    case Phase::WAITING_NETWORK:
    case Phase::VERIFYING:
    case Phase::RETRY_WAIT:
    case Phase::AUTHENTICATION_REQUIRED:
    case Phase::RECOVERY_FAILED:
        return true;
    default:
        return false;
    }
}

// Plays everything around the machine: the clock, the clients, the event source and the launcher.
// live_ is the world's truth about clients; change_world() and execute() alter it, and clients()
// copies it into each observation. All randomness except the machine's own retry jitter comes from
// rng_, so the order of draws is part of what makes a seed repeatable.
class World {
public:
    // The one seed feeds both the world's generator and the retry jitter, so a run is fixed by
    // seed and policy together. check() repeats the delay list and the 0.1 jitter as literals, so
    // the two places have to change together.
    World(unsigned long long seed, RecoveryPolicy policy)
        : rng_(seed), policy_(policy),
          machine_(policy, RetryPolicy({5, 10, 20, 30, 60}, 60.0, 0.1, RetryPolicy::seeded(seed))) {
    }

    // Runs `ticks` ticks; returns a trace of everything the machine produced.
    std::string run(int ticks) {
        std::ostringstream trace;
        for (int i = 0; i < ticks; ++i) {
            tick(trace);
            // A fatal assertion in check() returns only from check(), so the current tick still
            // runs on. The loop has to ask for the failure itself, otherwise thousands of further
            // ticks would bury the first report.
            if (::testing::Test::HasFatalFailure()) {
                break;
            }
        }
        return trace.str();
    }

private:
    // Draws from 0 to n - 1, so n must be at least 1; some_pid() tests for an empty map before it
    // calls this with the map's size.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    // An unknown answer and false each come up a quarter of the time, and true half the time,
    // because both remaining draws fall to the default.
    std::optional<bool> tri() {
        switch (pick(4)) {
        case 0:
            return std::nullopt;
        case 1:
            return false;
        default:
            return true;
        }
    }

    // Zero, a negative code and no code at all are mixed in with the positive ones. For the empty
    // entry disconnect_event() adds no "Value" data, so the event arrives without a reason.
    std::optional<int> reason() {
        static const std::vector<std::optional<int>> reasons{
            1, 2, 3, 263, 267, 516, 2055, 2308, 999, -7, 0, std::nullopt};
        return reasons[static_cast<std::size_t>(pick(static_cast<int>(reasons.size())))];
    }

    // Callers must look the result up rather than assume it is in live_: with no clients, or one
    // time in ten otherwise, the pid is from 9000 to 9004, while the world numbers its clients
    // upwards from 100.
    std::int64_t some_pid() {
        if (live_.empty() || chance(0.1)) {
            return 9000 + pick(5); // a pid nothing knows about
        }
        auto it = live_.begin();
        std::advance(it, pick(static_cast<int>(live_.size())));
        return it->first;
    }

    void command(double now) {
        switch (pick(4)) {
        case 0:
            machine_.start(now);
            break;
        case 1:
            machine_.pause(now);
            break;
        case 2:
            machine_.stop(now);
            break;
        default:
            machine_.reconnect_now(now);
            break;
        }
    }

    // Keeps the event and the client snapshot in agreement: both carry the same reason and time.
    // For a pid not in live_ only the event is produced, so the machine also meets disconnects
    // that belong to no listed client.
    void disconnect(std::int64_t pid, double now, std::vector<RdpEvent>& events) {
        const auto code = reason();
        auto e = disconnect_event(pid, code, now);
        // Replaces the id the builder derives from the time. The clock may stand still, and two
        // events at 1000.0 would both get id 10000; the counter keeps them distinct and rising.
        e.record_id = ++record_;
        events.push_back(e);
        if (auto it = live_.find(pid); it != live_.end()) {
            auto& c = it->second;
            c.phase = CP::DISCONNECTED;
            c.last_disconnect_time = now;
            c.last_disconnect_reason = code;
            c.last_attempt_time = now;
            c.last_event_time = now;
        }
    }

    // Makes zero to two changes per tick, and they may hit the same client. A client can therefore
    // disconnect and exit within one tick, leaving an event and an exit entry but no place in the
    // client list. Disconnects and probe result changes take two of the seven draws each, the rest
    // one.
    void change_world(double now, std::vector<RdpEvent>& events,
                      std::vector<ClientSnapshot>& exited) {
        const int changes = pick(3);
        for (int i = 0; i < changes; ++i) {
            switch (pick(7)) {
            case 0:
                live_.emplace(next_pid_, client(next_pid_, CP::UNKNOWN));
                ++next_pid_;
                break;
            case 1:
                if (!live_.empty()) {
                    const auto pid = some_pid();
                    if (auto it = live_.find(pid); it != live_.end()) {
                        // The last snapshot is copied before the erase, which would invalidate the
                        // iterator.
                        exited.push_back(it->second);
                        live_.erase(it);
                    }
                }
                break;
            case 2:
            case 3:
                disconnect(some_pid(), now, events);
                break;
            case 4:
                if (auto it = live_.find(some_pid()); it != live_.end()) {
                    static const CP phases[] = {CP::CONNECTING, CP::TRANSPORT_CONNECTED,
                                                CP::CONNECTED};
                    it->second.phase = phases[pick(3)];
                    it->second.last_attempt_time = now;
                    if (it->second.phase == CP::CONNECTED) {
                        it->second.connected_since = now;
                    }
                }
                break;
            default:
                if (auto it = live_.find(some_pid()); it != live_.end()) {
                    it->second.error_dialog = tri();
                    it->second.tcp_established = tri();
                }
                break;
            }
        }
    }

    std::vector<ClientSnapshot> clients() const {
        std::vector<ClientSnapshot> list;
        for (const auto& [pid, c] : live_) {
            list.push_back(c);
        }
        return list;
    }

    void tick(std::ostringstream& trace) {
        // One tick in five keeps the same time, which exercises repeated steps at one instant.
        // Time never runs backwards here.
        now_ += chance(0.2) ? 0.0 : std::uniform_real_distribution<double>(0.1, 40.0)(rng_);
        if (chance(0.06)) {
            command(now_);
        }
        if (chance(0.01)) {
            // The baseline has to be cleared along with the machine's counters, or the next
            // check() would compare fresh counters with the old, larger ones and fail.
            machine_.replace_stats();
            last_stats_ = Stats{};
        }
        std::vector<RdpEvent> events;
        std::vector<ClientSnapshot> exited;
        change_world(now_, events, exited);

        // The members are initialized in the order written, which fixes the order of the random
        // draws. clients() runs after change_world(), so exited clients are already gone from the
        // list. Reachability is given if the machine asks for a probe, or else in 30% of ticks; an
        // unknown draw then counts as true, so it is false a quarter of the time.
        Observation obs{.now = now_,
                        .clients = clients(),
                        .exited = exited,
                        .events = events,
                        .network_up = tri(),
                        .server_reachable = machine_.needs_probe() || chance(0.3)
                                                ? tri().value_or(true)
                                                : std::optional<bool>{}};
        step(obs, trace);
        // The step itself may have created the need for a probe. The test on server_reachable asks
        // whether a value was given, not whether it was true. The follow-up keeps the time and
        // network state but omits events and exits, so those are not delivered twice, and it lists
        // the clients again because execute() may have changed them.
        if (machine_.needs_probe() && !obs.server_reachable && chance(0.8)) {
            Observation second{.now = now_,
                               .clients = clients(),
                               .network_up = obs.network_up,
                               .server_reachable = chance(0.7)};
            step(second, trace);
        }
    }

    void step(const Observation& obs, std::ostringstream& trace) {
        // Both values are copied before the step because the step can replace them; check() needs
        // the old deadline to tell whether a wait was cut short.
        const auto before_next = machine_.next_check_at();
        const auto before_incident = machine_.incident();
        const auto result = machine_.step(obs);
        // Must come before execute(), whose launch reports feed back into the machine; the checks
        // compare the result with the state the step itself left behind.
        check(obs, result, before_next, before_incident);
        for (const auto& t : result.transitions) {
            trace << t.time << ' ' << to_text(t.old_phase) << "->" << to_text(t.new_phase) << ' '
                  << t.reason << '\n';
        }
        for (const auto& a : result.actions) {
            trace << to_text(a.kind) << ' ' << a.pid.value_or(-1) << ' ' << a.message << '\n';
        }
        execute(result);
        const auto health = machine_.health();
        trace << to_text(health.state) << ' ' << health.detail << '\n';
    }

    // The engine's side: closes remove clients, every launch is reported once.
    void execute(const StepResult& result) {
        for (const auto& a : result.actions) {
            // Three closes in ten have no effect, so the client shows up again in the next
            // observation.
            if (a.kind == ActionKind::CLOSE_CLIENT && a.pid && chance(0.7)) {
                live_.erase(*a.pid);
            }
            if (a.kind == ActionKind::LAUNCH_CLIENT) {
                // Covers the three shapes of a launch report: a pid, an error message, or neither.
                // In the first, the new client joins live_ under the same pid that is reported,
                // since the increment yields the old value.
                switch (pick(3)) {
                case 0:
                    live_.emplace(next_pid_, client(next_pid_, CP::UNKNOWN));
                    machine_.on_launch_result(next_pid_++, std::nullopt, now_);
                    break;
                case 1:
                    machine_.on_launch_result(std::nullopt, "launch failed for a test", now_);
                    break;
                default:
                    machine_.on_launch_result(std::nullopt, std::nullopt, now_);
                    break;
                }
            }
        }
    }

    // Returns void because the fatal gtest assertions need it. It relies on being called once per
    // step, in order, since it moves last_stats_ forward as it goes.
    void check(const Observation& obs, const StepResult& result, std::optional<double> before_next,
               const std::optional<Incident>& before) {
        const Phase phase = machine_.phase();
        if (needs_incident(phase)) {
            ASSERT_TRUE(machine_.incident().has_value()) << to_text(phase);
        }
        // Each transition's old phase is the previous one's new phase.
        for (std::size_t i = 1; i < result.transitions.size(); ++i) {
            ASSERT_EQ(result.transitions[i].old_phase, result.transitions[i - 1].new_phase);
        }
        if (!result.transitions.empty()) {
            ASSERT_EQ(result.transitions.back().new_phase, phase);
        }

        // A launch comes only out of CHECKING, after the close of every stale client.
        std::vector<std::int64_t> stale;
        for (const auto& c : obs.clients) {
            if (c.phase != CP::CONNECTED) {
                stale.push_back(c.pid);
            }
        }
        int launches = 0;
        for (std::size_t i = 0; i < result.actions.size(); ++i) {
            if (result.actions[i].kind != ActionKind::LAUNCH_CLIENT) {
                continue;
            }
            ++launches;
            // Guards the unsigned subtraction below. With stale pids 101 and 104 and the launch at
            // index 3, actions 1 and 2 must close 101 and 104 in that order. The policy is not
            // consulted, so a launch beside an unclosed stale client fails even with
            // close_stale_client off.
            ASSERT_GE(i, stale.size());
            for (std::size_t k = 0; k < stale.size(); ++k) {
                const auto& close = result.actions[i - stale.size() + k];
                ASSERT_EQ(close.kind, ActionKind::CLOSE_CLIENT);
                ASSERT_EQ(close.pid, stale[k]);
            }
            const auto launching = std::find_if(
                result.transitions.begin(), result.transitions.end(), [](const Transition& t) {
                    return t.reason.starts_with("launching Remote Desktop");
                });
            ASSERT_NE(launching, result.transitions.end());
            ASSERT_EQ(launching->old_phase, Phase::CHECKING);
            ASSERT_EQ(launching->new_phase, Phase::VERIFYING);
            ASSERT_EQ(launching->time, obs.now);
        }
        ASSERT_LE(launches, 1);
        for (const auto& a : result.actions) {
            if (a.kind == ActionKind::CLOSE_CLIENT) {
                ASSERT_EQ(launches, 1) << "a close without a launch";
            }
        }

        // Retries never sooner than a second nor than the policy allows; network re-checks
        // never sooner than the probe interval.
        for (const auto& t : result.transitions) {
            if (t.new_phase == Phase::RETRY_WAIT) {
                const auto pos = t.reason.rfind("; retry in ");
                ASSERT_NE(pos, std::string::npos) << t.reason;
                // The marker is 11 characters long, so the substring starts at the number;
                // std::stod ignores text after it.
                ASSERT_GE(std::stod(t.reason.substr(pos + 11)), 1.0) << t.reason;
            }
            if (t.reason == "retry backoff elapsed" || t.reason == "re-checking network") {
                ASSERT_TRUE(before_next.has_value());
                ASSERT_GE(t.time, *before_next);
            }
        }
        const auto last_wait = std::find_if(
            result.transitions.rbegin(), result.transitions.rend(), [](const Transition& t) {
                return t.new_phase == Phase::RETRY_WAIT || t.new_phase == Phase::WAITING_NETWORK;
            });
        // The deadline belongs to the last wait entered only if the machine is still in that
        // phase. If the step entered no wait, there is nothing to measure.
        if (last_wait != result.transitions.rend() && phase == last_wait->new_phase) {
            const double wait = *machine_.next_check_at() - last_wait->time;
            if (phase == Phase::WAITING_NETWORK) {
                ASSERT_DOUBLE_EQ(wait, policy_.network_probe_interval_s);
            } else {
                const auto& inc = *machine_.incident();
                const double bases[] = {5, 10, 20, 30, 60};
                // One failure selects 5, three select 20, and from five on the index stays at 60.
                // For a base of 20 the wait must lie between 18 and 22; the 1e-9 absorbs rounding
                // from subtracting clock times.
                const double base = bases[std::clamp(inc.failures - 1, 0, 4)];
                ASSERT_GE(wait, 1.0);
                ASSERT_GE(wait, base * 0.9 - 1e-9);
                ASSERT_LE(wait, base * 1.1 + 1e-9);
            }
        }

        // Incident ids only grow; counters only grow between resets.
        if (before && machine_.incident()) {
            ASSERT_GE(machine_.incident()->id, before->id);
        }
        const auto& s = machine_.stats();
        ASSERT_GE(s.incidents, last_stats_.incidents);
        ASSERT_GE(s.reconnect_attempts, last_stats_.reconnect_attempts);
        ASSERT_GE(s.native_recoveries + s.fallback_recoveries,
                  last_stats_.native_recoveries + last_stats_.fallback_recoveries);
        // Right after a reset incidents may be 0 while a carried-over incident recovers, giving 1
        // <= 0 + 1.
        ASSERT_LE(s.native_recoveries + s.fallback_recoveries, s.incidents + resets_slack());
        last_stats_ = s;

        // Once the limit of launches is reached, a failure gives up instead of retrying.
        if (policy_.max_attempts > 0 && phase == Phase::RETRY_WAIT &&
            last_wait != result.transitions.rend() && last_wait->new_phase == Phase::RETRY_WAIT) {
            ASSERT_LT(machine_.incident()->attempts, policy_.max_attempts);
        }
        for (const auto& t : result.transitions) {
            if (t.reason.ends_with("; max attempts reached")) {
                ASSERT_GE(machine_.incident()->attempts, policy_.max_attempts);
            }
        }
        const auto health = machine_.health();
        ASSERT_FALSE(health.detail.empty());
    }

    // After a stats reset an incident opened earlier may still end as a recovery.
    int resets_slack() const { return 1; }

    std::mt19937_64 rng_;
    RecoveryPolicy policy_;
    RecoveryStateMachine machine_;
    std::map<std::int64_t, ClientSnapshot> live_;
    std::int64_t next_pid_ = 100;
    std::int64_t record_ = 0;
    double now_ = 1000.0;
    Stats last_stats_;
};

// The differing moduli vary the settings against each other. For example, 1 gives a limit of one
// attempt with stale closing off, 2 a limit of two with auto reconnect off, and 3 no limit with
// recovery on client exit off.
RecoveryPolicy policy_variant(int i) {
    RecoveryPolicy p;
    p.max_attempts = i % 3 == 0 ? 0 : i % 3;
    p.close_stale_client = i % 4 != 1;
    p.auto_reconnect = i % 5 != 2;
    p.recover_on_client_exit = i % 7 != 3;
    return p;
}

TEST(StateMachineRandom, InvariantsHoldUnderRandomDriving) {
    std::string all;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        World world(1000 + static_cast<unsigned long long>(i), policy_variant(i));
        const auto trace = world.run(4000);
        // Stops at the first broken world, since a fatal failure inside run() does not leave this
        // function by itself.
        ASSERT_FALSE(HasFatalFailure());
        all += trace;
    }
    // The random world must actually reach every phase and every kind of action.
    for (const char* seen :
         {"->NATIVE_RECONNECT_WAIT", "->CHECKING", "->WAITING_NETWORK", "->VERIFYING",
          "->RETRY_WAIT", "->AUTHENTICATION_REQUIRED", "->RECOVERY_FAILED", "->PAUSED", "->STOPPED",
          "LAUNCH_CLIENT", "CLOSE_CLIENT", "max attempts reached", "session restored (native",
          "session restored (fallback", "user closed the client"}) {
        EXPECT_NE(all.find(seen), std::string::npos) << seen;
    }
}

// Each run gets a fresh World, and all share one policy, so only the seed can account for a
// difference between the traces.
TEST(StateMachineRandom, SameSeedSameResults) {
    const auto a = World(77, policy_variant(0)).run(3000);
    const auto b = World(77, policy_variant(0)).run(3000);
    const auto c = World(78, policy_variant(0)).run(3000);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(StateMachineBadInput, OddObservationsNeverThrowInAnyPhase) {
    RdpEvent other;
    other.event_id = EVT_SESSION_CONNECTED;
    other.pid = 4;
    other.data = {{"Value", "2308"}};
    // Time 5 lies well before the other observations, and the data set below holds text where a
    // number is expected.
    RdpEvent garbage = disconnect_event(77, std::nullopt, 5);
    garbage.data = {{"Value", "not a number"}};
    const std::vector<Observation> odd{
        Observation{.now = 500},
        Observation{.now = 500, .network_up = std::nullopt, .server_reachable = std::nullopt},
        Observation{.now = 501,
                    .events = {disconnect_event(123456, 424242, 501), other, garbage,
                               disconnect_event(-1, -99, 501)}},
        Observation{.now = 502, .exited = {client(31337, CP::UNKNOWN), disconnected(5, -3, 1)}},
        Observation{.now = 503, .clients = {disconnected(6, std::nullopt, 1)}},
        Observation{.now = 1e9},
    };
    const std::vector<std::function<void(RecoveryStateMachine&)>> setups{
        [](auto&) {}, to_monitoring, to_native_wait,   to_checking,       to_waiting_network,
        to_verifying, to_retry_wait, to_auth_required, to_recovery_failed};
    // Each setup gets one machine that takes all the observations in turn, so a later one meets
    // whatever phase the earlier ones left. The times start at 500, after the setups' last step at
    // 120, and end with a jump to 1e9. The first setup leaves the machine unstarted.
    for (std::size_t s = 0; s < setups.size(); ++s) {
        SCOPED_TRACE(s);
        RecoveryStateMachine m({}, no_jitter());
        setups[s](m);
        for (const auto& obs : odd) {
            EXPECT_NO_THROW(m.step(obs));
            EXPECT_NO_THROW(m.health());
            if (needs_incident(m.phase())) {
                EXPECT_TRUE(m.incident().has_value());
            }
        }
    }
}

} // namespace
} // namespace halvex
