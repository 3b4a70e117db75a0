/*
 * Pins the exact Vietnamese wording, the log levels and the time formats that the UI's text
 * functions make from engine data. Most tests are tables: a loop passes each row to one function
 * and compares the whole text, so a single changed character fails the row. Small builders supply
 * a base event or status that a row then alters. The rows for explain() are made by changing one
 * status step by step, so the order of the statements in those blocks matters. Time functions get
 * their zone passed in, except where the default call itself is tested.
 */
#include "core/engine.hpp"
#include "ui/texts.hpp"

#include <QString>
#include <QTimeZone>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace halvex::ui {
namespace {

// Converts to UTF-8, the encoding the expected literals must have as well. It also lets a failed
// check print readable text.
std::string str(const QString& text) {
    return text.toStdString();
}

// The three pieces join to one string with two spaces on each side of the dot. A row of the event
// table gives only the text before it.
const std::string PID_SUFFIX = "  "
                               "·"
                               "  PID ";

// ---------------------------------------------------------------------------------------------
// reason_vi, describe_event

TEST(TextsTest, ReasonViNamesTheCode) {
    // An unknown code keeps its number behind a general phrase, so 999 and -1 can still be looked
    // up. A missing code gets a phrase of its own without any number.
    const std::vector<std::pair<std::optional<int>, std::string>> cases{
        {2308, "Kết nối bị đóng (mất mạng) (mã 2308)"},
        {999, "mã lỗi chưa xác định (mã 999)"},
        {1, "Bạn đã đóng cửa sổ Remote Desktop"
            " (mã 1)"},
        {-1, "mã lỗi chưa xác định"
             " (mã -1)"},
        {std::nullopt, "không rõ lý do"},
    };
    for (const auto& [code, expected] : cases) {
        // The fallback to 0 only serves the failure message; the function itself receives the
        // empty optional.
        EXPECT_EQ(str(reason_vi(code)), expected) << code.value_or(0);
    }
}

// The default pid is the one the event tests expect at the end of each detail, so changing it
// means changing those texts too.
RdpEvent event(int id, EventData data, std::int64_t pid = 4312) {
    RdpEvent e;
    e.event_id = id;
    e.pid = pid;
    e.data = std::move(data);
    return e;
}

// One input event with the log line expected for it. The level is kept as text and compared
// through to_text().
struct EventCase {
    RdpEvent event;
    std::string level;
    std::string title;
    std::string detail; // without the pid suffix
};

// A disconnect (1026) is only "info" for codes 1 and 2, where a user ended the session; other
// codes, a missing value and a value that is no number are "bad". Empty fields are treated
// differently per event: an empty server name in 1024 reads "?", as if missing, while empty fields
// in 1027 stay empty.
TEST(TextsTest, DescribeEventGivesLevelTitleAndDetail) {
    const std::vector<EventCase> cases{
        {event(1026, {{"Value", "2308"}}), "bad", "Mất kết nối (1026)",
         "Kết nối bị đóng (mất mạng) (mã 2308)"},
        {event(1026, {{"Value", "1"}}), "info", "Mất kết nối (1026)",
         "Bạn đã đóng cửa sổ Remote Desktop (mã 1)"},
        {event(1026, {{"Value", "2"}}), "info", "Mất kết nối (1026)",
         "Ngắt kết nối từ phía máy chủ (người dùng)"
         " (mã 2)"},
        {event(1026, {{"Value", "2055"}}), "bad", "Mất kết nối (1026)",
         "Sai tên đăng nhập hoặc mật khẩu"
         " (mã 2055)"},
        {event(1026, {}), "bad", "Mất kết nối (1026)", "không rõ lý do"},
        {event(1026, {{"Value", "abc"}}), "bad", "Mất kết nối (1026)", "không rõ lý do"},
        {event(1024, {}), "info", "Bắt đầu kết nối", "Remote Desktop bắt đầu kết nối tới ?"},
        {event(1024, {{"Value", ""}}), "info", "Bắt đầu kết nối",
         "Remote Desktop bắt đầu kết nối tới ?"},
        {event(1024, {{"Value", "rdp.example.com"}}), "info", "Bắt đầu kết nối",
         "Remote Desktop bắt đầu kết nối tới "
         "rdp.example.com"},
        {event(1025, {}), "ok", "Đã kết nối tới server (1025)",
         "Kết nối mạng tới server thành công, đang đăng nhập…"},
        {event(1027, {{"SessionId", "3"}, {"DomainName", "CORP"}}), "ok",
         "Đã vào phiên làm việc (1027)",
         "Đăng nhập phiên "
         "3"
         " trên "
         "CORP"},
        {event(1027, {}), "ok", "Đã vào phiên làm việc (1027)",
         "Đăng nhập phiên "
         "?"
         " trên "
         "server"},
        {event(1027, {{"SessionId", ""}, {"DomainName", ""}}), "ok", "Đã vào phiên làm việc (1027)",
         "Đăng nhập phiên "
         " trên "},
        {event(226, {}), "warn", "Windows thử kết nối lại – thất bại",
         "Không mở được kết nối TCP tới server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event.event_id);
        const auto line = describe_event(c.event);
        // This must be an ASSERT, because the lines below dereference the optional. On failure it
        // leaves the whole test, so later rows are not run.
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(to_text(line->level), c.level);
        EXPECT_EQ(str(line->title), c.title);
        EXPECT_EQ(str(line->detail), c.detail + PID_SUFFIX + "4312");
    }
}

TEST(TextsTest, DescribeEventWorkedExampleAndHiddenEvents) {
    const auto line = describe_event(event(1026, {{"Value", "2308"}}));
    ASSERT_TRUE(line.has_value());
    // The full text is written out here, suffix included, so a mistake in the shared suffix
    // constant cannot go unnoticed.
    EXPECT_EQ(str(line->detail), "Kết nối bị đóng (mất mạng) (mã 2308)  ·  PID 4312");
    // These ids give no log line at all, even though data is present. The caller has to handle an
    // empty result.
    for (const int id : {1102, 1103, 1105, 1028, 0}) {
        EXPECT_EQ(describe_event(event(id, {{"Value", "x"}})), std::nullopt) << id;
    }
}

// A key without a translation comes back unchanged, so a new action or result still shows
// something in the log.
TEST(TextsTest, ActionAndResultFallBackToTheirKey) {
    EXPECT_EQ(str(action_vi("LAUNCH_CLIENT")), "Mở lại Remote Desktop");
    EXPECT_EQ(str(action_vi("CLOSE_CLIENT")), "Đóng cửa sổ Remote Desktop bị lỗi");
    EXPECT_EQ(str(action_vi("NOTIFY")), "NOTIFY");
    EXPECT_EQ(str(result_vi("ok")), "xong");
    EXPECT_EQ(str(result_vi("dry-run")), "chế độ an toàn – chỉ ghi log");
    EXPECT_EQ(str(result_vi("refused")), "refused");
}

// ---------------------------------------------------------------------------------------------
// reason_text

TEST(TextsTest, ReasonTextTranslatesCoreReasons) {
    // The retry tail is translated apart from the text before it: "xyz; retry in 7s" keeps "xyz"
    // and gains the Vietnamese tail with 7. Some reasons must match as a whole, so "paused by user
    // again" stays English. The attempt rule needs digits and a closing bracket, and ignores what
    // follows: "#12) now" gives 12, while "#)" and "#2" without the bracket stay as they are.
    const std::vector<std::pair<std::string, std::string>> cases{
        // Whole-text matches, with and without the retry tail.
        {"retry backoff elapsed", "Hết thời gian chờ – thử lại"},
        {"paused by user", "Bạn đã tạm dừng"},
        {"monitoring started by reconnect request", "Bắt đầu giám sát theo yêu cầu kết nối lại"},
        {"launched client exited before connecting; retry in 5s",
         "Cửa sổ vừa mở đã đóng trước khi kết nối – thử lại sau 5 giây"},
        {"no session confirmation (1027) before verify timeout; retry in 20s",
         "Chưa vào được phiên trong thời gian chờ – thử lại sau 20 giây"},
        // Prefix and substring rules.
        {"launching Remote Desktop (attempt #2)", "Mở lại Remote Desktop (lần #2)"},
        {"launching Remote Desktop (attempt #12) now", "Mở lại Remote Desktop (lần #"
                                                       "12)"},
        {"native reconnect exceeded 300s", "Windows thử kết nối lại quá lâu"},
        {"user closed the client during recovery (1 (0x1): Local disconnection (window closed by "
         "user) [observed])",
         "Bạn đã đóng Remote Desktop – không tự kết nối lại"},
        {"new client closed by user (2 (0x2): Remote disconnection by user)",
         "Bạn đã đóng Remote Desktop – không tự kết nối lại"},
        {"new client failed (2308 (0x904): Socket closed / connection lost [observed]); retry in "
         "10s",
         "Cửa sổ vừa mở không kết nối được – thử lại sau 10 giây"},
        {"new client needs user action (2055 (0x807): Login failed [observed])",
         "Remote Desktop đang chờ bạn đăng nhập / xác nhận"},
        {"launched client still CONNECTING after 60s (inferred: waiting for user)",
         "Remote Desktop đang chờ bạn đăng nhập / xác nhận"},
        {"launch failed: mstsc.exe not found; retry in 5s",
         "Không mở được Remote Desktop – thử lại sau 5 giây"},
        {"stale client(s) [4120] running as administrator: close it yourself or run Halvex the "
         "same way",
         "Remote Desktop chạy với quyền quản trị: hãy tự đóng nó, hoặc chạy Halvex cũng với "
         "quyền quản trị"},
        {"stale client closed by the user; recovery goes on",
         "Bạn đã đóng Remote Desktop cũ – Halvex tiếp tục khôi phục"},
        // English stays English, the retry tail still becomes Vietnamese.
        {"xyz", "xyz"},
        {"xyz; retry in 7s", "xyz – thử lại sau 7 giây"},
        {"client reported an authentication/user-interaction disconnect",
         "client reported an authentication/user-interaction disconnect"},
        {"stale client(s) [11] still open and close_stale_client is disabled; retry in 5s",
         "stale client(s) [11] still open and close_stale_client is disabled"
         " – thử lại sau 5 giây"},
        {"paused by user again", "paused by user again"},
        {"launching Remote Desktop (attempt #)", "launching Remote Desktop (attempt #)"},
        {"launching Remote Desktop (attempt #2", "launching Remote Desktop (attempt #2"},
        // The maximum-attempts tail has no suffix and leaves exact reasons unmatched.
        {"launch failed: mstsc.exe not found; max attempts reached",
         "Không mở được Remote Desktop"},
        {"new client failed (2308 (0x904): Socket closed); max attempts reached",
         "Cửa sổ vừa mở không kết nối được"},
        {"no session confirmation (1027) before verify timeout; max attempts reached",
         "no session confirmation (1027) before verify timeout; max attempts reached"},
        {"launched client exited before connecting; max attempts reached",
         "launched client exited before connecting; max attempts reached"},
        {"", ""},
    };
    for (const auto& [reason, expected] : cases) {
        // The English reason is printed on failure, since the rows have no names.
        EXPECT_EQ(str(reason_text(reason)), expected) << reason;
    }
}

// ---------------------------------------------------------------------------------------------
// explain

ClientSnapshot client(ClientPhase phase) {
    // The pid is fixed because the rows for explain() differ only in the phase of their clients
    // and in how many there are.
    ClientSnapshot c;
    c.pid = 11;
    c.phase = phase;
    return c;
}

// The fixed time of 1000 makes the waits below easy to work out. The one disconnected client
// matters too: with an empty list, a monitoring status would get the text for a Remote Desktop
// that is not open.
EngineStatus status(Phase phase, HealthState health = HealthState::DISCONNECTED) {
    EngineStatus s;
    s.time = 1000.0;
    s.phase = phase;
    s.health.state = health;
    s.clients = {client(ClientPhase::DISCONNECTED)};
    return s;
}

// Holds a finished status, not a recipe for one, so a row does not depend on the rows after it.
struct ExplainCase {
    std::string name;
    EngineStatus status;
    std::string expected;
};

std::vector<ExplainCase> explain_cases() {
    std::vector<ExplainCase> cases;
    // The status is taken by value, so each call stores a snapshot. That lets the blocks below go
    // on changing the same variable without touching rows already added.
    const auto add = [&](std::string name, EngineStatus s, std::string expected) {
        cases.push_back({std::move(name), std::move(s), std::move(expected)});
    };
    // Health says connected here and in the paused row, yet the text is about the phase: stopped
    // and paused must win over a good connection.
    add("stopped", status(Phase::STOPPED, HealthState::CONNECTED),
        "Giám sát đang tắt. Bấm “Bắt đầu giám sát” để Halvex theo dõi và tự kết nối lại.");
    add("paused", status(Phase::PAUSED, HealthState::CONNECTED),
        "Đang tạm dừng: Halvex chỉ theo dõi, không tự kết nối lại.");
    add("connected", status(Phase::MONITORING, HealthState::CONNECTED),
        "Kết nối ổn định. Halvex đang theo dõi và sẽ tự kết nối lại nếu mất mạng.");
    {
        // A connected session wins over the launch text that the verifying phase gets further
        // below, so the user is not told to wait for a login that is done.
        auto s = status(Phase::VERIFYING, HealthState::CONNECTED);
        s.clients = {client(ClientPhase::CONNECTED)};
        add("verifying but connected", s,
            "Kết nối ổn định. Halvex đang theo dõi và sẽ tự kết nối lại nếu mất mạng.");
    }
    {
        // The wait counts from the incident's start, whatever the latest disconnect says.
        auto s = status(Phase::NATIVE_RECONNECT_WAIT);
        // This is later than the wait's start on purpose. Counting 60 s from 150 would leave 94 s
        // at time 115.5; the right count runs to 160 and leaves 44.5, shown as 44.
        s.stats.last_disconnect_at = 150.0;
        s.native_grace_s = 60.0;
        s.native_wait = NativeWait{100.0, 160.0, 400.0, NativeWait::Client::TRYING, std::nullopt};
        s.time = 115.5;
        add("native wait, 44 s left", s,
            "Windows đang tự kết nối lại. Nếu Windows bỏ cuộc, Halvex sẽ tự mở lại sau khoảng 44 "
            "giây.");
        // Half a second would be cut to 0, so the text says "as soon as Windows gives up" and
        // names no number.
        s.time = 159.5;
        add("native wait, half a second left", s,
            "Windows đang tự kết nối lại. Nếu Windows bỏ cuộc, Halvex sẽ tự mở lại ngay khi "
            "Windows bỏ cuộc.");
        // Exactly one second still gets the wording without a number, which fixes the boundary:
        // the count appears only above one second.
        s.time = 159.0;
        add("native wait, one second left", s,
            "Windows đang tự kết nối lại. Nếu Windows bỏ cuộc, Halvex sẽ tự mở lại ngay khi "
            "Windows bỏ cuộc.");
        // The takeover time is 40 s past. The text must not show a negative wait.
        s.time = 200.0;
        add("native wait, grace over", s,
            "Windows đang tự kết nối lại. Nếu Windows bỏ cuộc, Halvex sẽ tự mở lại ngay khi "
            "Windows bỏ cuộc.");
        // 160 minus 120.2 leaves 39.8 s, shown as 39. From here on the client's state changes the
        // sentence: Windows has given up, so the wait is only for Halvex.
        s.time = 120.2;
        s.native_wait->client = NativeWait::Client::GAVE_UP_DIALOG;
        s.native_wait->takeover_at = 160.0;
        add("the client's dialog seen", s,
            "Windows đã bỏ cuộc (hiện hộp thoại lỗi). Halvex sẽ tự mở lại Remote Desktop sau "
            "khoảng 39 giây.");
        s.native_wait->client = NativeWait::Client::STOPPED_TRYING;
        // Half a second is left again, but as Windows no longer tries, the text says "right now"
        // and not "as soon as Windows gives up".
        s.time = 159.5;
        add("Windows stopped trying, the grace about over", s,
            "Windows đã ngừng thử kết nối lại. Halvex sẽ tự mở lại Remote Desktop ngay bây giờ.");
        // Without a published wait there is nothing to count from, so the text falls back to the
        // wording without seconds.
        s.native_wait.reset();
        add("native wait, no wait published", s,
            "Windows đang tự kết nối lại. Nếu Windows bỏ cuộc, Halvex sẽ tự mở lại ngay khi "
            "Windows bỏ cuộc.");
    }
    {
        auto s = status(Phase::WAITING_NETWORK, HealthState::SERVER_UNREACHABLE);
        add("server down, no next check", s,
            "Đang chờ vì chưa truy cập được server (cổng RDP). Khi có lại, Halvex sẽ tự mở Remote "
            "Desktop.");
        // A next check at 0.0 means none is planned, so the sentence about checking again is left
        // out, as it is for an empty optional.
        s.next_check_at = 0.0;
        add("server down, next check 0", s,
            "Đang chờ vì chưa truy cập được server (cổng RDP). Khi có lại, Halvex sẽ tự mở Remote "
            "Desktop.");
        // Within the same phase, health chooses the reason that is named: no network here, an
        // unreachable server in the rows before.
        s.health.state = HealthState::NETWORK_UNAVAILABLE;
        // The 12.7 s ahead are cut to 12, so the text never promises a longer wait than there is.
        s.next_check_at = s.time + 12.7;
        add("network down, next check ahead", s,
            "Đang chờ vì "
            "máy bạn chưa có mạng"
            ". Khi có lại, Halvex sẽ tự mở Remote Desktop."
            " Kiểm tra lại sau "
            "12"
            " giây.");
        // An overdue check is held at 0 and still shown, unlike a check that is not planned.
        s.next_check_at = s.time - 3.0;
        add("network down, next check overdue", s,
            "Đang chờ vì "
            "máy bạn chưa có mạng"
            ". Khi có lại, Halvex sẽ tự mở Remote Desktop."
            " Kiểm tra lại sau "
            "0"
            " giây.");
    }
    {
        // The attempt number has not been set yet, so the text shows #0. Checking and verifying
        // share this sentence and differ only in that number.
        auto s = status(Phase::CHECKING);
        add("checking before the first launch", s,
            "Đang mở lại Remote Desktop (lần thử #"
            "0"
            ") và chờ đăng nhập vào phiên…");
        s.phase = Phase::VERIFYING;
        s.attempt = 3;
        add("verifying", s,
            "Đang mở lại Remote Desktop (lần thử #"
            "3"
            ") và chờ đăng nhập vào phiên…");
    }
    {
        auto s = status(Phase::RETRY_WAIT);
        s.attempt = 2;
        // The 9.9 s ahead read as 9, by the same cut as in the network wait.
        s.next_check_at = s.time + 9.9;
        add("retry wait", s, "Lần thử #2 chưa thành công. Sẽ thử lại sau 9 giây.");
        s.next_check_at = s.time - 1.0;
        add("retry wait, overdue", s,
            "Lần thử #"
            "2"
            " chưa thành công. Sẽ thử lại sau "
            "0"
            " giây.");
        // In this phase a missing time reads as 0 seconds. The sentence stays whole here, whereas
        // the network wait drops its last part.
        s.next_check_at.reset();
        add("retry wait, no next check", s,
            "Lần thử #"
            "2"
            " chưa thành công. Sẽ thử lại sau "
            "0"
            " giây.");
    }
    add("authentication", status(Phase::AUTHENTICATION_REQUIRED),
        "Remote Desktop đang chờ bạn: nhập mật khẩu, xác nhận MFA hoặc chứng chỉ. Hãy thao tác "
        "trên cửa sổ Remote Desktop – Halvex không tự vượt qua bước này.");
    add("recovery failed", status(Phase::RECOVERY_FAILED),
        "Đã dừng tự kết nối lại. Bấm “Kết nối lại ngay” để thử tiếp.");
    {
        auto s = status(Phase::MONITORING, HealthState::CONNECTING);
        // The connecting client is second, behind a disconnected one. It must still be found, so
        // looking at the first client alone is not enough.
        s.clients = {client(ClientPhase::DISCONNECTED), client(ClientPhase::CONNECTING)};
        add("a client connecting", s, "Remote Desktop đang kết nối…");
        s.clients = {client(ClientPhase::TRANSPORT_CONNECTED)};
        add("a client transport-connected", s, "Remote Desktop đang kết nối…");
        // The status is otherwise the same as in the row before, so the empty list alone brings up
        // the advice to open Remote Desktop.
        s.clients.clear();
        add("no client", s,
            "Chưa mở Remote Desktop tới server này. Bấm “Mở Remote Desktop” để kết nối.");
    }
    // The last case left over: monitoring is on, and the one client is neither connected nor
    // connecting.
    add("disconnected client", status(Phase::MONITORING), "Remote Desktop đã ngắt kết nối.");
    return cases;
}

// Several rules can fit one status, so these rows also pin the order in which explain() tries
// them. Moving a rule up or down can fail rows that seem to have nothing to do with it.
TEST(TextsTest, ExplainFirstMatchingRuleWins) {
    for (const auto& c : explain_cases()) {
        EXPECT_EQ(str(explain(c.status)), c.expected) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Time formatters

TEST(TextsTest, FmtDurationPadsAndClamps) {
    // Fractions are cut, so 3725.9 s gives 01:02:05 and 59.999 s stays at 59. Hours do not wrap
    // into days: 360000 s reads 100:00:00. Negative values and NaN both become zero.
    const std::vector<std::pair<double, std::string>> cases{
        {0.0, "00:00:00"},
        {3600.0 + 120.0 + 5.9, "01:02:05"},
        {100.0 * 3600.0, "100:00:00"},
        {-5.0, "00:00:00"},
        {59.999, "00:00:59"},
        {86399.0, "23:59:59"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00:00"},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(str(fmt_duration(seconds)), expected) << seconds;
    }
}

TEST(TextsTest, AgoGivesLocalTimeAndDate) {
    const QTimeZone utc(QByteArrayLiteral("UTC"));
    const QTimeZone saigon(QByteArrayLiteral("Asia/Ho_Chi_Minh"));
    // A named zone needs the time zone data of the system. Without this check, missing data would
    // look like a wrong result in the rows below.
    ASSERT_TRUE(saigon.isValid());
    // The zone only shifts the display: the same instant is 14:03:07 in UTC and 21:03:07 at seven
    // hours ahead. Zero means no time and shows a dash, as infinity does, but -1.0 is a real
    // instant, one second before 1970.
    const std::vector<std::tuple<std::optional<double>, QTimeZone, std::string>> cases{
        {1735135387.0, utc, "14:03:07 25/12/2024"},
        {1735135387.999, utc, "14:03:07 25/12/2024"},
        {1735135387.0, saigon, "21:03:07 25/12/2024"},
        {1709600523.0, utc, "01:02:03 05/03/2024"},
        {-1.0, utc, "23:59:59 31/12/1969"},
        {std::nullopt, utc, "—"},
        {0.0, utc, "—"},
        {std::numeric_limits<double>::infinity(), utc, "—"},
    };
    for (const auto& [t, zone, expected] : cases) {
        EXPECT_EQ(str(ago(t, zone)), expected) << t.value_or(0.0);
    }
}

TEST(TextsTest, CertificateTimesReadAsTheWindowWritesTimes) {
    const QTimeZone utc(QByteArrayLiteral("UTC"));
    const QTimeZone saigon(QByteArrayLiteral("Asia/Ho_Chi_Minh"));
    ASSERT_TRUE(saigon.isValid());
    // The text is read as GMT and then moved to the given zone, which can change the date: 20:00
    // on 31 December becomes 03:00 on 1 January of the next year. A day below ten has a second
    // space before it. A date that does not exist, another zone name or another layout is returned
    // untouched.
    const std::vector<std::tuple<std::string, QTimeZone, std::string>> cases{
        {"Dec 10 05:31:47 2046 GMT", utc, "05:31:47 10/12/2046"},
        {"Dec 10 05:31:47 2046 GMT", saigon, "12:31:47 10/12/2046"},
        {"Jun  5 12:00:00 2026 GMT", utc, "12:00:00 05/06/2026"},
        {"Dec 31 20:00:00 2026 GMT", saigon, "03:00:00 01/01/2027"},
        // Anything else is shown as it came.
        {"Feb 30 12:00:00 2026 GMT", utc, "Feb 30 12:00:00 2026 GMT"},
        {"Jun  5 12:00:00 2026 CET", utc, "Jun  5 12:00:00 2026 CET"},
        {"20260605120000Z", utc, "20260605120000Z"},
    };
    for (const auto& [text, zone, expected] : cases) {
        EXPECT_EQ(str(certificate_time(text, zone)), expected) << text;
    }
}

TEST(TextsTest, TodayStartIsLocalMidnight) {
    const QTimeZone utc(QByteArrayLiteral("UTC"));
    const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
    const QTimeZone sao_paulo(QByteArrayLiteral("America/Sao_Paulo"));
    ASSERT_TRUE(berlin.isValid());
    ASSERT_TRUE(sao_paulo.isValid());
    // The start of the day cannot be found by subtracting the clock time. On the spring day it is
    // 12:00 in Berlin but only 11 hours (39600 s) after midnight. The autumn row lies 88200 s, or
    // 24.5 hours, after its midnight, which fits only in a day of 25 hours.
    const std::vector<std::tuple<double, QTimeZone, double, std::string>> cases{
        {1735135387.0, utc, 1735084800.0, "afternoon"},
        {1735084800.0, utc, 1735084800.0, "at midnight"},
        {1735084799.999, utc, 1735084800.0 - 86400.0, "just before midnight"},
        {1735084800.0 - 3600.0, berlin, 1735084800.0 - 3600.0, "Berlin midnight is 23:00 UTC"},
        {1711879200.0, berlin, 1711839600.0, "day of the spring change"},
        {1730068200.0, berlin, 1729980000.0, "late on the day of the autumn change"},
        // Clocks there jumped from 00:00 to 01:00: the day began at 01:00 local.
        {1541340000.0, sao_paulo, 1541300400.0, "midnight skipped"},
    };
    for (const auto& [now, zone, expected, name] : cases) {
        EXPECT_EQ(today_start(now, zone), expected) << name;
    }
}

TEST(TextsTest, TodayStartDefaultsToNow) {
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const double start = today_start();
    EXPECT_LE(start, now);
    // The limit is 25 hours and not 24, because the day on which clocks go back is that long.
    EXPECT_GT(start, now - 25.0 * 3600.0);
}

// ---------------------------------------------------------------------------------------------
// The live log's wording of the engine's reports

EngineStatus heartbeat_status(HealthState state) {
    // The port in this address is the one the heartbeat texts show. The network and server checks
    // are left for the test to set.
    EngineStatus status;
    status.server = "127.0.0.1:3390";
    status.health.state = state;
    return status;
}

TEST(TextsTest, TransitionAndHeartbeatLevels) {
    EXPECT_EQ(transition_level(Phase::MONITORING, HealthState::CONNECTED), LogLevel::OK);
    EXPECT_EQ(transition_level(Phase::MONITORING, HealthState::CONNECTING), LogLevel::INFO);
    EXPECT_EQ(transition_level(Phase::RECOVERY_FAILED, HealthState::RECOVERY_FAILED),
              LogLevel::BAD);
    // In these phases Halvex is itself at work on the recovery, so the log marks them as actions.
    for (const Phase phase : {Phase::CHECKING, Phase::VERIFYING, Phase::RETRY_WAIT}) {
        EXPECT_EQ(transition_level(phase, HealthState::RECOVERING), LogLevel::ACTION);
    }
    for (const Phase phase : {Phase::NATIVE_RECONNECT_WAIT, Phase::WAITING_NETWORK,
                              Phase::AUTHENTICATION_REQUIRED, Phase::PAUSED, Phase::STOPPED}) {
        // Health is connected here, yet the level is only INFO: a good connection earns OK in the
        // monitoring phase, not in these.
        EXPECT_EQ(transition_level(phase, HealthState::CONNECTED), LogLevel::INFO);
    }

    EngineStatus status = heartbeat_status(HealthState::CONNECTED);
    status.network_up = true;
    status.server_reachable = true;
    // One default client is enough for "đang chạy"; the heartbeat asks whether a client is listed,
    // not what phase it is in.
    status.clients.resize(1);
    EXPECT_EQ(heartbeat_line(status),
              (LogLine{LogLevel::INFO, QStringLiteral("Kiểm tra định kỳ"),
                       QStringLiteral("Mạng: OK · Cổng 3390: OK · mstsc: đang chạy")}));
    // An unknown network is shown as "?" and already raises the level to WARN, although health
    // still says connected and the server answers.
    status.network_up.reset();
    EXPECT_EQ(heartbeat_line(status).level, LogLevel::WARN);
    EXPECT_EQ(str(heartbeat_line(status).detail), "Mạng: ? · Cổng 3390: OK · mstsc: đang chạy");
    // A check that failed reads "mất", which keeps it apart from one that has no result yet.
    status.network_up = false;
    status.server_reachable = false;
    EXPECT_EQ(str(heartbeat_line(status).detail), "Mạng: mất · Cổng 3390: mất · mstsc: đang chạy");
}

TEST(TextsTest, TransitionAndActionLines) {
    const Transition transition{1.0, Phase::MONITORING, Phase::NATIVE_RECONNECT_WAIT,
                                "disconnect detected; allowing native reconnect"};
    // The title names the phase being entered, not the one left. The detail is compared with the
    // result of reason_text(), so this check pins the link between the two and not the wording.
    EXPECT_EQ(transition_line(transition, HealthState::DISCONNECTED),
              (LogLine{LogLevel::INFO, QStringLiteral("Chờ Windows tự kết nối lại"),
                       reason_text(transition.reason)}));

    // A pid of 0 counts as none, so that row shows "xong" with no pid behind it. The results
    // "failed", "blocked" and "error" are BAD; an unknown result keeps the level ACTION and is
    // shown as it came.
    const struct {
        const char* kind;
        std::optional<std::int64_t> pid;
        const char* result;
        LogLevel level;
        std::string detail;
    } cases[] = {
        {"LAUNCH_CLIENT", std::nullopt, "launched", LogLevel::ACTION, "đã mở"},
        {"CLOSE_CLIENT", 0, "ok", LogLevel::ACTION, "xong"},
        {"CLOSE_CLIENT", 4120, "failed", LogLevel::BAD, "thất bại · PID 4120"},
        {"LAUNCH_CLIENT", std::nullopt, "blocked", LogLevel::BAD, "bị chặn"},
        {"LAUNCH_CLIENT", 7, "error", LogLevel::BAD, "lỗi · PID 7"},
        {"SOMETHING", std::nullopt, "odd", LogLevel::ACTION, "odd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        const LogLine line = action_line(c.kind, c.pid, c.result);
        EXPECT_EQ(line.level, c.level);
        // Comparing with action_vi() also covers the unknown kind, whose title is then simply its
        // key.
        EXPECT_EQ(line.title, action_vi(c.kind));
        EXPECT_EQ(str(line.detail), c.detail);
    }
}

TEST(TextsTest, NotificationsTranslateByPrefixAndCommandsHaveLabels) {
    // Only the start of a message is matched, and what follows is dropped: the code 2308, the
    // count of 5 attempts and the pid 4120 do not appear in the translations. A message with no
    // known start passes through unchanged.
    const std::pair<const char*, const char*> notices[] = {
        {"Remote Desktop session restored (native reconnect).",
         "Đã kết nối lại Remote Desktop (Windows tự kết nối)."},
        {"Remote Desktop session restored (fallback reconnect).",
         "Đã kết nối lại Remote Desktop (Halvex tự mở lại)."},
        {"Remote Desktop disconnected: connection lost (2308)",
         "Mất kết nối Remote Desktop. Halvex đang theo dõi để kết nối lại."},
        {"Automatic recovery gave up after 5 attempts",
         "Đã dừng tự kết nối lại sau nhiều lần thất bại. Mở Halvex để thử lại."},
        {"Remote Desktop client [4120] is running as administrator: close it yourself or run "
         "Halvex the same way",
         "Remote Desktop đang chạy với quyền quản trị nên Halvex không đóng được. Hãy tự đóng "
         "cửa sổ đó, hoặc chạy Halvex cũng với quyền quản trị."},
        {"Something else", "Something else"},
    };
    for (const auto& [message, shown] : notices) {
        EXPECT_EQ(str(translate_notification(QString::fromUtf8(message))), shown);
    }
    const std::pair<EngineCommand, const char*> commands[] = {
        {EngineCommand::START, "Bắt đầu giám sát"},
        {EngineCommand::STOP, "Dừng giám sát"},
        {EngineCommand::PAUSE, "Tạm dừng giám sát"},
        {EngineCommand::RECONNECT, "Yêu cầu kết nối lại ngay"},
    };
    for (const auto& [command, label] : commands) {
        EXPECT_EQ(str(command_label(command)), label);
    }
}

TEST(TextsTest, StatePhaseAndLevelNames) {
    EXPECT_EQ(str(state_label(HealthState::DISCONNECTED)), "Mất kết nối");
    EXPECT_EQ(str(phase_label(Phase::RETRY_WAIT)), "Chờ thử lại");
    // These short names are what the event table above compares its levels with, so renaming one
    // breaks those rows as well.
    const std::pair<LogLevel, std::string> levels[] = {
        {LogLevel::OK, "ok"},   {LogLevel::INFO, "info"},     {LogLevel::WARN, "warn"},
        {LogLevel::BAD, "bad"}, {LogLevel::ACTION, "action"},
    };
    for (const auto& [level, text] : levels) {
        EXPECT_EQ(to_text(level), text);
    }
}

} // namespace
} // namespace halvex::ui
