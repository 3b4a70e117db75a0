/*
 * Holds the Vietnamese wording of the user interface and the code that picks and fills it. Fixed
 * tables translate states, phases, disconnect codes, actions and results. Transition reasons
 * arrive as English sentences and are recognised by their text, so the strings matched here must
 * stay equal to those the engine writes; a reason that no rule knows is displayed untranslated.
 * The explain function turns a whole status into one piece of advice, and the last functions
 * format durations and points in time. The tables are constant, and no function keeps changing
 * state between calls.
 */
#include "ui/texts.hpp"

#include "config.hpp"
#include "core/engine.hpp"
#include "core/rdp_events.hpp"
#include "ui/outside_text.hpp"

#include <QDateTime>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace halvex::ui {

// Read through state_label, which falls back to the enumerator's to_text name, so a state without
// an entry here still gets a readable label. PHASE_LABELS and phase_label work in the same way.
const QMap<HealthState, QString> STATE_LABELS{
    {HealthState::CONNECTED, QStringLiteral("Đã kết nối")},
    {HealthState::CONNECTING, QStringLiteral("Đang kết nối")},
    {HealthState::RECOVERING, QStringLiteral("Đang khôi phục")},
    {HealthState::DISCONNECTED, QStringLiteral("Mất kết nối")},
    {HealthState::NETWORK_UNAVAILABLE, QStringLiteral("Mất mạng")},
    {HealthState::SERVER_UNREACHABLE, QStringLiteral("Không tới được server")},
    {HealthState::AUTHENTICATION_REQUIRED, QStringLiteral("Cần bạn thao tác")},
    {HealthState::RECOVERY_FAILED, QStringLiteral("Khôi phục thất bại")},
    {HealthState::PAUSED, QStringLiteral("Tạm dừng")},
    {HealthState::STOPPED, QStringLiteral("Đã dừng")},
    {HealthState::UNKNOWN, QStringLiteral("Chưa xác định")},
};

const QMap<Phase, QString> PHASE_LABELS{
    {Phase::STOPPED, QStringLiteral("Đã dừng giám sát")},
    {Phase::PAUSED, QStringLiteral("Tạm dừng giám sát")},
    {Phase::MONITORING, QStringLiteral("Đang giám sát")},
    {Phase::NATIVE_RECONNECT_WAIT, QStringLiteral("Chờ Windows tự kết nối lại")},
    {Phase::CHECKING, QStringLiteral("Đang kiểm tra mạng")},
    {Phase::WAITING_NETWORK, QStringLiteral("Chờ có mạng / server")},
    {Phase::VERIFYING, QStringLiteral("Đang mở lại Remote Desktop")},
    {Phase::RETRY_WAIT, QStringLiteral("Chờ thử lại")},
    {Phase::AUTHENTICATION_REQUIRED, QStringLiteral("Chờ bạn đăng nhập / xác nhận")},
    {Phase::RECOVERY_FAILED, QStringLiteral("Đã dừng tự khôi phục")},
};

QString state_label(HealthState state) {
    return STATE_LABELS.value(state, QString::fromUtf8(to_text(state)));
}

QString phase_label(Phase phase) {
    return PHASE_LABELS.value(phase, QString::fromUtf8(to_text(phase)));
}

// A client name that matches neither constant is returned as it came. The size is passed along
// because a string_view need not end in a null character.
QString client_family_label(std::string_view client) {
    if (client == CLIENT_MSTSC) {
        return QStringLiteral("Windows Remote Desktop (mstsc)");
    }
    if (client == CLIENT_FREERDP) {
        return QStringLiteral("FreeRDP (xfreerdp)");
    }
    return QString::fromUtf8(client.data(), static_cast<qsizetype>(client.size()));
}

