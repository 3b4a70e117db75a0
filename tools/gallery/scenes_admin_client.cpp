// The dashboard while recovery waits for a stale client that runs as administrator, which
// Halvex may neither ask to close nor end: what the live log, the explanation and the tray's
// notification tell the user, fed as the main window feeds them.
#include "core/engine.hpp"
#include "core/rdp_events.hpp"
#include "gallery.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/texts.hpp"

#include <QDateTime>
#include <QScrollArea>
#include <QTemporaryDir>
#include <string>

namespace halvex::gallery {
namespace {

using namespace halvex::ui;

const std::string SERVER = "rdp.congty.vn";

// Today's local time in epoch seconds, so the pictures show the same hours whenever the gallery
// runs.
double at(int hour, int minute) {
    return static_cast<double>(
        QDateTime(QDate::currentDate(), QTime(hour, minute)).toSecsSinceEpoch());
}

void dashboard_admin_client(Shooter& shooter) {
    QTemporaryDir windows;
    const QByteArray old_root = qgetenv("SystemRoot");
    // Set before the page is built, so that what it looks up under the Windows folder comes from
    // an empty temporary one. The inner block destroys the page before the variable is restored.
    qputenv("SystemRoot", windows.path().toUtf8());
    {
        DashboardPage page;
        QScrollArea area;
        area.setFrameShape(QFrame::NoFrame);
        area.setWidgetResizable(true);
        area.setWidget(&page);
        page.set_configured(true, QStringLiteral("Văn phòng Đà Nẵng"),
                            QString::fromStdString(SERVER + ":3389"));

        const double drop = at(14, 5);
        // Unpacks a finished log line into the page's separate arguments, so the steps below
        // differ only in time and content.
        const auto add = [&](double t, const LogLine& line) {
            page.add_log(t, line.level, line.title, line.detail);
        };
        RdpEvent lost;
        lost.event_id = EVT_DISCONNECTED;
        lost.time = drop;
        lost.pid = 4120;
        lost.data.emplace_back("Value", "2308");
        // describe_event() may have no line for an event; the dereference relies on a disconnect
        // having one.
        add(drop, *describe_event(lost));
        add(drop, transition_line({drop, Phase::MONITORING, Phase::NATIVE_RECONNECT_WAIT,
                                   "disconnect detected; allowing native reconnect"},
                                  HealthState::DISCONNECTED));
        // Offsets are seconds after 14:05:00: the native reconnect ends at 14:06:15, the close
        // fails at 14:06:16 and the status is taken at 14:06:30.
        add(drop + 75, transition_line({drop + 75, Phase::NATIVE_RECONNECT_WAIT, Phase::CHECKING,
                                        "native reconnect stopped trying"},
                                       HealthState::RECOVERING));
        add(drop + 76, action_line("CLOSE_CLIENT", 4120, "failed"));
        // Used for the log's transition and again as last_reason below, so both give the same
        // explanation.
        const std::string reason = "stale client(s) [4120] " + std::string(ADMIN_CLIENT_TEXT);
        add(drop + 76,
            transition_line({drop + 76, Phase::VERIFYING, Phase::RECOVERY_FAILED, reason},
                            HealthState::RECOVERY_FAILED));
        // The tray's notification, as the window translates it.
        page.add_log(drop + 76, LogLevel::BAD, QStringLiteral("Thông báo"),
                     translate_notification(QString::fromStdString(
                         "Remote Desktop client [4120] is " + std::string(ADMIN_CLIENT_TEXT))));

        EngineStatus s;
        s.time = drop + 90;
        s.profile = "Văn phòng Đà Nẵng";
        s.server = SERVER + ":3389";
        s.phase = Phase::RECOVERY_FAILED;
        s.health = {HealthState::RECOVERY_FAILED, Confidence::CONFIRMED,
                    "waiting for the stale client [4120], " + std::string(ADMIN_CLIENT_TEXT)};
        // Network and server are both up, which leaves the stale client as the only obstacle
        // shown.
        s.network_up = true;
        s.server_reachable = true;
        ClientSnapshot client;
        client.pid = 4120;
        client.phase = ClientPhase::DISCONNECTED;
        // Repeats the reason and process id of the disconnect event above; the log and the
        // client's state must tell the same story.
        client.last_disconnect_reason = 2308;
        client.last_disconnect_time = drop;
        s.clients = {client};
        s.incident_id = 3;
        s.attempt = 1;
        s.last_reason = reason;
        s.stats.last_disconnect_at = drop;
        s.stats.downtime_started_at = drop;
        page.update_status(s);
        // No launch is counted because the old client never closed. down_since without a finished
        // downtime marks an outage still running, 90 seconds old at s.time.
        page.update_day_stats({.sessions = 2, .launches = 0, .failures = 1, .down_since = drop},
                              s.time);
        // The same filled page is laid out once per size, giving names such as
        // dashboard_admin_client_1560x960.
        for (const QSize size : {QSize(1560, 960), QSize(1100, 650)}) {
            shooter.shoot(
                area,
                QStringLiteral("dashboard_admin_client_%1x%2").arg(size.width()).arg(size.height()),
                size);
        }
        // A scroll area owns its widget and would delete it, but the page is a local variable.
        // Taking it back leaves its destruction to the end of the block.
        area.takeWidget();
    }
    qputenv("SystemRoot", old_root);
}

// Constructed during static initialization, so the scene is registered before main() walks the
// list.
const Registrar admin_client{"dashboard", dashboard_admin_client};

} // namespace
} // namespace halvex::gallery
