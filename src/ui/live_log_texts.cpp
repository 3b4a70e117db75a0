// The live log's wording of what the engine reports and what the user asked (declared in
// texts.hpp with the rest of the Vietnamese).
#include "core/engine.hpp"
#include "ui/texts.hpp"

#include <array>
#include <utility>

namespace halvex::ui {

namespace {

QString ok_lost(const std::optional<bool>& value) {
    if (!value) {
        return QStringLiteral("?");
    }
    return *value ? QStringLiteral("OK") : QStringLiteral("mất");
}

} // namespace

const char* to_text(LogLevel level) {
    switch (level) {
    case LogLevel::OK:
        return "ok";
    case LogLevel::INFO:
        return "info";
    case LogLevel::WARN:
        return "warn";
    case LogLevel::BAD:
        return "bad";
    case LogLevel::ACTION:
        return "action";
    }
    return "info";
}

LogLevel transition_level(Phase new_phase, HealthState state) {
    switch (new_phase) {
    case Phase::MONITORING:
        return state == HealthState::CONNECTED ? LogLevel::OK : LogLevel::INFO;
    case Phase::RECOVERY_FAILED:
        return LogLevel::BAD;
    case Phase::CHECKING:
    case Phase::VERIFYING:
    case Phase::RETRY_WAIT:
        return LogLevel::ACTION;
    default:
        return LogLevel::INFO;
    }
}

LogLine transition_line(const Transition& transition, HealthState state) {
    return {transition_level(transition.new_phase, state), phase_label(transition.new_phase),
            reason_text(transition.reason)};
}

LogLine action_line(std::string_view kind, std::optional<std::int64_t> pid,
                    std::string_view result) {
    const bool bad = result == "error" || result == "failed" || result == "blocked";
    QString detail = result_vi(result);
    if (pid && *pid != 0) {
        detail += QStringLiteral(" · PID %1").arg(*pid);
    }
    return {bad ? LogLevel::BAD : LogLevel::ACTION, action_vi(kind), detail};
}

LogLine heartbeat_line(const EngineStatus& status) {
    const bool healthy = status.network_up == true && status.server_reachable == true &&
                         status.health.state == HealthState::CONNECTED;
    // Outside text: the dashboard makes it visible when it shows the line.
    const QString server = QString::fromStdString(status.server);
    const QString port = server.section(QLatin1Char(':'), -1);
    const QString detail =
        QStringLiteral("Mạng: %1 · Cổng %2: %3 · mstsc: %4")
            .arg(ok_lost(status.network_up), port, ok_lost(status.server_reachable),
                 status.clients.empty() ? QStringLiteral("không chạy")
                                        : QStringLiteral("đang chạy"));
    return {healthy ? LogLevel::INFO : LogLevel::WARN, QStringLiteral("Kiểm tra định kỳ"), detail};
}

QString translate_notification(const QString& message) {
    if (message.contains(QString::fromUtf8(ADMIN_CLIENT_TEXT.data(),
                                           static_cast<qsizetype>(ADMIN_CLIENT_TEXT.size())))) {
        return QStringLiteral("Remote Desktop đang chạy với quyền quản trị nên Halvex không đóng "
                              "được. Hãy tự đóng cửa sổ đó, hoặc chạy Halvex cũng với quyền "
                              "quản trị.");
    }
    static const std::array<std::pair<QString, QString>, 4> prefixes{{
        {QStringLiteral("Remote Desktop session restored (native"),
         QStringLiteral("Đã kết nối lại Remote Desktop (Windows tự kết nối).")},
        {QStringLiteral("Remote Desktop session restored"),
         QStringLiteral("Đã kết nối lại Remote Desktop (Halvex tự mở lại).")},
        {QStringLiteral("Remote Desktop disconnected"),
         QStringLiteral("Mất kết nối Remote Desktop. Halvex đang theo dõi để kết nối lại.")},
        {QStringLiteral("Automatic recovery gave up"),
         QStringLiteral("Đã dừng tự kết nối lại sau nhiều lần thất bại. Mở Halvex để thử lại.")},
    }};
    for (const auto& [prefix, text] : prefixes) {
        if (message.startsWith(prefix)) {
            return text;
        }
    }
    return message;
}

QString command_label(EngineCommand command) {
    switch (command) {
    case EngineCommand::START:
        return QStringLiteral("Bắt đầu giám sát");
    case EngineCommand::STOP:
        return QStringLiteral("Dừng giám sát");
    case EngineCommand::PAUSE:
        return QStringLiteral("Tạm dừng giám sát");
    case EngineCommand::RECONNECT:
        return QStringLiteral("Yêu cầu kết nối lại ngay");
    }
    return {};
}

} // namespace halvex::ui