// Keys are the decimal disconnect codes. The 0x204 in one text is its own key in hexadecimal: 2 *
// 256 + 4 = 516. Codes without an entry get a general text in reason_vi.
const std::map<int, std::string_view> REASON_VI{
    {1, "Bạn đã đóng cửa sổ Remote Desktop"},
    {2, "Ngắt kết nối từ phía máy chủ (người dùng)"},
    {3, "Máy chủ ngắt kết nối"},
    {263, "Lỗi bắt tay bảo mật (SSL)"},
    {264, "Hết thời gian chờ kết nối"},
    {267, "Mất kết nối mạng"},
    {516, "Không kết nối được tới server (lỗi 0x204)"},
    {520, "Không tìm thấy máy chủ"},
    {2055, "Sai tên đăng nhập hoặc mật khẩu"},
    {2308, "Kết nối bị đóng (mất mạng)"},
};

// The views refer to string literals, which live as long as the program, so nothing has to own the
// text. This holds for the other tables of views as well.
const std::map<std::string_view, std::string_view, std::less<>> ACTION_VI{
    {"LAUNCH_CLIENT", "Mở lại Remote Desktop"},
    {"CLOSE_CLIENT", "Đóng cửa sổ Remote Desktop bị lỗi"},
};

const std::map<std::string_view, std::string_view, std::less<>> RESULT_VI{
    {"launched", "đã mở"}, {"ok", "xong"},         {"failed", "thất bại"},
    {"error", "lỗi"},      {"blocked", "bị chặn"}, {"dry-run", "chế độ an toàn – chỉ ghi log"},
};

namespace {

// The level is only a starting value: describe_event lowers it for a disconnect the user intended.
struct EventEntry {
    LogLevel level;
    std::string_view title;
};

// The client events the live log shows; every other id is left out.
const std::map<int, EventEntry> EVENTS_VI{
    {EVT_CONNECTING, {LogLevel::INFO, "Bắt đầu kết nối"}},
    {EVT_TRANSPORT_CONNECTED, {LogLevel::OK, "Đã kết nối tới server (1025)"}},
    {EVT_SESSION_CONNECTED, {LogLevel::OK, "Đã vào phiên làm việc (1027)"}},
    {EVT_DISCONNECTED, {LogLevel::BAD, "Mất kết nối (1026)"}},
    {EVT_TCP_STATE, {LogLevel::WARN, "Windows thử kết nối lại – thất bại"}},
};

// Transition reasons translated on their whole text.
const std::map<std::string_view, std::string_view, std::less<>> REASONS_EXACT{
    {"monitoring started", "Bắt đầu giám sát"},
    {"monitoring started by reconnect request", "Bắt đầu giám sát theo yêu cầu kết nối lại"},
    {"paused by user", "Bạn đã tạm dừng"},
    {"stopped by user", "Bạn đã dừng giám sát"},
    {"session confirmed (event 1027)", "Đã vào phiên làm việc (xác nhận bằng event 1027)"},
    {"disconnect detected; allowing native reconnect",
     "Phát hiện mất kết nối – chờ Windows tự kết nối lại"},
    {"existing client is disconnected", "Cửa sổ Remote Desktop đang ở trạng thái mất kết nối"},
    {"native reconnect gave up (mstsc error dialog shown)",
     "Windows đã bỏ cuộc (hiện hộp thoại lỗi)"},
    {"native reconnect stopped trying", "Windows đã ngừng thử kết nối lại"},
    {"client gone during native reconnect", "Cửa sổ Remote Desktop đã đóng khi đang chờ Windows"},
    {"local network unavailable", "Máy chưa có mạng"},
    {"server TCP port unreachable", "Chưa truy cập được cổng RDP của máy chủ"},
    {"re-checking network", "Kiểm tra lại mạng"},
    {"retry backoff elapsed", "Hết thời gian chờ – thử lại"},
    {"manual reconnect requested", "Bạn yêu cầu kết nối lại ngay"},
    {"client process exited without user disconnect", "Remote Desktop bị tắt đột ngột"},
    {"client closed while waiting for user authentication", "Bạn đã đóng cửa sổ đăng nhập"},
    {"auto reconnect disabled; waiting for user", "Tự kết nối lại đang tắt – chờ bạn thao tác"},
    {"no session confirmation (1027) before verify timeout",
     "Chưa vào được phiên trong thời gian chờ"},
    {"launched client exited before connecting", "Cửa sổ vừa mở đã đóng trước khi kết nối"},
    {"stale client closed by the user; recovery goes on",
     "Bạn đã đóng Remote Desktop cũ – Halvex tiếp tục khôi phục"},
};

// Where reason_text cuts a reason in two. If the engine's wording differed by even a space, the
// tail would stay attached and the exact lookup of the base would fail.
constexpr std::string_view RETRY_MARKER = "; retry in ";

const QString ADMIN_CLIENT_VI =
    QStringLiteral("Remote Desktop chạy với quyền quản trị: hãy tự đóng nó, hoặc chạy "
                   "Halvex cũng với quyền quản trị");
// Ends right at the number sign, so the digits of the attempt are expected at the first character
// after it.
constexpr std::string_view LAUNCHING_PREFIX = "launching Remote Desktop (attempt #";

// Passes the length explicitly, because the views given to it may be slices from the middle of a
// longer reason.
QString utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Truncated toward zero; a value no clock can produce is clamped rather than overflowing.
QString whole(double value) {
    // Must come before the clamp: std::clamp would hand a NaN on, and converting that to an
    // integer is undefined.
    if (std::isnan(value)) {
        return QStringLiteral("0");
    }
    // Just below 2^53, so whole numbers up to the limit are exact in a double and fit easily into
    // 64 bits.
    constexpr double LIMIT = 9.0e15;
    return QString::number(static_cast<std::int64_t>(std::trunc(std::clamp(value, -LIMIT, LIMIT))));
}

// Compares with ASCII directly, which needs no locale and, unlike std::isdigit, is also defined
// for negative char values.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The attempt number of "launching Remote Desktop (attempt #<digits>)...", if `base` starts so.
std::optional<std::string_view> launching_attempt(std::string_view base) {
    if (!base.starts_with(LAUNCHING_PREFIX)) {
        return std::nullopt;
    }
    const std::string_view rest = base.substr(LAUNCHING_PREFIX.size());
    std::size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[digits])) {
        ++digits;
    }
    // At least one digit and a closing parenthesis right behind the digits are required: "#3)..."
    // gives "3", while "#)", "#3" and "#3x)" give nothing. The result is a view into the caller's
    // text and must not outlive it.
    if (digits == 0 || digits == rest.size() || rest[digits] != ')') {
        return std::nullopt;
    }
    return rest.substr(0, digits);
}

