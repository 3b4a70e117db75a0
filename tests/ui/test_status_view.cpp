// The one view of the engine's status that the dashboard, the sidebar and the tray apply.
#include "core/engine.hpp"
#include "support/status_samples.hpp"
#include "ui/status_view.hpp"
#include "ui/texts.hpp"
#include "ui/theme.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace halvex::ui {
namespace {

using test::NOW;

using test::client;
using test::status;

// Guards the idle rule. With monitoring on and health disconnected, the view is idle only if no
// client is listed and no incident is open; either one turns the same status into a red "lost" at
// step 1. Paused, stopped and connecting also stay at step 0, but they are not idle.
TEST(StatusViewTest, IdleIsGreyEverywhereAndALossIsNot) {
    EngineStatus open = status(Phase::MONITORING, HealthState::DISCONNECTED);
    // An open incident alone must end idleness. The rest of this status equals the first row's,
    // which has no client either, so the differing results come from this id.
    open.incident_id = 7;
    const struct {
        const char* name;
        EngineStatus status;
        bool idle;
        QString label, color, glyph;
        int step;
    } cases[] = {
        {"no client, no incident", status(Phase::MONITORING, HealthState::DISCONNECTED), true,
         "Chưa kết nối", GRAY, "monitor", 0},
        {"a client listed",
         status(Phase::MONITORING, HealthState::DISCONNECTED,
                {client(42, ClientPhase::DISCONNECTED)}),
         false, "Mất kết nối", RED, "warning", 1},
        {"an incident open", open, false, "Mất kết nối", RED, "warning", 1},
        {"recovery failed", status(Phase::RECOVERY_FAILED, HealthState::RECOVERY_FAILED), false,
         "Khôi phục thất bại", RED, "warning", 1},
        {"waiting for the user",
         status(Phase::AUTHENTICATION_REQUIRED, HealthState::AUTHENTICATION_REQUIRED), false,
         "Cần bạn thao tác", PURPLE, "lock", 1},
        {"paused", status(Phase::PAUSED, HealthState::PAUSED), false, "Tạm dừng", GRAY, "pause", 0},
        {"stopped", status(Phase::STOPPED, HealthState::STOPPED), false, "Đã dừng", GRAY, "stop",
         0},
        {"connecting", status(Phase::MONITORING, HealthState::CONNECTING), false, "Đang kết nối",
         AMBER, "sync", 0},
    };
    for (const auto& c : cases) {
        // Puts the row's name into the message of a check that fails inside this pass of the loop.
        SCOPED_TRACE(c.name);
        const StatusView v = status_view(c.status);
        EXPECT_EQ(v.idle, c.idle);
        EXPECT_EQ(v.pill.label, c.label);
        EXPECT_EQ(v.pill.color, c.color);
        EXPECT_EQ(v.pill.glyph, c.glyph);
        // Step 1 goes with the rows where something is lost, has failed or waits for the user. The
        // other rows stay at 0.
        EXPECT_EQ(v.flow_step, c.step);
        // The details, the tray's dot and its tooltip say the same.
        EXPECT_EQ(v.state, (DetailView{c.label, c.color}));
        EXPECT_EQ(v.tray.dot, c.color);
        // The tooltip has two lines: the state label after the program's name, then the server
        // address of the sample status.
        EXPECT_EQ(v.tray.tooltip, "Halvex — " + c.label + "\nsrv01:3389");
    }
}

// The same connected status is viewed twice, and only the confidence changes in between. So the
// added "(suy luận)" can come from nothing but the confidence.
TEST(StatusViewTest, InferredConnectionIsMarkedAsInferred) {
    EngineStatus s =
        status(Phase::MONITORING, HealthState::CONNECTED, {client(42, ClientPhase::CONNECTED)});
    s.health.confidence = Confidence::INFERRED;
    StatusView v = status_view(s);
    EXPECT_EQ(v.pill.label, "Đã kết nối (suy luận)");
    EXPECT_EQ(v.pill.glyph, "check");
    EXPECT_EQ(v.state.text, "Đã kết nối (suy luận)");
    // A connected session stands at step 4, the highest step these tests expect.
    EXPECT_EQ(v.flow_step, 4);

    s.health.confidence = Confidence::CONFIRMED;
    v = status_view(s);
    EXPECT_EQ(v.state, (DetailView{"Đã kết nối", GREEN}));
}

// The session line, the client tile and the session tile are all built from the client list. A
// connected client decides the session tile wherever it stands in the list; in the rows without
// one, the first client's phase decides it.
TEST(StatusViewTest, SessionLineAndTiles) {
    ClientSnapshot connected = client(42, ClientPhase::CONNECTED);
    // The extra half second shows that durations are cut, not rounded: 100.5 s becomes 100 whole
    // seconds, which reads 00:01:40.
    connected.connected_since = NOW - 100.5;
    ClientSnapshot with_session = connected;
    with_session.session_id = "3";
    ClientSnapshot empty_session = connected;
    // An empty id must read like a missing one, as "?", so that the line never shows a label with
    // nothing behind it.
    empty_session.session_id = "";
    ClientSnapshot dialog = client(43, ClientPhase::DISCONNECTED);
    // The dialog flag lowers the client tile to WARN and adds a note after the pids, even though
    // the flagged client is second in the list. The session tile still follows the first client,
    // which is connecting.
    dialog.error_dialog = true;
    const struct {
        const char* name;
        std::vector<ClientSnapshot> clients;
        // Parts without a value are left out, not shown blank: with no connected client only the
        // pids remain, and with no client the whole line is empty.
        QString session_line;
        TileView client, session;
    } cases[] = {
        {"connected without a session id",
         {connected},
         "Phiên: ?   |   PID: 42   |   Đã kết nối: 00:01:40",
         {"Đang chạy", "PID 42", TileLevel::OK},
         {"Đã kết nối", "Phiên ?", TileLevel::OK}},
        {"connected with an empty session id",
         {empty_session},
         "Phiên: ?   |   PID: 42   |   Đã kết nối: 00:01:40",
         {"Đang chạy", "PID 42", TileLevel::OK},
         {"Đã kết nối", "Phiên ?", TileLevel::OK}},
        {"connected with a session id, listed second",
         {client(7, ClientPhase::CONNECTING), with_session},
         "Phiên: 3   |   PID: 42   |   Đã kết nối: 00:01:40",
         {"Đang chạy", "PID 7, 42", TileLevel::OK},
         {"Đã kết nối", "Phiên 3", TileLevel::OK}},
        {"two clients, the first disconnected",
         {client(11, ClientPhase::DISCONNECTED), client(12, ClientPhase::CONNECTING)},
         "PID: 11, 12",
         {"Đang chạy", "PID 11, 12", TileLevel::OK},
         {"Mất kết nối", "", TileLevel::BAD}},
        {"one client still connecting",
         {client(11, ClientPhase::TRANSPORT_CONNECTED)},
         "PID: 11",
         {"Đang chạy", "PID 11", TileLevel::OK},
         {"Đang kết nối…", "", TileLevel::WARN}},
        {"a client showing the error dialog",
         {client(11, ClientPhase::CONNECTING), dialog},
         "PID: 11, 43",
         {"Đang chạy", "PID 11, 43 · hộp thoại lỗi", TileLevel::WARN},
         {"Đang kết nối…", "", TileLevel::WARN}},
        {"no client",
         {},
         "",
         {"Không chạy", "Chưa mở Remote Desktop", TileLevel::NONE},
         {"Không có phiên", "", TileLevel::NONE}},
    };
    // Each row gets the same phase and health, so differences between the expected tiles come from
    // the client list alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusView v =
            status_view(status(Phase::MONITORING, HealthState::CONNECTING, c.clients));
        EXPECT_EQ(v.session_line, c.session_line);
        EXPECT_EQ(v.client, c.client);
        EXPECT_EQ(v.session, c.session);
    }
}

