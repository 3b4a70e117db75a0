// Main window scenes: the whole window wide (1560 pixels, the size it opens at) and compact (a
// laptop's 1280), fed through its controller's signals the way a running engine feeds it: a
// confirmed session, an outage while Windows reconnects by itself, then idle with the client
// closed (with the tray's icon at that moment).

#include "config.hpp"
#include "core/rdp_events.hpp"
#include "gallery.hpp"
#include "ui/controller.hpp"
#include "ui/main_window.hpp"
#include "ui/named_child.hpp"
#include "ui/tray_icon.hpp"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

namespace halvex::gallery {
namespace {

using namespace halvex::ui;

constexpr std::int64_t PID = 4120;

double now() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

EngineStatus healthy_status(double time) {
    EngineStatus status;
    status.time = time;
    status.profile = "Văn phòng Hà Nội";
    status.server = "rdp.congty.vn:3389";
    status.phase = Phase::MONITORING;
    status.health = {HealthState::CONNECTED, Confidence::CONFIRMED, "session logged on"};
    status.network_up = true;
    status.server_reachable = true;
    ClientSnapshot client;
    client.pid = PID;
    client.create_time = time - 3600.0;
    client.server = "rdp.congty.vn";
    client.phase = ClientPhase::CONNECTED;
    client.connected_since = time - 3500.0;
    client.session_id = "2";
    client.tcp_established = true;
    client.error_dialog = false;
    status.clients = {client};
    return status;
}

RdpEvent client_event(int id, double time, EventData data = {}) {
    RdpEvent event;
    event.event_id = id;
    event.time = time;
    event.pid = PID;
    event.data = std::move(data);
    return event;
}

void main_window_scenes(Shooter& shooter) {
    // The controller opens its history in the data folder: a scratch one, with a stand-in root.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        throw std::runtime_error("no scratch folder");
    }
    const QByteArray saved_data = qgetenv("LOCALAPPDATA");
    const QByteArray saved_root = qgetenv("SystemRoot");
    qputenv("LOCALAPPDATA", scratch.filePath("data").toUtf8());
    qputenv("SystemRoot", scratch.filePath("Windows").toUtf8());

    AppConfig config;
    config.profile.name = "Văn phòng Hà Nội";
    config.profile.host = "rdp.congty.vn";
    {
        EngineController controller(config);
        MainWindow window(controller);
        const double t = now() - 120.0;

        Q_EMIT controller.transition({t, Phase::STOPPED, Phase::MONITORING, "monitoring started"},
                                     healthy_status(t));
        Q_EMIT controller.rdp_event(
            client_event(EVT_CONNECTING, t + 1.0, {{"Value", "rdp.congty.vn"}}));
        Q_EMIT controller.rdp_event(client_event(EVT_TRANSPORT_CONNECTED, t + 2.0));
        Q_EMIT controller.rdp_event(client_event(EVT_SESSION_CONNECTED, t + 4.0,
                                                 {{"SessionId", "2"}, {"DomainName", "CONGTY"}}));
        EngineStatus status = healthy_status(t + 60.0);
        Q_EMIT controller.heartbeat(status);
        Q_EMIT controller.status_changed(status);
        shooter.shoot(window, QStringLiteral("main_window_wide"), QSize(1560, 960));
        shooter.shoot(window, QStringLiteral("main_window_compact"), QSize(1280, 800));

        // The outage: the client lost its connection and Windows is reconnecting. The window is
        // wide again first: a change of mode redraws the sidebar from the controller's own last
        // status, which no engine fills here.
        window.resize(1560, 960);
        window.show();
        QApplication::processEvents();
        const double down = t + 100.0;
        Q_EMIT controller.rdp_event(client_event(EVT_DISCONNECTED, down, {{"Value", "2308"}}));
        Q_EMIT controller.transition({down, Phase::MONITORING, Phase::NATIVE_RECONNECT_WAIT,
                                      "disconnect detected; allowing native reconnect"},
                                     status);
        Q_EMIT controller.notify("Remote Desktop disconnected: connection lost (2308)");
        status.time = down + 5.0;
        status.phase = Phase::NATIVE_RECONNECT_WAIT;
        status.health = {HealthState::DISCONNECTED, Confidence::CONFIRMED, "connection lost"};
        status.server_reachable = false;
        status.clients.front().phase = ClientPhase::DISCONNECTED;
        status.clients.front().last_disconnect_reason = 2308;
        status.clients.front().last_disconnect_time = down;
        status.incident_id = 1;
        status.last_reason = "disconnect detected; allowing native reconnect";
        // As the machine publishes it: the grace counts from the outage's start.
        status.native_wait =
            NativeWait{down, down + 60.0, down + 300.0, NativeWait::Client::TRYING, std::nullopt};
        Q_EMIT controller.status_changed(status);
        // The outage at the window's smallest usual size, a laptop's and a large screen's: the
        // tiles and the details read whole at each.
        for (const QSize size : {QSize(1100, 650), QSize(1280, 720), QSize(1560, 960)}) {
            shooter.shoot(
                window,
                QStringLiteral("main_window_outage_%1x%2").arg(size.width()).arg(size.height()),
                size);
        }

        // Idle: the client was closed and no incident is open. Nothing is being recovered, so the
        // dashboard's pill and the tray's dot are grey alike.
        status.time = down + 60.0;
        status.phase = Phase::MONITORING;
        status.health = {HealthState::DISCONNECTED, Confidence::CONFIRMED, "no client"};
        status.server_reachable = true;
        status.clients.clear();
        status.incident_id.reset();
        Q_EMIT controller.status_changed(status);
        shooter.shoot(window, QStringLiteral("main_window_idle"), QSize(1560, 960));
        const auto* tray = named_child<TrayIcon>(window, QStringLiteral("tray"));
        shooter.save(tray->icon().pixmap(64, 64), QStringLiteral("main_window_idle_tray"));
        controller.shutdown();
    }
    {
        // A start that fails: the client's event log cannot be read (here a stand-in whose
        // folder would have to live inside a file; on Windows a denied channel or Wine's stub).
        QFile blocker(scratch.filePath("file"));
        if (!blocker.open(QIODevice::WriteOnly) || blocker.write("x") != 1) {
            throw std::runtime_error("no blocker file");
        }
        blocker.close();
        qputenv("SystemRoot", scratch.filePath("file/Windows").toUtf8());
        EngineController controller(config);
        MainWindow window(controller);
        window.resize(1560, 960);
        window.show();
        controller.start_engine(true);
        QDeadlineTimer deadline(15000);
        while (!controller.start_failure() && !deadline.hasExpired()) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QApplication::processEvents();
        for (const QSize size : {QSize(1560, 960), QSize(1100, 650)}) {
            shooter.shoot(window,
                          QStringLiteral("main_window_failed_start_%1x%2")
                              .arg(size.width())
                              .arg(size.height()),
                          size);
        }
        const auto* tray = named_child<TrayIcon>(window, QStringLiteral("tray"));
        shooter.save(tray->icon().pixmap(64, 64), QStringLiteral("main_window_failed_start_tray"));
        controller.shutdown();
    }
    qputenv("LOCALAPPDATA", saved_data);
    qputenv("SystemRoot", saved_root);
}

const Registrar main_window_registrar("main_window", main_window_scenes);

} // namespace
} // namespace halvex::gallery
