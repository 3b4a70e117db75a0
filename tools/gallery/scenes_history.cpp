// History scenes: the activity log and the recovery history with its downtime band, over one
// day of history as a monitoring run writes it: a native recovery, an outage through a network
// loss with two launches, a failed logon, a pause, a crashed client and an outage still going on.
#include "gallery.hpp"
#include "storage/database.hpp"
#include "ui/named_child.hpp"
#include "ui/pages/activity_log_page.hpp"
#include "ui/pages/recovery_history_page.hpp"
#include "ui/widgets/downtime_timeline.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace halvex::gallery {
namespace {

using namespace halvex::ui;

// Times here are seconds since the epoch held as doubles, so offsets such as 23 * HOUR or 25 * 60
// add to them directly.
constexpr double HOUR = 3600.0;
constexpr std::int64_t CLIENT = 4120;

// What the engine stores during a run, written through the history's own operations.
class Run {
public:
    // Both arguments are kept as references and must outlive the Run. The clock has to be the
    // variable that the database's own clock function reads, or the time set in act() would not
    // reach the rows.
    Run(Database& db, double& clock) : db_(db), clock_(clock) {}

    // Record ids follow the order of the calls, not the times given: the first event gets 1801,
    // the next 1802.
    void event(double t, int id, std::int64_t pid, EventData data) {
        RdpEvent e;
        e.record_id = ++record_;
        e.event_id = id;
        e.time = t;
        e.pid = pid;
        e.activity_id = "7c1f3a52-0d4e-4b8a-9e61-2f5c8d9a1b37";
        e.data = std::move(data);
        db_.add_events("Văn phòng", {e});
    }
    // The session confirmation (1027) comes 6 s after the given time, so a caller that reports the
    // recovery puts its transition there: logon(t + 70) goes with go(t + 76).
    void logon(double t, std::int64_t pid) {
        event(t, 1024, pid, {{"Value", "rdp.congty.vn"}});
        event(t + 2, 1025, pid, {{"Value", "rdp.congty.vn"}});
        event(t + 6, 1027, pid, {{"DomainName", "CONGTY"}, {"SessionId", "3"}});
    }
    void disconnect(double t, std::int64_t pid, const char* reason) {
        event(t, 1026, pid, {{"Value", reason}, {"Name", "Disconnect Reason"}});
    }
    // The phase being left is the one the previous call entered, so calls must follow the order of
    // the day or the chain of transitions breaks. An empty incident marks a transition outside any
    // outage, the return to MONITORING included; attempt 0 means that nothing has been launched
    // yet.
    void go(double t, Phase to, const char* health, std::optional<std::int64_t> incident,
            std::optional<std::int64_t> attempt, const std::string& reason) {
        db_.add_transition("Văn phòng", Transition{t, phase_, to, reason}, health, incident,
                           attempt);
        phase_ = to;
    }
    // The pid is empty when no process came of the action, as with a blocked launch. The clock
    // stays at t afterwards.
    void act(double t, const char* kind, std::optional<std::int64_t> pid, std::int64_t incident,
             const char* result, const std::string& message) {
        clock_ = t; // an action row is stamped with the moment of writing
        db_.add_action("Văn phòng", kind, pid, incident, result, message);
    }

private:
    Database& db_;
    double& clock_;
    Phase phase_ = Phase::STOPPED;
    std::int64_t record_ = 1800;
};

// Every time is counted back from now, and incident numbers are given by hand, so a new outage
// needs a number of its own.
void write_day(Database& db, double& clock, double now) {
    Run run(db, clock);
    double t = now - 23 * HOUR;
    run.go(t, Phase::MONITORING, "UNKNOWN", {}, {}, "monitoring started");
    run.logon(t + 3, CLIENT);

    // 1: Windows reconnects on its own.
    t = now - 20 * HOUR;
    run.disconnect(t, CLIENT, "2308");
    run.go(t, Phase::NATIVE_RECONNECT_WAIT, "RECOVERING", 1, 0,
           "disconnect detected; allowing native reconnect");
    run.event(t + 12, 226, CLIENT, {{"Value", "0"}});
    run.event(t + 38, 1027, CLIENT, {{"DomainName", "CONGTY"}, {"SessionId", "3"}});
    run.go(t + 38, Phase::MONITORING, "CONNECTED", {}, {}, "session confirmed (event 1027)");

    // 2: the network goes away; Halvex waits, then relaunches twice.
    t = now - 14 * HOUR;
    run.disconnect(t, CLIENT, "264");
    run.go(t, Phase::NATIVE_RECONNECT_WAIT, "RECOVERING", 2, 0,
           "disconnect detected; allowing native reconnect");
    // From here t itself moves, and later offsets count from the new value. The 300 s match the
    // reason text below; with the 25 minutes added next, t stands 1800 s after the disconnect, and
    // the session confirmed at t + 76 ends an outage of 1876 s.
    t += 300;
    run.go(t, Phase::CHECKING, "RECOVERING", 2, 0, "native reconnect exceeded 300s");
    run.go(t + 2, Phase::WAITING_NETWORK, "NETWORK_UNAVAILABLE", 2, 0, "local network unavailable");
    t += 25 * 60;
    run.go(t, Phase::CHECKING, "RECOVERING", 2, 0, "re-checking network");
    run.act(t + 1, "CLOSE_CLIENT", CLIENT, 2, "ok",
            "closing stale disconnected client (phase DISCONNECTED)");
    run.act(t + 2, "LAUNCH_CLIENT", 5312, 2, "launched", "fallback reconnect attempt #1");
    run.go(t + 2, Phase::VERIFYING, "RECOVERING", 2, 1, "launching Remote Desktop (attempt #1)");
    run.event(t + 3, 1024, 5312, {{"Value", "rdp.congty.vn"}});
    // Verification began at t + 2 and gets 60 s. Only a 1024 was written for this client, so no
    // 1027 confirms it; the retry then follows 5 s later, at t + 67, as the text says.
    run.go(t + 62, Phase::RETRY_WAIT, "DISCONNECTED", 2, 1,
           "no session confirmation (1027) before verify timeout; retry in 5s");
    run.go(t + 67, Phase::CHECKING, "RECOVERING", 2, 1, "retry backoff elapsed");
    run.act(t + 68, "CLOSE_CLIENT", 5312, 2, "ok",
            "closing stale disconnected client (phase CONNECTING)");
    run.act(t + 69, "LAUNCH_CLIENT", 5468, 2, "launched", "fallback reconnect attempt #2");
    run.go(t + 69, Phase::VERIFYING, "RECOVERING", 2, 2, "launching Remote Desktop (attempt #2)");
    run.logon(t + 70, 5468);
    run.go(t + 76, Phase::MONITORING, "CONNECTED", {}, {}, "session confirmed (event 1027)");

    // 3: a failed logon waits for the user.
    t = now - 6 * HOUR;
    // The client is still the one from attempt #2. It logs on again under the same pid, so this
    // outage has attempt 0 and no action rows.
    run.disconnect(t, 5468, "2055");
    run.go(t, Phase::AUTHENTICATION_REQUIRED, "AUTHENTICATION_REQUIRED", 3, 0,
           "client reported an authentication/user-interaction disconnect");
    run.logon(t + 4 * 60, 5468);
    run.go(t + 4 * 60 + 6, Phase::MONITORING, "CONNECTED", {}, {},
           "session confirmed (event 1027)");

    // A pause by the user.
    t = now - 3 * HOUR;
    run.go(t, Phase::PAUSED, "PAUSED", {}, {}, "paused by user");
    run.go(t + 20 * 60, Phase::MONITORING, "CONNECTED", {}, {}, "monitoring started");

    // 4: the client crashes; one launch brings the session back. A second launch is refused
    // while the new client is still open.
    t = now - 1 * HOUR;
    // A crash leaves no 1026 event, so this transition alone marks the start of the outage, which
    // ends 8 s later.
    run.go(t, Phase::CHECKING, "RECOVERING", 4, 0, "client process exited without user disconnect");
    run.act(t + 1, "LAUNCH_CLIENT", 6020, 4, "launched", "fallback reconnect attempt #1");
    run.go(t + 1, Phase::VERIFYING, "RECOVERING", 4, 1, "launching Remote Desktop (attempt #1)");
    run.act(t + 3, "LAUNCH_CLIENT", {}, 4, "blocked",
            "another client of this server is still open");
    run.logon(t + 2, 6020);
    run.go(t + 8, Phase::MONITORING, "CONNECTED", {}, {}, "session confirmed (event 1027)");

    // 5: still going on.
    t = now - 4 * 60;
    // No return to MONITORING follows, which keeps incident 5 open up to now.
    run.disconnect(t, 6020, "2308");
    run.go(t, Phase::NATIVE_RECONNECT_WAIT, "RECOVERING", 5, 0,
           "disconnect detected; allowing native reconnect");
    run.event(t + 20, 226, 6020, {{"Value", "0"}});
}

// Waits for the downtime band's worker.
void settle(const RecoveryHistoryPage& page) {
    // Events are processed while waiting so that work queued for this thread can run. After 5 s
    // the wait ends without an error and the picture is taken as the page stands.
    QElapsedTimer waited;
    waited.start();
    while (page.timeline_pending() && waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void history_scenes(Shooter& shooter) {
    // Declared before the database so that it is destroyed after it: the folder must not be
    // removed while the database object still exists.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        throw std::runtime_error("no temporary folder for the history");
    }
    // A fixed local date and time keeps the times in the pictures the same from run to run.
    const double now =
        static_cast<double>(QDateTime(QDate(2026, 12, 15), QTime(16, 0)).toSecsSinceEpoch());
    double clock = now;
    const std::filesystem::path file(
        folder.filePath(QStringLiteral("history.db")).toStdU16String());
    // Captured by reference, so each value act() assigns is what the database reads next.
    Database db(file, [&clock] { return clock; });
    write_day(db, clock, now);
    // The pages need a clock of their own, fixed at now: the last act() left the shared one almost
    // an hour earlier.
    const TablePage::Clock page_clock = [now] { return now; };

    ActivityLogPage activity(db, page_clock);
    shooter.shoot(activity, QStringLiteral("history_activity_log"), QSize(1100, 720));
    // 1026 is the id that disconnect() writes, four times in this day.
    named_child<QLineEdit>(activity, QStringLiteral("filter"))->setText(QStringLiteral("1026"));
    activity.refresh();
    shooter.shoot(activity, QStringLiteral("history_activity_log_filtered"), QSize(1100, 420));

    RecoveryHistoryPage recovery(db, page_clock);
    recovery.resize(1100, 720);
    recovery.show(); // refreshes; the band follows from its worker
    settle(recovery);
    shooter.shoot(recovery, QStringLiteral("history_recovery"), QSize(1100, 720));
    recovery.show();
    // A new period needs its own settle(), or the picture could be taken with the band still
    // pending.
    named_child<QComboBox>(recovery, QStringLiteral("period"))
        ->setCurrentIndex(0); // the last hour: two outages, one still open
    settle(recovery);
    shooter.shoot(recovery, QStringLiteral("history_recovery_last_hour"), QSize(1100, 560));

    DowntimeTimeline empty;
    // Computed from no starting value and no entries over 24 hours, without the database.
    empty.set(compute_downtime(std::nullopt, {}, now - 24 * HOUR, now));
    shooter.shoot(empty, QStringLiteral("history_timeline_no_data"), QSize(900, 120));
}

// Constructed during static initialisation; nothing else in this file refers to history_scenes.
const Registrar history_registrar("history", history_scenes);

} // namespace
} // namespace halvex::gallery
