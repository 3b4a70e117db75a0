/*
 * Builds the StatusView that the user interface displays, out of an EngineStatus snapshot. The
 * one-argument status_view does the main work: it derives idle and the first connected client,
 * then fills the pill, tiles, details and tray from them. The overload that takes a failure starts
 * from that result and overwrites what would claim a check or a stop by the user. The remaining
 * functions supply values for the time before a status exists. No state is kept between calls, and
 * elapsed and remaining times are measured against the snapshot's own time.
 */
#include "ui/status_view.hpp"

#include "core/engine.hpp"
#include "ui/outside_text.hpp"
#include "ui/texts.hpp"
#include "ui/theme.hpp"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace halvex::ui {

namespace {

const QString SEPARATOR = QStringLiteral("   |   ");

// Clients keep their order in the snapshot: pids 12 and 34 give "12, 34", and an empty list gives
// an empty string.
QString join_pids(const std::vector<ClientSnapshot>& clients) {
    QStringList pids;
    pids.reserve(static_cast<qsizetype>(clients.size()));
    for (const ClientSnapshot& c : clients) {
        pids.append(QString::number(c.pid));
    }
    return pids.join(QStringLiteral(", "));
}

// An empty session id says no more than a missing one: both read "?", as in the health detail.
QString session_of(const ClientSnapshot& client) {
    return client.session_id && !client.session_id->empty() ? shown(*client.session_id)
                                                            : QStringLiteral("?");
}

// The default takes the losses, the failed recovery and the unknown state. An idle status does not
// reach this function, because the caller picks "monitor" for it first.
QString pill_glyph(HealthState state) {
    switch (state) {
    case HealthState::CONNECTED:
        return QStringLiteral("check");
    case HealthState::CONNECTING:
    case HealthState::RECOVERING:
        return QStringLiteral("sync");
    case HealthState::AUTHENTICATION_REQUIRED:
        return QStringLiteral("lock");
    case HealthState::PAUSED:
        return QStringLiteral("pause");
    case HealthState::STOPPED:
        return QStringLiteral("stop");
    default:
        return QStringLiteral("warning");
    }
}

// Every phase but PAUSED and STOPPED reads as running, RECOVERY_FAILED included: the engine has
// given up reconnecting there, not watching.
MonitoringView monitoring_of(Phase phase) {
    if (phase == Phase::PAUSED) {
        return {QStringLiteral("Tạm dừng"), AMBER};
    }
    if (phase == Phase::STOPPED) {
        return {QStringLiteral("Đã dừng"), GRAY};
    }
    return {QStringLiteral("Đang chạy"), GREEN};
}

// Health is tested before the phase, so a CONNECTED state gives 4 even if the phase is still
// VERIFYING. Next come the recovery phases, 2 while Windows retries by itself and 3 once the
// engine works on it. Only then does a loss count: DISCONNECTED in phase PAUSED gives 1, or 0 when
// idle.
int flow_step_of(const EngineStatus& s, bool idle) {
    const HealthState state = s.health.state;
    if (state == HealthState::CONNECTED) {
        return 4;
    }
    switch (s.phase) {
    case Phase::NATIVE_RECONNECT_WAIT:
        return 2;
    case Phase::CHECKING:
    case Phase::WAITING_NETWORK:
    case Phase::VERIFYING:
    case Phase::RETRY_WAIT:
        return 3;
    default:
        break;
    }
    const bool lost = state == HealthState::DISCONNECTED ||
                      state == HealthState::AUTHENTICATION_REQUIRED ||
                      state == HealthState::RECOVERY_FAILED;
    return lost && !idle ? 1 : 0;
}

} // namespace