// An empty optional means not checked yet, which is neither good nor bad: its tiles have level
// NONE. Each tile follows its own flag, as the row with the network down and the server reachable
// shows.
TEST(StatusViewTest, NetworkAndServiceTilesFollowTheThreeValuedChecks) {
    const struct {
        std::optional<bool> network, server;
        TileView network_tile, service_tile;
    } cases[] = {
        {std::nullopt,
         std::nullopt,
         {"—", "", TileLevel::NONE},
         {"Đang kiểm tra…", "Cổng 3390", TileLevel::NONE}},
        {false,
         true,
         {"Mất mạng", "", TileLevel::BAD},
         {"Truy cập được", "Cổng 3390", TileLevel::OK}},
        {true,
         false,
         {"Có mạng", "", TileLevel::OK},
         {"Không truy cập được", "Cổng 3390", TileLevel::BAD}},
    };
    for (const auto& c : cases) {
        EngineStatus s = status(Phase::MONITORING, HealthState::CONNECTING);
        // The space after the colon is deliberate. The service tile must still show the port as
        // "3390", taken from this text and not from a fixed number.
        s.server = "rdp.example.vn: 3390";
        s.network_up = c.network;
        s.server_reachable = c.server;
        const StatusView v = status_view(s);
        EXPECT_EQ(v.network, c.network_tile);
        EXPECT_EQ(v.service, c.service_tile);
    }
}

