#pragma once

// The desktop application's one window and its tray icon: a navy sidebar with five entries, the
// five pages in a stack, a status bar. Turns the controller's signals into page updates, live-log
// lines, the tray's dot, tooltip and balloons, and the user's requests (pages, tray, window) into
// engine commands, configuration changes, a cleared history or an opened Remote Desktop client.
// Everything here runs on the GUI thread.

#include "config.hpp"
#include "core/engine.hpp"
#include "core/log.hpp"
#include "ui/pages/dashboard_page.hpp"

#include <QMainWindow>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

class QAction;
class QCloseEvent;
class QFrame;
class QLabel;
class QListWidget;
class QResizeEvent;
class QScrollArea;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace halvex::ui {

class EngineController;
class ConnectionsPage;
class ActivityLogPage;
class RecoveryHistoryPage;
class SettingsPage;

inline constexpr int SIDEBAR_WIDE = 220;
inline constexpr int SIDEBAR_COMPACT = 68;
// The window is compact while narrower than this (this width itself is wide).
inline constexpr int COMPACT_BELOW = 1440;

struct NavEntry {
    const char* glyph;
    const char* label;
};
// Row i of the navigation shows page i of the stack.
inline constexpr std::array<NavEntry, 5> NAV{{
    {"home", "Bảng điều khiển"},
    {"monitor", "Kết nối"},
    {"list", "Nhật ký hoạt động"},
    {"history", "Lịch sử khôi phục"},
    {"settings", "Cài đặt"},
}};

// The Vietnamese text of one of the engine's notification messages (first matching prefix);
// any other message unchanged.
QString _translate_notification(const QString& message);

// Brings a visible, titled top-level window of the process to the front, trying its windows in
// enumeration order; false when none could be.
bool _focus_process_window(std::int64_t pid);

// The live-log level of a phase change: "ok", "bad", "action" or "info".
QString transition_level(Phase new_phase, HealthState state);

// The heartbeat's live-log line: (level, detail).
std::pair<QString, QString> heartbeat_line(const EngineStatus& status);

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Builds everything hidden, with the tray icon already visible, the dashboard selected,
    // wide mode applied and the pages loaded from the controller's configuration.
    explicit MainWindow(EngineController& controller, QWidget* parent = nullptr);
    ~MainWindow() override;

    // First showing: sized to the primary screen's available area, or maximised on a small one.
    void show_initial();
    // Back in its normal (not minimised) state, raised and activated.
    void show_window();
    // Hides the tray icon, shuts the controller down and leaves the event loop.
    void quit();

    // The parts a caller (and the tests) look at.
    [[nodiscard]] EngineController& controller() const { return controller_; }
    [[nodiscard]] QSystemTrayIcon* tray() const { return tray_; }
    [[nodiscard]] QAction* act_open() const { return act_open_; }
    [[nodiscard]] QAction* act_reconnect() const { return act_reconnect_; }
    [[nodiscard]] QAction* act_pause() const { return act_pause_; }
    [[nodiscard]] QAction* act_quit() const { return act_quit_; }
    [[nodiscard]] QFrame* side() const { return side_; }
    [[nodiscard]] QLabel* brand_card() const { return brand_card_; }
    [[nodiscard]] QLabel* brand_mark() const { return brand_mark_; }
    [[nodiscard]] QWidget* brand_text() const { return brand_text_; }
    [[nodiscard]] QListWidget* nav() const { return nav_; }
    [[nodiscard]] QLabel* side_monitor() const { return side_monitor_; }
    [[nodiscard]] QLabel* side_autostart() const { return side_autostart_; }
    [[nodiscard]] QStackedWidget* stack() const { return stack_; }
    [[nodiscard]] DashboardPage* dashboard() const { return dashboard_; }
    [[nodiscard]] ConnectionsPage* connections() const { return connections_; }
    [[nodiscard]] ActivityLogPage* activity() const { return activity_; }
    [[nodiscard]] RecoveryHistoryPage* history() const { return history_; }
    [[nodiscard]] SettingsPage* settings() const { return settings_; }
    [[nodiscard]] QLabel* sb_left() const { return sb_left_; }
    [[nodiscard]] QLabel* sb_right() const { return sb_right_; }
    [[nodiscard]] std::optional<bool> compact() const { return compact_; }
    [[nodiscard]] std::optional<HealthState> last_state() const { return last_state_; }
    [[nodiscard]] bool tray_hint_shown() const { return tray_hint_shown_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFrame* _build_sidebar();
    void _build_tray();
    void _connect_signals();

    void _command(const QString& command);
    void _toggle_pause();
    // Runs one of the controller's apply calls; a refusal is shown and the pages keep what was
    // typed. The pages show the result when the controller announces it (_load_config).
    bool _apply_config(const std::function<void()>& apply);
    void _set_autostart(bool enabled);
    void _load_config(const AppConfig& config);
    void _quick_setup(const QString& host, int port);
    void _clear_history();
    void _open_rdp();
    void _open_logs();

    void _notify(const QString& message);
    void _on_status(const EngineStatus& status);
    void _on_transition(const Transition& transition, const EngineStatus& status);
    void _on_rdp_event(const RdpEvent& event);
    void _on_action(const QString& kind, const std::optional<std::int64_t>& pid,
                    const QString& result, const QString& message);
    void _on_heartbeat(const EngineStatus& status);
    void _on_start_failed(const QString& reason);

    // One live-log line, after any that still wait.
    void _add_log(double time, const QString& level, const QString& title, const QString& detail);
    // A client event's line, drawn in a later pass of the event loop.
    void _queue_event(const RdpEvent& event);
    void _flush_log();

    void _refresh_day_stats();
    void _refresh_sidebar(const EngineStatus* status);
    void _set_compact(bool compact);
    void _show_balloon(const QString& text, int ms);

    EngineController& controller_;
    Logger log_{"halvex.ui.main_window"};
    bool quitting_ = false;
    bool tray_hint_shown_ = false;
    std::optional<HealthState> last_state_;
    std::optional<bool> compact_;

    QFrame* side_ = nullptr;
    QLabel* brand_card_ = nullptr;
    QLabel* brand_mark_ = nullptr;
    QWidget* brand_text_ = nullptr;
    QListWidget* nav_ = nullptr;
    QLabel* side_monitor_ = nullptr;
    QLabel* side_autostart_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    DashboardPage* dashboard_ = nullptr;
    ConnectionsPage* connections_ = nullptr;
    ActivityLogPage* activity_ = nullptr;
    RecoveryHistoryPage* history_ = nullptr;
    SettingsPage* settings_ = nullptr;
    QLabel* sb_left_ = nullptr;
    QLabel* sb_right_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QAction* act_open_ = nullptr;
    QAction* act_reconnect_ = nullptr;
    QAction* act_pause_ = nullptr;
    QAction* act_quit_ = nullptr;
    QTimer* stats_timer_ = nullptr;
    QTimer* log_flush_ = nullptr;
    // Lines waiting for the dashboard, oldest first; client events are worded when drawn.
    std::deque<std::variant<LiveLogRow, RdpEvent>> log_queue_;
};

} // namespace halvex::ui