StatusView status_view(const EngineStatus& s) {
    const HealthReport& h = s.health;
    StatusView v;
    v.phase = s.phase;
    // The open incident matters here: a client that vanished during recovery also leaves the list
    // empty, and without this test that loss would read as simply not connected.
    v.idle = h.state == HealthState::DISCONNECTED && s.clients.empty() && !s.incident_id;

    // Idle is not a loss: the user is simply not connected, so it is grey wherever it shows.
    const QString color = v.idle ? GRAY : STATE_COLORS.value(h.state, GRAY);
    QString label = v.idle ? QStringLiteral("Chưa kết nối") : state_label(h.state);
    // Added before the label is used, so the suffix reaches the pill, the state detail and the
    // tray tooltip alike.
    if (h.confidence == Confidence::INFERRED && h.state == HealthState::CONNECTED) {
        label += QStringLiteral(" (suy luận)");
    }
    // Qt tooltips can take text for rich text by its look, so the health detail goes through
    // plain_tooltip as well as shown.
    v.pill = {label, color, v.idle ? QStringLiteral("monitor") : pill_glyph(h.state),
              plain_tooltip(shown(h.detail))};
    v.explanation = shown(explain(s));

    // With several connected clients the first in the list speaks for all. The pointer taken from
    // it points into s.clients, so it must not outlive this call; the view stores only texts made
    // from it.
    const auto connected = std::find_if(s.clients.begin(), s.clients.end(), [](const auto& c) {
        return c.phase == ClientPhase::CONNECTED;
    });
    const ClientSnapshot* live = connected != s.clients.end() ? &*connected : nullptr;
    const QString pids = join_pids(s.clients);

    QStringList session_parts;
    // A live client gives its session, pid and duration: connected since 1000 at time 4661 is 3661
    // seconds, "01:01:01". Without one, all pids are listed, and without clients the line stays
    // empty.
    if (live != nullptr) {
        session_parts << QStringLiteral("Phiên: %1").arg(session_of(*live))
                      << QStringLiteral("PID: %1").arg(live->pid);
        if (live->connected_since) {
            session_parts << QStringLiteral("Đã kết nối: %1")
                                 .arg(fmt_duration(s.time - *live->connected_since));
        }
    } else if (!s.clients.empty()) {
        session_parts << QStringLiteral("PID: %1").arg(pids);
    }
    v.session_line = session_parts.join(SEPARATOR);

    v.monitoring = monitoring_of(s.phase);
    v.safe_mode = s.dry_run;

    // Unset means not checked yet, which is different from false. It has to be tested first,
    // because the next branch dereferences the optional. The service tile below follows the same
    // order.
    if (!s.network_up) {
        v.network = {QStringLiteral("—"), {}, TileLevel::NONE};
    } else if (*s.network_up) {
        v.network = {QStringLiteral("Có mạng"), {}, TileLevel::OK};
    } else {
        v.network = {QStringLiteral("Mất mạng"), {}, TileLevel::BAD};
    }

    v.server = shown(s.server);
    // The last colon is the one that counts, so a bracketed IPv6 host with colons of its own still
    // yields the port behind it.
    const QString port = v.server.mid(v.server.lastIndexOf(QLatin1Char(':')) + 1).trimmed();
    const QString port_line = QStringLiteral("Cổng %1").arg(port);
    if (!s.server_reachable) {
        v.service = {QStringLiteral("Đang kiểm tra…"), port_line, TileLevel::NONE};
    } else if (*s.server_reachable) {
        v.service = {QStringLiteral("Truy cập được"), port_line, TileLevel::OK};
    } else {
        v.service = {QStringLiteral("Không truy cập được"), port_line, TileLevel::BAD};
    }

    if (s.clients.empty()) {
        v.client = {QStringLiteral("Không chạy"), QStringLiteral("Chưa mở Remote Desktop"),
                    TileLevel::NONE};
    } else {
        // One client with an error dialog is enough to turn the tile to WARN; a client whose
        // dialog state is unset counts as having none.
        const bool dialog = std::any_of(s.clients.begin(), s.clients.end(), [](const auto& c) {
            return c.error_dialog.value_or(false);
        });
        v.client = {QStringLiteral("Đang chạy"),
                    QStringLiteral("PID %1").arg(pids) +
                        (dialog ? QStringLiteral(" · hộp thoại lỗi") : QString()),
                    dialog ? TileLevel::WARN : TileLevel::OK};
    }

    // A connected client anywhere in the list wins. Otherwise the first client alone decides
    // between lost and still connecting, and front() is valid because the empty list was handled
    // just before.
    if (live != nullptr) {
        v.session = {QStringLiteral("Đã kết nối"),
                     QStringLiteral("Phiên %1").arg(session_of(*live)), TileLevel::OK};
    } else if (s.clients.empty()) {
        v.session = {QStringLiteral("Không có phiên"), {}, TileLevel::NONE};
    } else if (s.clients.front().phase == ClientPhase::DISCONNECTED) {
        v.session = {QStringLiteral("Mất kết nối"), {}, TileLevel::BAD};
    } else {
        v.session = {QStringLiteral("Đang kết nối…"), {}, TileLevel::WARN};
    }

    v.flow_step = flow_step_of(s, v.idle);

    const Stats& st = s.stats;
    v.state = {label, color};
    v.phase_detail = {phase_label(s.phase), std::nullopt};
    // The running session's own start is preferred; the statistics only fill in when no client is
    // live or its start is unset.
    v.last_ok = {ago(live != nullptr && live->connected_since ? live->connected_since
                                                              : st.last_connected_at),
                 std::nullopt};
    v.auto_reconnect = s.auto_reconnect ? DetailView{QStringLiteral("Bật"), GREEN}
                                        : DetailView{QStringLiteral("Tắt"), RED};
    // Zero means no check is planned, the same as unset. At time 100 a check due at 105.7 reads 5
    // seconds, and an overdue one reads 0 instead of a negative number.
    if (s.next_check_at && *s.next_check_at != 0.0) {
        const double left = std::max(0.0, std::trunc(*s.next_check_at - s.time));
        v.next = {QStringLiteral("sau %1 giây").arg(static_cast<long long>(left)), std::nullopt};
    } else {
        v.next = {QStringLiteral("—"), std::nullopt};
    }
    v.mode = s.dry_run ? DetailView{QStringLiteral("An toàn (chỉ ghi log)"), AMBER}
                       : DetailView{QStringLiteral("Thực tế"), std::nullopt};

    // The tray shows its tooltip as plain text (Windows always; Qt decides by the first line,
    // which is ours), so the server name needs only its control characters made visible.
    const bool resumes = s.phase == Phase::PAUSED || s.phase == Phase::STOPPED;
    v.tray = {QStringLiteral("Halvex — ") + label + QLatin1Char('\n') + v.server, color,
              resumes ? QStringLiteral("Tiếp tục giám sát") : QStringLiteral("Tạm dừng giám sát")};
    return v;
}

