#pragma once

#include "core/models.hpp"
#include "ui/log_level.hpp"
#include "ui/start_failure.hpp"

#include <QMap>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace halvex {
struct EngineStatus;
}

namespace halvex::ui {

// The Vietnamese wording of the desktop application. The core speaks English; this is the one
// place where its texts become Vietnamese, by matching its exact English reason texts. All
// tables hold UTF-8; every function returns a QString ready for a widget. No state.

// Every HealthState and Phase has a name; a member missing here reads as its own value text
// through state_label / phase_label.
extern const QMap<HealthState, QString> STATE_LABELS;
extern const QMap<Phase, QString> PHASE_LABELS;
QString state_label(HealthState state);
QString phase_label(Phase phase);

// The client family a profile runs ("mstsc", "freerdp"), as the connections page offers it; an
// unknown family reads as its own text.
QString client_family_label(std::string_view client);

// Vietnamese text of a disconnect reason code; unlisted codes have none.
extern const std::map<int, std::string_view> REASON_VI;

// Live-log title of an executed engine action, keyed by the action kind's text.
extern const std::map<std::string_view, std::string_view, std::less<>> ACTION_VI;

// Text of an action result reported by the engine, keyed by the result word.
extern const std::map<std::string_view, std::string_view, std::less<>> RESULT_VI;

// ACTION_VI / RESULT_VI looked up, the key itself when it has no entry.
QString action_vi(std::string_view kind);
QString result_vi(std::string_view result);

// "Kết nối bị đóng (mất mạng) (mã 2308)"; "không rõ lý do" for an absent code.
QString reason_vi(std::optional<int> code);

// One line of the live log as it reads.
struct LogLine {
    LogLevel level = LogLevel::INFO;
    QString title;
    QString detail;

    bool operator==(const LogLine&) const = default;
};

// The live-log line of a client event; absent for an event that is not shown.
std::optional<LogLine> describe_event(const RdpEvent& e);

// The level of a phase change: OK for monitoring a connected session, BAD when recovery failed,
// ACTION while Halvex itself recovers, INFO otherwise.
LogLevel transition_level(Phase new_phase, HealthState state);

// A phase change: the new phase's name over the reason in Vietnamese.
LogLine transition_line(const Transition& transition, HealthState state);

// An executed close or launch: BAD for "error", "failed" and "blocked"; the pid follows the
// result when there is a non-zero one.
LogLine action_line(std::string_view kind, std::optional<std::int64_t> pid,
                    std::string_view result);

// The periodic check: INFO when network, server port and session are all well, WARN otherwise.
LogLine heartbeat_line(const EngineStatus& status);

// The Vietnamese text of one of the engine's notification messages (first matching prefix);
// any other message unchanged.
QString translate_notification(const QString& message);

// What the live log calls one of the user's commands.
QString command_label(EngineCommand command);

// Vietnamese for a transition reason, with its "; retry in Ns" tail as a Vietnamese suffix;
// an unknown reason stays in English.
QString reason_text(std::string_view reason);

// One sentence on what is happening and what comes next, from the engine's status.
QString explain(const EngineStatus& s);

// A start that failed, where the state shows: the state's label (pill, details, tray), the
// monitoring word (the header's label, the sidebar), the cause in a few words (the tray's second
// line) and the whole sentence: what failed, what to try, and the error as it came (`error`,
// already made visible), for the dashboard's header.
extern const QString FAILED_START_LABEL;
extern const QString FAILED_START_WORD;
QString start_failure_cause(StartStep step);
QString start_failure_explanation(StartStep step, const QString& error);

// "hh:mm:ss" with unbounded hours; negative input counts as 0.
QString fmt_duration(double seconds);

// "14:03:07 25/12/2024" in `zone` (an absolute time despite the name); "—" for absent or 0.
QString ago(std::optional<double> t, const QTimeZone& zone = QTimeZone::systemTimeZone());

// A certificate's time as the decoder writes it ("Jun  5 12:00:00 2026 GMT") in the window's
// format, as `ago` writes it in `zone`; a text in any other form is shown as it is (made visible).
QString certificate_time(const std::string& text,
                         const QTimeZone& zone = QTimeZone::systemTimeZone());

// Seconds since the epoch of local midnight starting the day that contains `now`
// (default: the current time) in `zone`.
double today_start(std::optional<double> now = std::nullopt,
                   const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace halvex::ui
