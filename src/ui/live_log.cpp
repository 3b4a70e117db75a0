#include "ui/live_log.hpp"

#include "ui/controller.hpp"
#include "ui/outside_text.hpp"
#include "ui/texts.hpp"

#include <QDateTime>
#include <QTimer>

namespace halvex::ui {

namespace {

// Lines added to the dashboard per pass of the event loop while a burst drains.
constexpr std::size_t LINES_PER_PASS = 25;

double now_s() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

LiveLog::LiveLog(EngineController& controller, DashboardPage& dashboard, QObject* parent)
    : QObject(parent), dashboard_(dashboard), flush_(new QTimer(this)) {
    flush_->setSingleShot(true);
    flush_->setInterval(0);
    connect(flush_, &QTimer::timeout, this, &LiveLog::_flush);

    connect(&controller, &EngineController::transition, this, &LiveLog::_on_transition);
    connect(&controller, &EngineController::rdp_event, this, &LiveLog::_on_event);
    connect(&controller, &EngineController::action, this,
            [this](const QString& kind, const std::optional<std::int64_t>& pid,
                   const QString& result,
                   const QString& /*message*/) { _on_action(kind, pid, result); });
    connect(&controller, &EngineController::heartbeat, this,
            [this](const EngineStatus& status) { _add(heartbeat_line(status), status.time); });
    connect(&controller, &EngineController::notify, this, [this](const QString& message) {
        add(now_s(), LogLevel::INFO, QStringLiteral("Thông báo"), translate_notification(message));
    });
    connect(&controller, &EngineController::start_failed, this, [this](const QString& reason) {
        // The stopped status has already reached the dashboard, the tray and the sidebar.
        add(now_s(), LogLevel::BAD, QStringLiteral("Không bắt đầu được giám sát"),
            shown(reason.toStdString()));
    });
}

void LiveLog::add(double time, LogLevel level, const QString& title, const QString& detail) {
    // Lines keep their order: once one waits, every later one waits behind it.
    if (shown_ && queue_.empty()) {
        dashboard_.add_log(time, level, title, detail);
        return;
    }
    queue_.emplace_back(LiveLogRow{time, level, title, detail});
    if (!shown_ && queue_.size() > 2 * static_cast<std::size_t>(MAX_LOG_ROWS)) {
        _trim();
    }
}

void LiveLog::clear() {
    queue_.clear();
    dashboard_.clear_log();
}

void LiveLog::set_shown(bool shown) {
    shown_ = shown;
    if (shown_ && !queue_.empty()) {
        _flush();
    }
}

void LiveLog::_add(const LogLine& line, double time) {
    add(time, line.level, line.title, line.detail);
}

void LiveLog::_on_transition(const Transition& transition, const EngineStatus& status) {
    _add(transition_line(transition, status.health.state), transition.time);
}

void LiveLog::_on_action(const QString& kind, const std::optional<std::int64_t>& pid,
                         const QString& result) {
    _add(action_line(kind.toStdString(), pid, result.toStdString()), now_s());
}

void LiveLog::_on_event(const RdpEvent& event) {
    // Client events come in bursts (one tick may carry thousands): they wait for a later pass
    // of the event loop and are worded only once it is known that they are shown at all.
    queue_.emplace_back(event);
    if (!shown_) {
        if (queue_.size() > 2 * static_cast<std::size_t>(MAX_LOG_ROWS)) {
            _trim();
        }
        return;
    }
    if (!flush_->isActive()) {
        flush_->start();
    }
}

void LiveLog::_trim() {
    // Events without a line take no room, so the newest are worded until the bound is reached.
    const auto bound = static_cast<std::size_t>(MAX_LOG_ROWS);
    if (queue_.size() <= bound) {
        return;
    }
    std::deque<std::variant<LiveLogRow, RdpEvent>> kept;
    for (auto it = queue_.rbegin(); it != queue_.rend() && kept.size() < bound; ++it) {
        if (const auto* event = std::get_if<RdpEvent>(&*it)) {
            if (const auto line = describe_event(*event)) {
                kept.emplace_front(LiveLogRow{event->time, line->level, line->title, line->detail});
            }
        } else {
            kept.push_front(std::move(*it));
        }
    }
    queue_ = std::move(kept);
}

void LiveLog::_flush() {
    if (!shown_) {
        return; // drawn when the dashboard comes into view
    }
    // Lines that the newest MAX_LOG_ROWS would push out of the live log at once are never drawn.
    _trim();
    for (std::size_t n = 0; n < LINES_PER_PASS && !queue_.empty(); ++n) {
        const auto& queued = queue_.front();
        if (const auto* row = std::get_if<LiveLogRow>(&queued)) {
            dashboard_.add_log(row->time, row->level, row->title, row->detail);
        } else if (const auto line = describe_event(std::get<RdpEvent>(queued))) {
            dashboard_.add_log(std::get<RdpEvent>(queued).time, line->level, line->title,
                               line->detail);
        }
        queue_.pop_front();
    }
    if (!queue_.empty()) {
        flush_->start(); // the rest after the loop has served timers, input and painting
    }
}

} // namespace halvex::ui