// Translates a reason whose retry tail is already cut off. The tests run from the most specific to
// the loosest, and the first match wins, so their order is part of the meaning.
QString translate_base(std::string_view base) {
    // Exact texts have to come first: "auto reconnect disabled; waiting for user" also contains
    // the "waiting for user" searched for below, and would otherwise be reported as a pending
    // login.
    if (const auto it = REASONS_EXACT.find(base); it != REASONS_EXACT.end()) {
        return utf8(it->second);
    }
    // Searched anywhere in the text and ahead of the prefixes, so a reason starting with "launch
    // failed" that carries this text still tells the user about the administrator rights.
    if (base.find(ADMIN_CLIENT_TEXT) != std::string_view::npos) {
        return ADMIN_CLIENT_VI;
    }
    if (const auto attempt = launching_attempt(base)) {
        return utf8("Mở lại Remote Desktop (lần #") + utf8(*attempt) + QStringLiteral(")");
    }
    if (base.starts_with("native reconnect exceeded")) {
        return utf8("Windows thử kết nối lại quá lâu");
    }
    if (base.starts_with("user closed the client") ||
        base.starts_with("new client closed by user")) {
        return utf8("Bạn đã đóng Remote Desktop – không tự kết nối lại");
    }
    if (base.starts_with("new client failed")) {
        return utf8("Cửa sổ vừa mở không kết nối được");
    }
    if (base.find("needs user action") != std::string_view::npos ||
        base.find("waiting for user") != std::string_view::npos) {
        return utf8("Remote Desktop đang chờ bạn đăng nhập / xác nhận");
    }
    if (base.starts_with("launch failed")) {
        return utf8("Không mở được Remote Desktop");
    }
    // An unknown reason is displayed in its English wording, so that no information is lost.
    return utf8(base);
}

} // namespace

// An action without a translation is displayed under its own name; result_vi does the same for
// results.
QString action_vi(std::string_view kind) {
    const auto it = ACTION_VI.find(kind);
    return utf8(it != ACTION_VI.end() ? it->second : kind);
}