// The client and session tiles, the session line, the last connection and the mode keep what the
// plain status gave. A view is not idle and failed at once, so idle is cleared here.
StatusView status_view(const EngineStatus& s, const std::optional<StartFailure>& failure) {
    StatusView v = status_view(s);
    if (!failure) {
        return v;
    }
    const QString error = shown(failure->error);
    v.failed = true;
    v.idle = false;
    v.pill = {FAILED_START_LABEL, RED, QStringLiteral("warning"), plain_tooltip(error)};
    v.explanation = start_failure_explanation(failure->step, error);
    v.monitoring = {FAILED_START_WORD, RED};
    // Nothing was checked, and nothing is being checked.
    v.network = {QStringLiteral("—"), {}, TileLevel::NONE};
    // The port comes from the server text and not from a check, so that line can stay.
    v.service = {QStringLiteral("—"), v.service.sub, TileLevel::NONE};
    v.flow_step = -1;
    v.state = {FAILED_START_LABEL, RED};
    v.phase_detail = {FAILED_START_WORD, std::nullopt};
    v.next = {QStringLiteral("—"), std::nullopt};
    v.tray = {QStringLiteral("Halvex — ") + FAILED_START_LABEL + QLatin1Char('\n') +
                  start_failure_cause(failure->step),
              RED, QStringLiteral("Tiếp tục giám sát")};
    return v;
}

// The server text is copied as given, so it must already be in displayable form.
StatusView starting_view(const QString& server) {
    const QString starting = QStringLiteral("Đang khởi động…");
    const QString checking = QStringLiteral("Đang kiểm tra…");
    const QString none = QStringLiteral("—");
    StatusView v;
    v.phase = Phase::MONITORING; // what the engine is about to do: stop or pause it, not start
    v.pill = {starting, GRAY, QStringLiteral("sync"), {}};
    v.explanation = QStringLiteral("Đang khởi động giám sát…");
    // Short enough for the sidebar's pill.
    v.monitoring = {QStringLiteral("Khởi động…"), GRAY};
    v.network = {checking, {}, TileLevel::NONE};
    v.server = server;
    const QString port = server.mid(server.lastIndexOf(QLatin1Char(':')) + 1).trimmed();
    v.service = {checking, QStringLiteral("Cổng %1").arg(port), TileLevel::NONE};
    v.client = {checking, {}, TileLevel::NONE};
    v.session = {checking, {}, TileLevel::NONE};
    // Zero is also what a quiet, idle status gives; -1 is left to the failed start.
    v.flow_step = 0;
    v.state = {starting, GRAY};
    v.phase_detail = {starting, std::nullopt};
    v.last_ok = {none, std::nullopt};
    v.auto_reconnect = {none, std::nullopt};
    v.next = {none, std::nullopt};
    v.mode = {none, std::nullopt};
    v.tray = initial_tray();
    return v;
}

TrayView initial_tray() {
    return {QStringLiteral("Halvex"), STATE_COLORS.value(HealthState::UNKNOWN, GRAY),
            QStringLiteral("Tạm dừng giám sát")};
}

// Goes through monitoring_of so that the word and colour match those of a real STOPPED status.
MonitoringView initial_monitoring() {
    return monitoring_of(Phase::STOPPED);
}

QString sidebar_text(const MonitoringView& monitoring) {
    return QStringLiteral("Giám sát: ") + monitoring.word;
}

} // namespace halvex::ui
