#pragma once
// The dashboard's live log as fed by the engine: listens to the controller's transitions,
// actions, heartbeats, notices and client events, words them, keeps them in order and hands
// them to the dashboard. Client events come in bursts and wait for later passes of the event
// loop; while the window is not shown every line waits, bounded to what the log can hold, and
// all are drawn once it is.

#include "core/engine.hpp"
#include "ui/log_level.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/texts.hpp"

#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <optional>
#include <variant>

class QTimer;

namespace halvex::ui {

class EngineController;

class LiveLog : public QObject {
    Q_OBJECT

public:
    LiveLog(EngineController& controller, DashboardPage& dashboard, QObject* parent = nullptr);

    // One line of the window's own (a command, a set-up, an opened client), after any that wait.
    void add(double time, LogLevel level, const QString& title, const QString& detail);
    // Drops the waiting lines and empties the dashboard's log.
    void clear();
    // Whether the dashboard is in view; when it comes into view the waiting lines are drawn.
    void set_shown(bool shown);
    // Lines not yet handed to the dashboard.
    [[nodiscard]] std::size_t waiting() const { return queue_.size(); }

private:
    void _on_transition(const Transition& transition, const EngineStatus& status);
    void _on_action(const QString& kind, const std::optional<std::int64_t>& pid,
                    const QString& result);
    void _on_event(const RdpEvent& event);
    void _add(const LogLine& line, double time);
    // Keeps only what the newest MAX_LOG_ROWS lines would leave in the log.
    void _trim();
    void _flush();

    DashboardPage& dashboard_;
    QTimer* flush_ = nullptr;
    bool shown_ = false;
    // Lines waiting for the dashboard, oldest first; client events are worded when drawn.
    std::deque<std::variant<LiveLogRow, RdpEvent>> queue_;
};

} // namespace halvex::ui