// The wait is cut to whole seconds and held at zero: 9.9 s ahead shows 9, and a time 30 s past
// shows 0. Longer waits stay in seconds, so 75 is not turned into minutes.
TEST(StatusViewTest, NextAttemptCountsWholeSecondsAndNeverBelowZero) {
    const struct {
        std::optional<double> next;
        QString shown;
    } cases[] = {
        {NOW - 30.0, "sau 0 giây"},  {NOW + 9.9, "sau 9 giây"},
        {NOW + 75.0, "sau 75 giây"}, {0.0, "—"},
        {std::nullopt, "—"},
    };
    for (const auto& c : cases) {
        EngineStatus s = status(Phase::RETRY_WAIT, HealthState::RECOVERING);
        // A time of 0.0 counts as not set and shows a dash, like the empty optional. Treated as a
        // real time it would lie far in the past and show 0 seconds.
        s.next_check_at = c.next;
        const StatusView v = status_view(s);
        // The empty second member means the detail asks for no colour of its own.
        EXPECT_EQ(v.next, (DetailView{c.shown, std::nullopt}));
        EXPECT_EQ(v.flow_step, 3);
    }
}

// One status is viewed with dry run on and reconnecting off, then with both flipped. The unusual
// settings carry a warning colour, while the normal mode has none.
TEST(StatusViewTest, DetailsShowCountersModeAndAutoReconnect) {
    EngineStatus s = status(Phase::NATIVE_RECONNECT_WAIT, HealthState::RECOVERING,
                            {client(5, ClientPhase::DISCONNECTED)});
    s.stats.native_recoveries = 2;
    s.stats.fallback_recoveries = 3;
    s.stats.last_disconnect_at = NOW - 20;
    s.dry_run = true;
    s.auto_reconnect = false;
    StatusView v = status_view(s);
    EXPECT_EQ(v.phase_detail.text, "Chờ Windows tự kết nối lại");
    // The disconnect time set above must not show up here: a lost connection is no sign of a good
    // one.
    EXPECT_EQ(v.last_ok.text, "—");
    EXPECT_EQ(v.auto_reconnect, (DetailView{"Tắt", RED}));
    EXPECT_EQ(v.mode, (DetailView{"An toàn (chỉ ghi log)", AMBER}));
    EXPECT_TRUE(v.safe_mode);
    EXPECT_EQ(v.flow_step, 2);
    // The view passes on the text of explain() for the same status, so the wording itself is
    // pinned in the tests of that function.
    EXPECT_EQ(v.explanation, explain(s));

    s.dry_run = false;
    s.auto_reconnect = true;
    v = status_view(s);
    EXPECT_EQ(v.auto_reconnect, (DetailView{"Bật", GREEN}));
    EXPECT_EQ(v.mode, (DetailView{"Thực tế", std::nullopt}));
}