QString result_vi(std::string_view result) {
    const auto it = RESULT_VI.find(result);
    return utf8(it != RESULT_VI.end() ? it->second : result);
}

// Separates a missing code from an unknown one. A known or unknown code is always appended, so 3
// reads "Máy chủ ngắt kết nối (mã 3)" and an unlisted code can still be looked up by its number.
QString reason_vi(std::optional<int> code) {
    if (!code) {
        return utf8("không rõ lý do");
    }
    const auto it = REASON_VI.find(*code);
    const QString text = utf8(it != REASON_VI.end() ? it->second : "mã lỗi chưa xác định");
    return text + utf8(" (mã ") + QString::number(*code) + QStringLiteral(")");
}

// Returns nothing for an event that the table leaves out. Otherwise the table gives the level and
// title, the switch adds the detail for that kind of event, and the process id is put at the end.
std::optional<LogLine> describe_event(const RdpEvent& e) {
    const auto entry = EVENTS_VI.find(e.event_id);
    if (entry == EVENTS_VI.end()) {
        return std::nullopt;
    }
    LogLine line{entry->second.level, utf8(entry->second.title), {}};
    switch (e.event_id) {
    case EVT_CONNECTING: {
        const auto server = e.server_address();
        // The optional is tested before it is read, and an empty address is treated like a missing
        // one.
        line.detail = utf8("Remote Desktop bắt đầu kết nối tới ") +
                      (server && !server->empty() ? utf8(*server) : QStringLiteral("?"));
        break;
    }
    case EVT_TRANSPORT_CONNECTED:
        line.detail = utf8("Kết nối mạng tới server thành công, đang đăng nhập…");
        break;
    case EVT_SESSION_CONNECTED:
        // Missing items do not drop the line: the session id falls back to "?" and the domain to
        // the word "server".
        line.detail = utf8("Đăng nhập phiên ") +
                      utf8(find_data_item(e.data, "SessionId").value_or("?")) + utf8(" trên ") +
                      utf8(find_data_item(e.data, "DomainName").value_or("server"));
        break;
    case EVT_DISCONNECTED: {
        const auto reason = e.disconnect_reason();
        // The user's own close is ordinary news whatever the policy's sets say.
        if (reason && DEFAULT_INTENTIONAL_REASONS.contains(*reason)) {
            line.level = LogLevel::INFO;
        }
        // The reason may be unset here, which reason_vi words as an unknown reason.
        line.detail = reason_vi(reason);
        break;
    }
    case EVT_TCP_STATE:
        line.detail = utf8("Không mở được kết nối TCP tới server");
        break;
    // Only matters if the table gains an id without a case above: such an event would still get
    // its title and process id.
    default:
        break;
    }
    // Appended after the switch so that every event line names its process, whichever case filled
    // the detail.
    line.detail +=
        QStringLiteral("  ") + utf8("·") + QStringLiteral("  PID ") + QString::number(e.pid);
    return line;
}

// Translates the reason and its retry delay separately, so one table entry serves with and without
// a delay. "local network unavailable; retry in 5s" becomes "Máy chưa có mạng – thử lại sau 5
// giây".
QString reason_text(std::string_view reason) {
    const auto marker = reason.find(RETRY_MARKER);
    // Without a marker the position is npos, and substr(0, npos) then yields the whole reason.
    const std::string_view base = reason.substr(0, marker);
    std::string_view retry = marker == std::string_view::npos
                                 ? std::string_view{}
                                 : reason.substr(marker + RETRY_MARKER.size());
    QString text = translate_base(base);
    if (!retry.empty()) {
        // Removes the English unit, since the Vietnamese word for seconds is added behind the
        // number: "5s" becomes "5".
        while (retry.ends_with('s')) {
            retry.remove_suffix(1);
        }
        text += utf8(" – thử lại sau ") + utf8(retry) + utf8(" giây");
    }
    return text;
}

// The label names the state in the pill, the details and the tray; the shorter word below stands
// where monitoring or the phase is named.
const QString FAILED_START_LABEL = QStringLiteral("Không giám sát được");
const QString FAILED_START_WORD = QStringLiteral("Lỗi khởi động");

