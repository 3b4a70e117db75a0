#pragma once

// The desktop application's one window: a navy sidebar with five entries, the five pages in a
// stack, a status bar. It wires the parts together: the controller's status becomes one view
// that the dashboard, the sidebar and the tray apply; the live log and the tray are classes of
// their own; the user's requests (pages, tray, window) go to the controller. What is hidden is
// not updated and is brought up to date when shown. Everything here runs on the GUI thread.
// Its parts (the pages, the sidebar's, the status bar's, the tray and the live log) carry object
// names, listed in the constructor, by which the tests and the gallery find them.

#include "config.hpp"
#include "core/engine.hpp"
#include "core/log.hpp"
#include "ui/status_view.hpp"

#include <QMainWindow>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QCloseEvent;
class QFrame;
class QHideEvent;
class QLabel;
class QListWidget;
class QResizeEvent;
class QShowEvent;
class QStackedWidget;
class QTimer;
class QWidget;

namespace halvex::ui {

class EngineController;
class DashboardPage;
class ConnectionsPage;
class ActivityLogPage;
class RecoveryHistoryPage;
class SettingsPage;
class LiveLog;
class TrayIcon;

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
    // Says quitting(), hides the tray icon, shuts the controller down and leaves the event loop.
    void quit();

    [[nodiscard]] EngineController& controller() const { return controller_; }
    [[nodiscard]] std::optional<bool> compact() const { return compact_; }
    [[nodiscard]] bool tray_hint_shown() const { return tray_hint_shown_; }

Q_SIGNALS:
    // Before anything of the quit is done: a start from now on must not take this instance
    // for one that will show its window.
    void quitting();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QFrame* _build_sidebar();
    void _build_tray();
    void _connect_signals();

    // The user's requests.
    void _command(EngineCommand command);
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

    // What the engine reports.
    void _notify(const QString& message);
    void _on_status(const EngineStatus& status);
    void _on_transition();

    // The window's own parts, each set only when its value changed.
    void _bring_up_to_date();
    void _apply_view();
    void _apply_sidebar();
    void _apply_status_bar();
    void _refresh_autostart();
    void _refresh_figures();
    void _set_compact(bool compact);
    void _follow_visibility();

    EngineController& controller_;
    Logger log_{"halvex.ui.main_window"};
    bool quitting_ = false;
    bool tray_hint_shown_ = false;
    std::optional<bool> compact_;
    // The view of the latest status, and whether the window's parts show it yet.
    std::optional<StatusView> view_;
    bool stale_ = false;
    double status_time_ = 0.0;
    std::optional<bool> autostart_;
    // Whether the day's figures must be read from the history again.
    bool history_changed_ = true;
    bool outage_open_ = false;
    double figures_day_ = 0.0;
    double data_mb_ = 0.0;
    std::uintmax_t log_kb_ = 0;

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
    TrayIcon* tray_ = nullptr;
    LiveLog* live_log_ = nullptr;
    QTimer* stats_timer_ = nullptr;
};

} // namespace halvex::ui