// The tray's entry offers what the user can do next: continue while stopped or paused, pause in
// the two running phases. Paused is amber here, although the status pill shows the same phase in
// grey.
TEST(StatusViewTest, MonitoringWordAndTrayEntryFollowThePhase) {
    const struct {
        Phase phase;
        MonitoringView monitoring;
        QString pause_text;
    } cases[] = {
        {Phase::STOPPED, {"Đã dừng", GRAY}, "Tiếp tục giám sát"},
        {Phase::PAUSED, {"Tạm dừng", AMBER}, "Tiếp tục giám sát"},
        {Phase::MONITORING, {"Đang chạy", GREEN}, "Tạm dừng giám sát"},
        {Phase::RETRY_WAIT, {"Đang chạy", GREEN}, "Tạm dừng giám sát"},
    };
    for (const auto& c : cases) {
        const StatusView v = status_view(status(c.phase, HealthState::CONNECTING));
        EXPECT_EQ(v.monitoring, c.monitoring);
        EXPECT_EQ(v.tray.pause_text, c.pause_text);
    }
    // The initial values take no status, so they serve before the engine has reported anything.
    // The tray then starts with the bare program name and the pause entry, not with the continue
    // entry of the stopped row.
    EXPECT_EQ(initial_monitoring(), (MonitoringView{"Đã dừng", GRAY}));
    EXPECT_EQ(sidebar_text(initial_monitoring()), "Giám sát: Đã dừng");
    EXPECT_EQ(initial_tray(), (TrayView{"Halvex", GRAY, "Tạm dừng giám sát"}));
}

// Text from outside must be shown, not interpreted. Control characters become visible escapes, and
// tags stay as typed in the server text and the tray tooltip.
TEST(StatusViewTest, OutsideTextStaysLiteral) {
    EngineStatus s = status(Phase::MONITORING, HealthState::CONNECTED);
    // The hex escape ends at "[", which is no hex digit, so this is one ESC character followed by
    // "[2J". The expected text spells that character as a backslash, x1B.
    s.server = "<b>x</b>\x1b[2J:3390";
    s.health.detail = "<i>lost</i>";
    const StatusView v = status_view(s);
    EXPECT_EQ(v.server, "<b>x</b>\\x1B[2J:3390");
    EXPECT_EQ(v.tray.tooltip, "Halvex — Đã kết nối\n<b>x</b>\\x1B[2J:3390");
    // The pill's tooltip differs from the tray's: its angle brackets arrive as entities, so a
    // widget that renders markup shows the tags as plain characters.
    EXPECT_TRUE(v.pill.tooltip.contains("&lt;i&gt;lost&lt;/i&gt;"));
}