// One short line without the error text, used as the second line of the tray tooltip.
QString start_failure_cause(StartStep step) {
    switch (step) {
    case StartStep::SETTINGS:
        return utf8("Cài đặt chưa hợp lệ");
    case StartStep::PROCESS_LIST:
        return utf8("Không đọc được danh sách chương trình đang chạy");
    case StartStep::EVENT_LOG:
        return utf8("Không đọc được nhật ký sự kiện của Remote Desktop");
    // Listed with a break instead of a default, so that a compiler can warn when a new step is not
    // handled. The text after the switch also covers a value outside the enumerators.
    case StartStep::ENGINE:
        break;
    }
    return utf8("Bộ giám sát gặp lỗi khi khởi động");
}

// Pairs each failed step with what the user can do about it: settings are corrected and saved,
// while the other steps are retried with the start button. The error is inserted as given, so the
// caller makes it displayable first, as status_view does with shown.
QString start_failure_explanation(StartStep step, const QString& error) {
    switch (step) {
    case StartStep::SETTINGS:
        return utf8("Không bắt đầu được giám sát: cài đặt chưa hợp lệ (") + error +
               utf8("). Hãy sửa trong trang “Cài đặt” rồi bấm “Lưu”.");
    case StartStep::PROCESS_LIST:
        return utf8("Không bắt đầu được giám sát: Halvex không đọc được danh sách chương trình "
                    "đang chạy trên máy. Hãy bấm “Bắt đầu giám sát” để thử lại; nếu vẫn lỗi, hãy "
                    "khởi động lại Halvex. (Lỗi: ") +
               error + QStringLiteral(")");
    case StartStep::EVENT_LOG:
        return utf8("Không bắt đầu được giám sát: Halvex không đọc được nhật ký sự kiện của "
                    "Remote Desktop (Windows Event Log), nên không biết khi nào mất kết nối. Hãy "
                    "kiểm tra dịch vụ Windows Event Log đang chạy và tài khoản của bạn được đọc "
                    "nhật ký này, rồi bấm “Bắt đầu giám sát” để thử lại. (Lỗi: ") +
               error + QStringLiteral(")");
    case StartStep::ENGINE:
        break;
    }
    return utf8("Không bắt đầu được giám sát: bộ giám sát gặp lỗi khi khởi động. Hãy bấm “Bắt "
                "đầu giám sát” để thử lại; nếu vẫn lỗi, hãy xem “Thư mục log”. (Lỗi: ") +
           error + QStringLiteral(")");
}

namespace {

// Counts down to the moments the machine decides at, from the incident's start (not the latest
// disconnect, which moves with each of the client's own retries).
QString explain_native_wait(const EngineStatus& s) {
    const double now = s.time;
    const std::optional<NativeWait>& wait = s.native_wait;
    // A set takeover_at means the client's own attempts are over and the countdown runs to Halvex
    // opening Remote Desktop itself. Without it the countdown further down runs to the end of the
    // grace period.
    if (wait && wait->takeover_at) {
        const QString what = wait->client == NativeWait::Client::GAVE_UP_DIALOG
                                 ? utf8("Windows đã bỏ cuộc (hiện hộp thoại lỗi).")
                                 : utf8("Windows đã ngừng thử kết nối lại.");
        const double left = *wait->takeover_at - now;
        // The limit of 1 avoids announcing "about 0 seconds": 12.7 seconds left reads 12, while
        // 0.8 or an overdue moment reads as now.
        const QString when =
            left > 1 ? utf8("sau khoảng ") + whole(left) + utf8(" giây") : utf8("ngay bây giờ");
        return what + utf8(" Halvex sẽ tự mở lại Remote Desktop ") + when + QStringLiteral(".");
    }
    // Without wait data the remaining time is 0, which selects the wording that names no number.
    const double left = wait ? wait->grace_until - now : 0.0;
    const QString tail = left > 1 ? utf8("sau khoảng ") + whole(left) + utf8(" giây")
                                  : utf8("ngay khi Windows bỏ cuộc");
    return utf8("Windows đang tự kết nối lại. Nếu Windows bỏ cuộc, Halvex sẽ tự mở lại ") + tail +
           QStringLiteral(".");
}

} // namespace

