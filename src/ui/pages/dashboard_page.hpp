#pragma once

#include "core/engine.hpp"
#include "storage/database.hpp"
#include "ui/log_level.hpp"
#include "ui/status_view.hpp"

#include <QFont>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace halvex::ui {

class FlowDiagram;
class KeyValueList;
class Panel;
class Pill;
class SetupCard;
class StatBox;
class StatusTile;

// Glyph and colour of a live-log level.
struct LevelStyle {
    QString glyph;
    QString color;
};

LevelStyle level_style(LogLevel level);

inline constexpr int MAX_LOG_ROWS = 500;
inline constexpr int RIGHT_WIDE = 340;
inline constexpr int RIGHT_NARROW = 290;
// Page sizes at which the layout changes.
inline constexpr int NARROW_BELOW_WIDTH = 1180;
inline constexpr int FLOW_MIN_HEIGHT = 680;
inline constexpr int STATS_MIN_HEIGHT = 640;

// One live-log line.
struct LiveLogRow {
    double time = 0.0; // seconds since the epoch
    LogLevel level = LogLevel::INFO;
    QString title;
    QString detail;
};

// The first page: the monitored server's state at a glance, quick actions, today's figures and
// the live log; an inline quick set-up while no server is configured. It never talks to the
// engine: the main window feeds it and listens to its signals. Its parts carry object names
// (listed in the constructor), by which the tests and the gallery find them.
class DashboardPage : public QWidget {
    Q_OBJECT
public:
    explicit DashboardPage(QWidget* parent = nullptr);

    void set_configured(bool configured, const QString& profile = {}, const QString& server = {});
    // One engine tick: the status's view shown.
    void update_status(const EngineStatus& s);
    // Sets only what differs from the view shown before: texts, styles and icons.
    void show_status(const StatusView& view);
    void update_day_stats(const DayStats& stats, double now);

    void add_log(double time, LogLevel level, const QString& title, const QString& detail);
    void clear_log();
    // The live log as shown, oldest first, as UTF-8 CSV with a byte-order mark and CR LF line
    // ends. False when the file cannot be written.
    bool write_log_csv(const QString& path) const;

    [[nodiscard]] bool log_paused() const { return log_paused_; }
    // Rows held back while the log is paused.
    [[nodiscard]] std::size_t held_rows() const { return pending_rows_.size(); }

Q_SIGNALS:
    void command(halvex::EngineCommand command);
    void open_rdp();
    void open_logs();
    void setup_requested(const QString& host, int port);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _build_main_box();
    QWidget* _build_right_column();
    void _start_stop();
    void _pause_resume();
    void _toggle_log();
    void _export_log();
    void _insert(const LiveLogRow& row);
    void _reset_title_width();

    bool log_paused_ = false;
    // Width of the live log's title column: the widest title since the last clear.
    int title_width_ = 0;
    QFont title_font_;
    // Held rows, oldest first: only as many as the log can show, since on resuming the newest
    // MAX_LOG_ROWS would push every older one out at once.
    std::deque<LiveLogRow> pending_rows_;
    // The view last shown; the start/stop and pause/resume buttons decide on its phase.
    std::optional<StatusView> shown_;
    std::optional<DetailView> downtime_;

    // Icons drawn once: update_status only picks among them.
    struct Icons {
        QIcon play_green;
        QIcon stop_red;
        QIcon play_navy;
        QIcon pause_navy;
        QIcon play_small;
        QIcon pause_small;
    } icons_;

    QVBoxLayout* left_ = nullptr;
    SetupCard* setup_card_ = nullptr;
    QWidget* filler_ = nullptr;
    QWidget* main_box_ = nullptr;
    QWidget* right_column_ = nullptr;
    QLabel* profile_label_ = nullptr;
    QLabel* server_label_ = nullptr;
    Pill* pill_ = nullptr;
    QLabel* session_label_ = nullptr;
    QLabel* explanation_label_ = nullptr;
    QLabel* monitoring_label_ = nullptr;
    StatusTile* network_tile_ = nullptr;
    StatusTile* service_tile_ = nullptr;
    StatusTile* client_tile_ = nullptr;
    StatusTile* session_tile_ = nullptr;
    Panel* flow_panel_ = nullptr;
    FlowDiagram* flow_ = nullptr;
    QTableWidget* log_table_ = nullptr;
    QPushButton* hold_button_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QPushButton* start_stop_button_ = nullptr;
    QPushButton* reconnect_button_ = nullptr;
    QPushButton* open_rdp_button_ = nullptr;
    QPushButton* pause_resume_button_ = nullptr;
    QPushButton* logs_button_ = nullptr;
    KeyValueList* details_ = nullptr;
    Panel* actions_panel_ = nullptr;
    Panel* details_panel_ = nullptr;
    Panel* stats_panel_ = nullptr;
    StatBox* sessions_box_ = nullptr;
    StatBox* launches_box_ = nullptr;
    StatBox* failures_box_ = nullptr;
};

// Creates the folder and its parents when missing, then opens it with the desktop's default
// action (a file-manager window). When the folder cannot be made or nothing can open it, a
// notice says so (owned by `parent`) and the result is false.
bool open_folder(const std::filesystem::path& path, QWidget* parent = nullptr);

} // namespace halvex::ui