// A start that failed reads the same wherever the state shows: monitoring could not start, the
// facility in plain words with what to try, the error as it came; never the user's own stop.
TEST(StatusViewTest, AFailedStartIsNoStopOfTheUsers) {
    const EngineStatus stopped = status(Phase::STOPPED, HealthState::STOPPED);
    // Without a failure, the second argument must change nothing, so a normal stop looks the same
    // through both calls.
    EXPECT_EQ(status_view(stopped, std::nullopt), status_view(stopped));
    const struct {
        StartStep step;
        const char* cause;
        const char* explanation_start;
        // The explanation is compared only at its start and its end. The words between them may
        // change without touching this table.
        const char* what_to_try;
    } cases[] = {
        {StartStep::EVENT_LOG, "Không đọc được nhật ký sự kiện của Remote Desktop",
         "Không bắt đầu được giám sát: Halvex không đọc được nhật ký sự kiện của Remote Desktop",
         "rồi bấm “Bắt đầu giám sát” để thử lại. (Lỗi: Call\\x07 not implemented.)"},
        {StartStep::PROCESS_LIST, "Không đọc được danh sách chương trình đang chạy",
         "Không bắt đầu được giám sát: Halvex không đọc được danh sách chương trình",
         "hãy khởi động lại Halvex. (Lỗi: Call\\x07 not implemented.)"},
        {StartStep::SETTINGS, "Cài đặt chưa hợp lệ",
         "Không bắt đầu được giám sát: cài đặt chưa hợp lệ (Call\\x07 not implemented.)",
         "Hãy sửa trong trang “Cài đặt” rồi bấm “Lưu”."},
        {StartStep::ENGINE, "Bộ giám sát gặp lỗi khi khởi động",
         "Không bắt đầu được giám sát: bộ giám sát gặp lỗi khi khởi động",
         "hãy xem “Thư mục log”. (Lỗi: Call\\x07 not implemented.)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(to_text(c.step)));
        // The "\a" is the control character 0x07. The expected endings show it as \x07, so the
        // error's text is escaped too before it reaches the user.
        const StatusView v = status_view(stopped, StartFailure{c.step, "Call\a not implemented."});
        EXPECT_TRUE(v.failed);
        EXPECT_EQ(v.pill.label, "Không giám sát được");
        EXPECT_EQ(v.pill.color, RED);
        EXPECT_EQ(v.state, (DetailView{"Không giám sát được", RED}));
        EXPECT_EQ(v.monitoring, (MonitoringView{"Lỗi khởi động", RED}));
        EXPECT_EQ(sidebar_text(v.monitoring), "Giám sát: Lỗi khởi động");
        EXPECT_TRUE(v.explanation.startsWith(QString::fromUtf8(c.explanation_start)))
            << v.explanation.toStdString();
        EXPECT_TRUE(v.explanation.endsWith(QString::fromUtf8(c.what_to_try)))
            << v.explanation.toStdString();
        // After a failed start the second line names the cause, where other states show the server
        // address.
        EXPECT_EQ(v.tray.tooltip,
                  QStringLiteral("Halvex — Không giám sát được\n") + QString::fromUtf8(c.cause));
        EXPECT_EQ(v.tray.dot, RED);
        EXPECT_EQ(v.tray.pause_text, "Tiếp tục giám sát") << "the tray's entry starts it again";
        EXPECT_EQ(v.service.value, "—") << "nothing is being checked";
        // The value -1 sets a failed start apart from a plain stop, which stands at step 0.
        EXPECT_EQ(v.flow_step, -1);
        EXPECT_EQ(v.phase, Phase::STOPPED) << "the start button tries again";
    }
}

TEST(StatusViewTest, EqualStatusesGiveEqualViews) {
    ClientSnapshot connected = client(42, ClientPhase::CONNECTED);
    connected.connected_since = NOW - 100.0;
    const EngineStatus s = status(Phase::MONITORING, HealthState::CONNECTED, {connected});
    EngineStatus later = s;
    // Two seconds take the connected time from 100 to 102 s, so the shown duration moves from
    // 00:01:40 to 00:01:42 and the views must differ.
    later.time += 2.0;
    EXPECT_EQ(status_view(s), status_view(s));
    // A connected session's duration moves with the clock; an idle one shows nothing that does.
    EXPECT_NE(status_view(s), status_view(later));
    EngineStatus idle = status(Phase::MONITORING, HealthState::DISCONNECTED);
    EngineStatus idle_later = idle;
    idle_later.time += 2.0;
    EXPECT_EQ(status_view(idle), status_view(idle_later));
}

} // namespace
} // namespace halvex::ui
