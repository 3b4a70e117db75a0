// Dashboard and connections scenes: both pages configured and in their set-up state, at the
// main window's full size and at a small laptop's, fed the way the main window feeds them
// during an outage and its recovery; the connections page checks the certificate of a running
// server simulator, and the trust question it asks is pictured too.
#include "adapters/rdp_certificate.hpp"
#include "core/rdp_events.hpp"
#include "gallery.hpp"
#include "ui/dialogs/confirm_dialog.hpp"
#include "ui/named_child.hpp"
#include "ui/pages/connections_page.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/pages/setup_card.hpp"
#include "ui/texts.hpp"
#include "ui/theme.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace halvex::gallery {
namespace {

using namespace halvex::ui;

const QSize WIDE(1560, 960);
const QSize SMALL(1100, 650);
const std::string SERVER = "rdp.congty.vn";

QString size_name(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The set-up card's line under the host field: "Đang tìm…" while the detection runs.
const QLabel& setup_hint(const DashboardPage& page) {
    return *named_child<QLabel>(page, QStringLiteral("setup-hint"));
}

// A page the way the main window hosts it: in a frameless scroll area that resizes it.
class Hosted {
public:
    // setWidget() gives the scroll area ownership of the page, although the scenes keep their
    // pages on the stack.
    explicit Hosted(QWidget& page) {
        area_.setFrameShape(QFrame::NoFrame);
        area_.setWidgetResizable(true);
        area_.setWidget(&page);
    }
    // Takes the page back before the area is destroyed, which would otherwise delete a stack
    // object. For this the Hosted must be declared after its page, so that it is destroyed first.
    ~Hosted() { area_.takeWidget(); }
    Hosted(const Hosted&) = delete;
    Hosted& operator=(const Hosted&) = delete;

    // Grabs the scroll area and not the page, so the picture has exactly the given size and a
    // taller page is cut off as it would be in the window.
    void shoot(Shooter& shooter, const QString& name, QSize size) {
        shooter.shoot(area_, name, size);
    }

private:
    QScrollArea area_;
};

// Runs the event loop until done() holds, or returns false after the time limit. The condition is
// tested first, so nothing is processed when it already holds. A condition that is never true
// makes it a plain wait that keeps events flowing.
bool settle(const std::function<bool()>& done, int timeout_ms = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The stand-in Windows folder (registry, credentials, event channel) of one scene, so that the
// gallery neither reads nor writes the user's own.
class SceneWindows {
public:
    // The old value is saved by the initialiser before the body overwrites it. A scene declares
    // this object first, so the folder is in place before its page is built and remains until the
    // page is gone.
    SceneWindows() : old_(qgetenv("SystemRoot")) { qputenv("SystemRoot", dir_.path().toUtf8()); }
    ~SceneWindows() { qputenv("SystemRoot", old_); }
    SceneWindows(const SceneWindows&) = delete;
    SceneWindows& operator=(const SceneWindows&) = delete;

private:
    QTemporaryDir dir_;
    QByteArray old_;
};

// The server simulator beside this program, serving its self-signed certificate.
class ServerSimulator {
public:
    ServerSimulator() {
        // Port 0 leaves the choice of a free port to the system, so the gallery does not collide
        // with a server already running; the port in use is read back from the output.
        process_.start(QCoreApplication::applicationDirPath() + QStringLiteral("/rdp-server-sim"),
                       {QStringLiteral("--port"), QStringLiteral("0")});
        QByteArray line;
        // Output may arrive in pieces, so it is collected up to the newline. Five seconds without
        // new output end the wait, and the check below then rejects the incomplete line.
        while (!line.endsWith('\n') && process_.waitForReadyRead(5000)) {
            line += process_.readLine();
        }
        const QList<QByteArray> words = line.trimmed().split(' ');
        // Expects three words, the first being "listening" and the third the port.
        if (words.size() != 3 || words[0] != "listening") {
            throw std::runtime_error("rdp-server-sim did not start (build it first)");
        }
        port_ = words[2].toInt();
    }
    ~ServerSimulator() {
        // The end of its standard input is the request to stop; the simulator is killed only if it
        // is still running 3 seconds later.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    ServerSimulator(const ServerSimulator&) = delete;
    ServerSimulator& operator=(const ServerSimulator&) = delete;

    [[nodiscard]] int port() const { return port_; }

private:
    QProcess process_;
    int port_ = 0;
};

// Feeds a dashboard as the main window does, along one morning's outage and its recovery as
// the client and server simulators play it: the client's events, the machine's transitions
// with their reasons, the engine's actions, a notification and heartbeats.
class Morning {
public:
    // Keeps only a reference, so the page must outlive this object.
    explicit Morning(DashboardPage& page) : page_(page) {}

    void event(double t, int id, std::optional<std::string> value = std::nullopt,
               std::int64_t pid = 4120) {
        RdpEvent e;
        e.event_id = id;
        e.time = t;
        e.pid = pid;
        if (value) {
            e.data.emplace_back("Value", *value);
        }
        if (const auto line = describe_event(e)) {
            page_.add_log(t, line->level, line->title, line->detail);
        }
    }
    void transition(double t, Phase phase, const std::string& reason, bool connected = false) {
        const LogLine line =
            transition_line({t, Phase::MONITORING, phase, reason},
                            connected ? HealthState::CONNECTED : HealthState::DISCONNECTED);
        page_.add_log(t, line.level, line.title, line.detail);
    }
    void action(double t, const char* kind, std::int64_t pid, const char* result) {
        const LogLine line = action_line(kind, pid, result);
        page_.add_log(t, line.level, line.title, line.detail);
    }
    // A notification, as the window translates it.
    void notice(double t, const char* text) {
        page_.add_log(t, LogLevel::INFO, QStringLiteral("Thông báo"), QString::fromUtf8(text));
    }
    void heartbeat(double t, bool ok) {
        page_.add_log(t, ok ? LogLevel::INFO : LogLevel::WARN, QStringLiteral("Kiểm tra định kỳ"),
                      ok ? QStringLiteral("Mạng: OK · Cổng 3389: OK · mstsc: đang chạy")
                         : QStringLiteral("Mạng: OK · Cổng 3389: mất · mstsc: đang chạy"));
    }

    // Up to the session restored by a relaunch.
    void play_recovered(double start) {
        event(start, EVT_CONNECTING, SERVER);
        event(start + 1, EVT_TRANSPORT_CONNECTED);
        event(start + 4, EVT_SESSION_CONNECTED);
        transition(start + 4, Phase::MONITORING, "session confirmed (event 1027)", true);
        heartbeat(start + 1800, true);
        // With a start at 8:00 the session drops at 9:00:00. The native wait ends at 9:01:05, the
        // old client is closed at 9:01:06, a new one starts at 9:01:07 and its session is
        // confirmed at 9:01:13. These 73 seconds are the downtime that dashboard_configured()
        // passes to the day's figures.
        const double drop = start + 3600;
        event(drop, EVT_DISCONNECTED, "2308");
        transition(drop, Phase::NATIVE_RECONNECT_WAIT,
                   "disconnect detected; allowing native reconnect");
        notice(drop, "Mất kết nối Remote Desktop. Halvex đang theo dõi để kết nối lại.");
        event(drop + 5, EVT_CONNECTING, SERVER);
        transition(drop + 65, Phase::CHECKING, "native reconnect exceeded 60s");
        action(drop + 66, "CLOSE_CLIENT", 4120, "ok");
        transition(drop + 66, Phase::VERIFYING, "launching Remote Desktop (attempt #1)");
        action(drop + 67, "LAUNCH_CLIENT", 5384, "launched");
        // From here on the events belong to the relaunched client, whose PID is the one reported
        // by the launch above.
        event(drop + 68, EVT_CONNECTING, SERVER, 5384);
        event(drop + 70, EVT_TRANSPORT_CONNECTED, std::nullopt, 5384);
        event(drop + 73, EVT_SESSION_CONNECTED, std::nullopt, 5384);
        notice(drop + 73, "Đã kết nối lại Remote Desktop (Halvex tự mở lại).");
        transition(drop + 73, Phase::MONITORING, "session confirmed (event 1027)", true);
        heartbeat(drop + 1800, true);
    }

    // A second outage that is still being worked on.
    void play_retrying(double start) {
        event(start, EVT_DISCONNECTED, "264");
        transition(start, Phase::NATIVE_RECONNECT_WAIT,
                   "disconnect detected; allowing native reconnect");
        notice(start, "Mất kết nối Remote Desktop. Halvex đang theo dõi để kết nối lại.");
        transition(start + 40, Phase::CHECKING,
                   "native reconnect gave up (mstsc error dialog shown)");
        transition(start + 41, Phase::WAITING_NETWORK, "server TCP port unreachable");
        heartbeat(start + 60, false);
        transition(start + 90, Phase::CHECKING, "re-checking network");
        action(start + 91, "CLOSE_CLIENT", 5384, "ok");
        action(start + 92, "LAUNCH_CLIENT", 6120, "launched");
        transition(start + 152, Phase::RETRY_WAIT,
                   "no session confirmation (1027) before verify timeout; retry in 10s");
    }

private:
    DashboardPage& page_;
};

// Seconds since the epoch for a local time of day on the current date, so the clock times in the
// pictures stay the same from run to run while the date follows the calendar.
double morning(int hour, int minute) {
    const QDateTime today(QDate::currentDate(), QTime(hour, minute));
    return static_cast<double>(today.toSecsSinceEpoch());
}

// Holds what both pictured states have in common; the callers set the phase, health and clients,
// and override what differs.
EngineStatus base_status(double now) {
    EngineStatus s;
    s.time = now;
    s.profile = "Văn phòng Đà Nẵng";
    s.server = SERVER + ":3389";
    s.network_up = true;
    s.server_reachable = true;
    s.auto_reconnect = true;
    s.stats.native_recoveries = 2;
    s.stats.fallback_recoveries = 1;
    s.stats.last_connected_at = morning(9, 1) + 73;
    s.stats.last_disconnect_at = morning(9, 0);
    return s;
}

EngineStatus connected_status(double now) {
    EngineStatus s = base_status(now);
    s.phase = Phase::MONITORING;
    s.health = {HealthState::CONNECTED, Confidence::CONFIRMED, "session 2 on " + SERVER};
    ClientSnapshot client;
    // The client that play_recovered() relaunched, so the status agrees with the log beside it.
    client.pid = 5384;
    client.phase = ClientPhase::CONNECTED;
    client.session_id = "2";
    client.connected_since = morning(9, 1) + 73;
    client.tcp_established = true;
    client.error_dialog = false;
    s.clients = {client};
    return s;
}

EngineStatus retrying_status(double now) {
    EngineStatus s = base_status(now);
    s.phase = Phase::RETRY_WAIT;
    s.health = {HealthState::RECOVERING, Confidence::CONFIRMED,
                "no session confirmation before verify timeout"};
    ClientSnapshot client;
    // The client launched last in play_retrying(), which never got its session confirmed.
    client.pid = 6120;
    client.phase = ClientPhase::DISCONNECTED;
    client.error_dialog = true;
    s.clients = {client};
    // Overrides the reachable server of base_status(), to match the lost port in the log's last
    // heartbeat.
    s.server_reachable = false;
    s.incident_id = 4;
    s.attempt = 2;
    s.next_check_at = now + 8.6;
    s.dry_run = true;
    // The retry wait begins 152 seconds after the drop, so a now of 10:42:32 gives 10:40:00, the
    // start of the second outage in the log.
    s.stats.last_disconnect_at = now - 152;
    return s;
}

void dashboard_configured(Shooter& shooter) {
    SceneWindows windows;
    for (const bool recovering : {false, true}) {
        DashboardPage page;
        Hosted hosted(page);
        settle([&] { return !setup_hint(page).text().startsWith("Đang tìm"); });
        page.set_configured(true, QStringLiteral("Văn phòng Đà Nẵng"),
                            QString::fromStdString(SERVER + ":3389"));
        Morning run(page);
        run.play_recovered(morning(8, 0));
        double now = morning(10, 42);
        if (recovering) {
            run.play_retrying(morning(10, 40));
            now = morning(10, 42) + 32;
            page.update_status(retrying_status(now));
            page.update_day_stats({.sessions = 3,
                                   .launches = 2,
                                   .failures = 1,
                                   .downtime = 73.0,
                                   .down_since = morning(10, 40)},
                                  now);
        } else {
            page.update_status(connected_status(now));
            page.update_day_stats({.sessions = 3, .launches = 1, .downtime = 73.0}, now);
        }
        for (const QSize size : {WIDE, SMALL}) {
            hosted.shoot(
                shooter,
                QStringLiteral("dashboard_%1_%2")
                    .arg(recovering ? QStringLiteral("recovering") : QStringLiteral("connected"),
                         size_name(size)),
                size);
        }
    }
}

void dashboard_setup(Shooter& shooter) {
    SceneWindows windows;
    DashboardPage page;
    Hosted hosted(page);
    settle([&] { return !setup_hint(page).text().startsWith("Đang tìm"); });
    // As a detection on a machine that used three servers would find them.
    Q_EMIT named_child<SetupCard>(page, QStringLiteral("setup-card"))
        ->_detected({QString::fromStdString(SERVER), QStringLiteral("10.20.0.15"),
                     QStringLiteral("may-ke-toan:3390")});
    for (const QSize size : {WIDE, SMALL}) {
        hosted.shoot(shooter, QStringLiteral("dashboard_setup_%1").arg(size_name(size)), size);
    }
}

// Host and port must be those of the running simulator, since the page connects to them for the
// certificate; the other fields are sample text for the form.
AppConfig profile_for(int port) {
    AppConfig config;
    config.profile.name = "Văn phòng Đà Nẵng";
    config.profile.host = "127.0.0.1";
    config.profile.port = port;
    config.profile.username = "CONGTY\\nguyen.van.an";
    config.profile.aliases = {SERVER, "rdp-dn"};
    config.profile.rdp_file = "C:\\Users\\An\\Documents\\Văn phòng.rdp";
    return config;
}

// The check runs in the background, so the page is ready for a picture only when no check is
// running. The result of the wait is not used: after 15 seconds the scene goes on with whatever
// the page shows.
void check_and_wait(ConnectionsPage& page) {
    page.check_certificate();
    settle([&] { return page.checks_running() == 0; });
}

void connections_configured(Shooter& shooter) {
    SceneWindows windows;
    ServerSimulator server;
    ConnectionsPage page;
    Hosted hosted(page);
    page.load(profile_for(server.port()));
    settle([&] { return page.checks_running() == 0; });

    // Trusted, at full size.
    const std::string key = registry_host(QStringLiteral("127.0.0.1"), server.port()).toStdString();
    if (page.certificate()) {
        rdp_certificate::trust(key, *page.certificate());
    }
    check_and_wait(page);
    hosted.shoot(shooter, QStringLiteral("connections_trusted_%1").arg(size_name(WIDE)), WIDE);

    // The server has since presented another certificate: changed, on the small screen, and the
    // question that ticking the box asks.
    rdp_certificate::ServerCertificate earlier;
    earlier.sha256 = std::string(64, 'C');
    earlier.sha1 = std::string(40, 'C');
    rdp_certificate::trust(key, earlier);
    check_and_wait(page);
    hosted.shoot(shooter, QStringLiteral("connections_changed_%1").arg(size_name(SMALL)), SMALL);

    QTimer grabber;
    QObject::connect(&grabber, &QTimer::timeout, &grabber, [&] {
        if (auto* dialog = qobject_cast<ConfirmDialog*>(QApplication::activeModalWidget())) {
            grabber.stop();
            settle([] { return false; }, 100);
            shooter.save(dialog->grab(), QStringLiteral("connections_trust_question_changed"));
            dialog->reject();
        }
    });
    grabber.start(20);
    named_child<QCheckBox>(page, QStringLiteral("trust-certificate"))->click();
}

void connections_setup(Shooter& shooter) {
    SceneWindows windows;
    ConnectionsPage page;
    Hosted hosted(page);
    // What the main window hands over before any server is configured.
    page.load(AppConfig{});
    for (const QSize size : {WIDE, SMALL}) {
        hosted.shoot(shooter, QStringLiteral("connections_setup_%1").arg(size_name(size)), size);
    }
}

// The FreeRDP family off Windows: the client program's line and the keyring's password line say
// what this machine has (run the gallery on a session bus with a Secret Service to see a saved
// password); a password is being typed.
#ifndef _WIN32
void connections_freerdp(Shooter& shooter) {
    SceneWindows windows;
    ServerSimulator server;
    ConnectionsPage page;
    Hosted hosted(page);
    AppConfig config = profile_for(server.port());
    config.profile.client = std::string(CLIENT_FREERDP);
    config.profile.rdp_file.clear();
    config.profile.freerdp_options = "/size:1600x900 +clipboard /cert:tofu";
    page.load(config);
    settle([&] { return page.checks_running() == 0; });
    hosted.shoot(shooter, QStringLiteral("connections_freerdp_%1").arg(size_name(WIDE)), WIDE);
    named_child<QLineEdit>(page, QStringLiteral("keyring-password"))
        ->setText(QStringLiteral("mật khẩu"));
    // The small screen's width, at the page's whole height.
    const QSize narrow(SMALL.width(), page.sizeHint().height());
    hosted.shoot(shooter, QStringLiteral("connections_freerdp_%1").arg(size_name(narrow)), narrow);
}
#endif

const Registrar dashboard_pages{"dashboard", dashboard_configured};
const Registrar dashboard_setup_card{"dashboard", dashboard_setup};
const Registrar connections_pages{"dashboard", connections_configured};
const Registrar connections_setup_page{"dashboard", connections_setup};
#ifndef _WIN32
const Registrar connections_freerdp_page{"dashboard", connections_freerdp};
#endif

} // namespace
} // namespace halvex::gallery