// The order decides which fact the user reads. STOPPED and PAUSED come first, because even a
// healthy connection is not being guarded then. A CONNECTED state comes next and outranks any
// recovery phase. After that the phase speaks, and only when it has nothing to say do the clients
// decide.
QString explain(const EngineStatus& s) {
    const double now = s.time;
    switch (s.phase) {
    case Phase::STOPPED:
        return utf8(
            "Giám sát đang tắt. Bấm “Bắt đầu giám sát” để Halvex theo dõi và tự kết nối lại.");
    case Phase::PAUSED:
        return utf8("Đang tạm dừng: Halvex chỉ theo dõi, không tự kết nối lại.");
    default:
        break;
    }
    if (s.health.state == HealthState::CONNECTED) {
        return utf8("Kết nối ổn định. Halvex đang theo dõi và sẽ tự kết nối lại nếu mất mạng.");
    }
    switch (s.phase) {
    case Phase::NATIVE_RECONNECT_WAIT:
        return explain_native_wait(s);
    case Phase::WAITING_NETWORK: {
        // Only NETWORK_UNAVAILABLE blames the user's own machine; any other health state in this
        // phase is put down to the server's RDP port.
        const QString what = s.health.state == HealthState::NETWORK_UNAVAILABLE
                                 ? utf8("máy bạn chưa có mạng")
                                 : utf8("chưa truy cập được server (cổng RDP)");
        QString next;
        // Unset and zero both mean that no check is planned, and the sentence is then left out. At
        // time 100 a check due at 130.9 reads 30 seconds, and an overdue one reads 0.
        if (s.next_check_at && *s.next_check_at != 0) {
            next = utf8(" Kiểm tra lại sau ") + whole(std::max(0.0, *s.next_check_at - now)) +
                   utf8(" giây.");
        }
        return utf8("Đang chờ vì ") + what + utf8(". Khi có lại, Halvex sẽ tự mở Remote Desktop.") +
               next;
    }
    case Phase::CHECKING:
    case Phase::VERIFYING:
        return utf8("Đang mở lại Remote Desktop (lần thử #") + QString::number(s.attempt) +
               utf8(") và chờ đăng nhập vào phiên…");
    case Phase::RETRY_WAIT: {
        // An unset time is replaced by now, which gives 0 seconds and keeps the sentence complete.
        const double left = std::max(0.0, s.next_check_at.value_or(now) - now);
        return utf8("Lần thử #") + QString::number(s.attempt) +
               utf8(" chưa thành công. Sẽ thử lại sau ") + whole(left) + utf8(" giây.");
    }
    case Phase::AUTHENTICATION_REQUIRED:
        return utf8("Remote Desktop đang chờ bạn: nhập mật khẩu, xác nhận MFA hoặc chứng chỉ. Hãy "
                    "thao tác trên cửa sổ Remote Desktop – Halvex không tự vượt qua bước này.");
    case Phase::RECOVERY_FAILED:
        // Looks for the same text as translate_base. In this case trying again cannot help until
        // the user closes the window or raises Halvex's rights, so the general advice would
        // mislead.
        if (s.health.detail.find(ADMIN_CLIENT_TEXT) != std::string::npos) {
            return utf8("Remote Desktop cũ đang chạy với quyền quản trị (Run as administrator) "
                        "nên Halvex không đóng được. Hãy tự đóng cửa sổ đó – Halvex sẽ tự mở lại "
                        "– hoặc chạy Halvex cũng với quyền quản trị.");
        }
        return utf8("Đã dừng tự kết nối lại. Bấm “Kết nối lại ngay” để thử tiếp.");
    default:
        break;
    }
    // Reached in MONITORING, or in a phase without a text of its own, while health is not
    // CONNECTED. TRANSPORT_CONNECTED still counts as connecting, because the network link is up
    // but the session has not been entered.
    const bool connecting = std::any_of(s.clients.begin(), s.clients.end(), [](const auto& c) {
        return c.phase == ClientPhase::CONNECTING || c.phase == ClientPhase::TRANSPORT_CONNECTED;
    });
    if (connecting) {
        return utf8("Remote Desktop đang kết nối…");
    }
    if (s.clients.empty()) {
        return utf8("Chưa mở Remote Desktop tới server này. Bấm “Mở Remote Desktop” để kết nối.");
    }
    return utf8("Remote Desktop đã ngắt kết nối.");
}

// Formats as hours, minutes and seconds, with fractions dropped: 3725.9 gives "01:02:05". Hours
// are not folded into days, so 90000 gives "25:00:00".
QString fmt_duration(double seconds) {
    // NaN and negatives count as nothing; the cap only keeps the conversion defined.
    const double clamped = seconds > 0 ? std::min(seconds, 9.0e15) : 0.0;
    const auto total = static_cast<std::int64_t>(clamped);
    // Two is a minimum width: short values are padded with a zero, and longer hour counts are
    // written in full.
    const auto field = [](std::int64_t value) {
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    };
    return field(total / 3600) + QStringLiteral(":") + field(total / 60 % 60) +
           QStringLiteral(":") + field(total % 60);
}

// Gives the point in time itself, in the given zone, not the time elapsed since. Unset, zero and
// non-finite values all mean that it never happened and give a dash.
QString ago(std::optional<double> t, const QTimeZone& zone) {
    if (!t || *t == 0 || !std::isfinite(*t)) {
        return utf8("—");
    }
    // Seconds become milliseconds, rounded down, so a moment is not moved forward into the next
    // second.
    const QDateTime when =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(*t * 1000.0)), zone);
    if (!when.isValid()) {
        return utf8("—");
    }
    return when.toString(QStringLiteral("HH:mm:ss dd/MM/yyyy"));
}

// Converts a certificate's GMT time text to the given zone. Text that does not fit the expected
// form is returned through shown instead, so the user still sees what the certificate says.
QString certificate_time(const std::string& text, const QTimeZone& zone) {
    // The month names are fixed English ones, so parsing does not depend on the user's language
    // settings.
    static const QStringList MONTHS{
        QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
        QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
        QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const QString shown_as_is = shown(text);
    // Skipping empty parts matters for days below ten, which are padded with a second space: "Jan
    // 5" must still give two parts, not three.
    const QStringList parts =
        QString::fromStdString(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 5 || parts[4] != QStringLiteral("GMT")) {
        return shown_as_is;
    }
    // An unknown month gives -1 and so month number 0, which makes the date invalid but does no
    // harm before the common check below. "Sep" has index 8 and becomes month 9.
    const qsizetype month = MONTHS.indexOf(parts[0]);
    bool day_ok = false;
    bool year_ok = false;
    const int day = parts[1].toInt(&day_ok);
    const int year = parts[3].toInt(&year_ok);
    const QTime time = QTime::fromString(parts[2], QStringLiteral("HH:mm:ss"));
    const QDate date(year, static_cast<int>(month) + 1, day);
    if (month < 0 || !day_ok || !year_ok || !time.isValid() || !date.isValid()) {
        return shown_as_is;
    }
    // Reading the fields as UTC is right because the last part was required to be "GMT"; only then
    // is the time moved to the display zone.
    const QDateTime utc(date, time, QTimeZone::utc());
    return utc.toTimeZone(zone).toString(QStringLiteral("HH:mm:ss dd/MM/yyyy"));
}

// Returns the start of the current day as seconds since the epoch, taking the system clock when
// now is unset. The day is the one in the given zone: the instant 3600 is 20:00 of the previous
// day at UTC-5, so the result lies 72000 seconds earlier, at -68400.
double today_start(std::optional<double> now, const QTimeZone& zone) {
    const qint64 ms =
        now ? static_cast<qint64>(std::floor(*now * 1000.0)) : QDateTime::currentMSecsSinceEpoch();
    const QDate today = QDateTime::fromMSecsSinceEpoch(ms, zone).date();
    // Where a clock change skips midnight itself, the day starts at its first existing instant.
    return static_cast<double>(today.startOfDay(zone).toMSecsSinceEpoch()) / 1000.0;
}

} // namespace halvex::ui
