#include "ui/main_window.hpp"

#include "adapters/autostart.hpp"
#include "adapters/launcher.hpp"
#include "adapters/text.hpp"
#include "platform/path_text.hpp"
#include "platform/window.hpp"
#include "storage/database.hpp"
#include "ui/controller.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/outside_text.hpp"
#include "ui/pages/activity_log_page.hpp"
#include "ui/pages/connections_page.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/pages/recovery_history_page.hpp"
#include "ui/pages/settings_page.hpp"
#include "ui/texts.hpp"
#include "ui/theme.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

namespace halvex::ui {
namespace {

constexpr int STATS_INTERVAL_MS = 10000;
// Live-log lines added to the dashboard per pass of the event loop while a burst drains.
constexpr std::size_t LOG_LINES_PER_PASS = 25;
constexpr int NOTIFY_BALLOON_MS = 8000;
constexpr int HINT_BALLOON_MS = 5000;
constexpr int SAVED_MESSAGE_MS = 4000;
constexpr int CLEARED_MESSAGE_MS = 5000;
const char* const NAV_ICON_COLOR = "#dbe4ff";
const char* const TRAY_HINT =
    "Vẫn đang giám sát ở chế độ nền. Chuột phải biểu tượng ở khay để thoát.";

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

double now_s() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Wraps a page so it scrolls when the window is smaller than the page wants.
QScrollArea* _scroll(QWidget* page) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(page);
    return area;
}

// A centred label with the brand image scaled into the box, sharp on high-density screens;
// empty when the image is missing.
QLabel* _logo_label(const QString& name, int max_w, int max_h) {
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignCenter);
    const QPixmap image = brand_pixmap(name);
    if (image.isNull()) {
        return label;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
    QPixmap scaled = image.scaled(static_cast<int>(max_w * ratio), static_cast<int>(max_h * ratio),
                                  Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    label->setPixmap(scaled);
    return label;
}

// Size of a file in bytes; 0 when it is missing or unreadable.
std::uintmax_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

std::optional<std::filesystem::path> data_folder() {
    try {
        return data_dir();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString command_label(const QString& command) {
    if (command == "start") {
        return QStringLiteral("Bắt đầu giám sát");
    }
    if (command == "stop") {
        return QStringLiteral("Dừng giám sát");
    }
    if (command == "pause") {
        return QStringLiteral("Tạm dừng giám sát");
    }
    if (command == "reconnect") {
        return QStringLiteral("Yêu cầu kết nối lại ngay");
    }
    return command;
}

bool paused_or_stopped(Phase phase) {
    return phase == Phase::PAUSED || phase == Phase::STOPPED;
}

QString ok_lost(const std::optional<bool>& value) {
    if (!value) {
        return QStringLiteral("?");
    }
    return *value ? QStringLiteral("OK") : QStringLiteral("mất");
}

} // namespace

QString _translate_notification(const QString& message) {
    static const std::vector<std::pair<QString, QString>> prefixes{
        {QStringLiteral("Remote Desktop session restored (native"),
         QStringLiteral("Đã kết nối lại Remote Desktop (Windows tự kết nối).")},
        {QStringLiteral("Remote Desktop session restored"),
         QStringLiteral("Đã kết nối lại Remote Desktop (Halvex tự mở lại).")},
        {QStringLiteral("Remote Desktop disconnected"),
         QStringLiteral("Mất kết nối Remote Desktop. Halvex đang theo dõi để kết nối lại.")},
        {QStringLiteral("Automatic recovery gave up"),
         QStringLiteral("Đã dừng tự kết nối lại sau nhiều lần thất bại. Mở Halvex để thử lại.")},
    };
    for (const auto& [prefix, shown] : prefixes) {
        if (message.startsWith(prefix)) {
            return shown;
        }
    }
    return message;
}

bool _focus_process_window(std::int64_t pid) {
    const auto windows = platform::enum_windows();
    if (!windows.ok()) {
        return false;
    }
    std::vector<platform::WindowHandle> candidates;
    for (const auto window : windows.value()) {
        if (!platform::is_window_visible(window)) {
            continue;
        }
        const auto owner = platform::get_window_process_id(window);
        if (!owner.ok() || static_cast<std::int64_t>(owner.value()) != pid) {
            continue;
        }
        const auto title = platform::get_window_text(window);
        if (title.ok() && !title.value().empty()) {
            candidates.push_back(window);
        }
    }
    for (const auto window : candidates) {
        platform::restore_window(window);
        if (platform::set_foreground_window(window) == platform::win_error::SUCCESS) {
            return true;
        }
    }
    return false;
}

QString transition_level(Phase new_phase, HealthState state) {
    switch (new_phase) {
    case Phase::MONITORING:
        return state == HealthState::CONNECTED ? QStringLiteral("ok") : QStringLiteral("info");
    case Phase::RECOVERY_FAILED:
        return QStringLiteral("bad");
    case Phase::CHECKING:
    case Phase::VERIFYING:
    case Phase::RETRY_WAIT:
        return QStringLiteral("action");
    default:
        return QStringLiteral("info");
    }
}

std::pair<QString, QString> heartbeat_line(const EngineStatus& status) {
    const bool healthy = status.network_up == true && status.server_reachable == true &&
                         status.health.state == HealthState::CONNECTED;
    const QString server = qs(status.server);
    const QString port = server.section(QLatin1Char(':'), -1);
    const QString detail =
        QStringLiteral("Mạng: %1 · Cổng %2: %3 · mstsc: %4")
            .arg(ok_lost(status.network_up), port, ok_lost(status.server_reachable),
                 status.clients.empty() ? QStringLiteral("không chạy")
                                        : QStringLiteral("đang chạy"));
    return {healthy ? QStringLiteral("info") : QStringLiteral("warn"), detail};
}

MainWindow::MainWindow(EngineController& controller, QWidget* parent)
    : QMainWindow(parent), controller_(controller) {
    setWindowTitle(QStringLiteral("Halvex"));
    setWindowIcon(app_icon());
    setMinimumSize(1000, 600);

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    outer->addLayout(row, 1);
    row->addWidget(_build_sidebar());

    stack_ = new QStackedWidget(central);
    stack_->setObjectName(QStringLiteral("Content"));
    dashboard_ = new DashboardPage;
    connections_ = new ConnectionsPage;
    activity_ = new ActivityLogPage(*controller_.db());
    history_ = new RecoveryHistoryPage(*controller_.db());
    settings_ = new SettingsPage;
    for (QWidget* page : std::initializer_list<QWidget*>{dashboard_, connections_, activity_,
                                                         history_, settings_}) {
        page->setObjectName(QStringLiteral("Page"));
        stack_->addWidget(_scroll(page));
    }
    row->addWidget(stack_, 1);
    setCentralWidget(central);

    sb_left_ = new QLabel(this);
    sb_left_->setTextFormat(Qt::PlainText); // the profile's name and host are the user's text
    sb_right_ = new QLabel(this);
    sb_right_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(sb_left_, 1);
    statusBar()->addPermanentWidget(sb_right_);

    _connect_signals();

    stats_timer_ = new QTimer(this);
    stats_timer_->setInterval(STATS_INTERVAL_MS);
    connect(stats_timer_, &QTimer::timeout, this, &MainWindow::_refresh_day_stats);
    stats_timer_->start();

    log_flush_ = new QTimer(this);
    log_flush_->setSingleShot(true);
    log_flush_->setInterval(0);
    connect(log_flush_, &QTimer::timeout, this, &MainWindow::_flush_log);

    _build_tray();
    _load_config(controller_.config());
    settings_->show_autostart(controller_.autostart());

    nav_->setCurrentRow(0);
    _refresh_day_stats();
    _set_compact(false);
}

MainWindow::~MainWindow() = default;

QFrame* MainWindow::_build_sidebar() {
    side_ = new QFrame;
    side_->setObjectName(QStringLiteral("Sidebar"));
    side_->setFixedWidth(SIDEBAR_WIDE);
    auto* layout = new QVBoxLayout(side_);
    layout->setContentsMargins(0, 12, 0, 12);

    auto* brand = new QVBoxLayout;
    brand->setContentsMargins(12, 0, 12, 12);
    brand->setSpacing(0);
    brand_card_ = _logo_label(QStringLiteral("logo_full_dark"), SIDEBAR_WIDE - 40, 70);
    brand_card_->setStyleSheet(QStringLiteral("background: transparent; padding: 4px 0;"));
    brand->addWidget(brand_card_);
    brand_mark_ = _logo_label(QStringLiteral("logo_icon"), 38, 38);
    brand_mark_->setStyleSheet(QStringLiteral("background: transparent;"));
    brand_mark_->hide();
    brand->addWidget(brand_mark_, 0, Qt::AlignHCenter);
    brand_text_ = new QWidget;
    auto* text = new QVBoxLayout(brand_text_);
    text->setContentsMargins(4, 8, 0, 0);
    text->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Halvex"));
    title->setObjectName(QStringLiteral("HeaderTitle"));
    auto* subtitle = new QLabel(QStringLiteral("Tự động kết nối lại Remote Desktop"));
    subtitle->setObjectName(QStringLiteral("HeaderSub"));
    text->addWidget(title);
    text->addWidget(subtitle);
    brand->addWidget(brand_text_);
    layout->addLayout(brand);

    nav_ = new QListWidget;
    nav_->setIconSize(QSize(22, 22));
    nav_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (const auto& entry : NAV) {
        const QString label = QString::fromUtf8(entry.label);
        auto* item = new QListWidgetItem(
            glyph_icon(QString::fromUtf8(entry.glyph), QString::fromUtf8(NAV_ICON_COLOR), 22),
            QStringLiteral("  ") + label);
        item->setToolTip(label);
        nav_->addItem(item);
    }
    layout->addWidget(nav_, 1);

    auto* pill_box = new QHBoxLayout;
    pill_box->setContentsMargins(12, 0, 12, 0);
    side_monitor_ = new QLabel;
    side_monitor_->setObjectName(QStringLiteral("SidePill"));
    pill_box->addWidget(side_monitor_);
    layout->addLayout(pill_box);

    side_autostart_ = new QLabel;
    side_autostart_->setObjectName(QStringLiteral("SideNote"));
    side_autostart_->setWordWrap(true); // wider than the sidebar in some fonts
    layout->addWidget(side_autostart_);
    return side_;
}

void MainWindow::_build_tray() {
    tray_ = new QSystemTrayIcon(app_icon(HealthState::UNKNOWN), this);
    tray_->setToolTip(QStringLiteral("Halvex"));
    auto* menu = new QMenu(this);
    act_open_ = menu->addAction(QStringLiteral("Mở bảng điều khiển"));
    act_reconnect_ = menu->addAction(QStringLiteral("Kết nối lại ngay"));
    act_pause_ = menu->addAction(QStringLiteral("Tạm dừng giám sát"));
    menu->addSeparator();
    act_quit_ = menu->addAction(QStringLiteral("Thoát Halvex"));
    connect(act_open_, &QAction::triggered, this, &MainWindow::show_window);
    connect(act_reconnect_, &QAction::triggered, this,
            [this] { _command(QStringLiteral("reconnect")); });
    connect(act_pause_, &QAction::triggered, this, &MainWindow::_toggle_pause);
    connect(act_quit_, &QAction::triggered, this, &MainWindow::quit);
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    show_window();
                }
            });
    tray_->show();
}

void MainWindow::_connect_signals() {
    connect(dashboard_, &DashboardPage::command, this, &MainWindow::_command);
    connect(dashboard_, &DashboardPage::open_rdp, this, &MainWindow::_open_rdp);
    connect(dashboard_, &DashboardPage::open_logs, this, &MainWindow::_open_logs);
    connect(dashboard_, &DashboardPage::setup_requested, this, &MainWindow::_quick_setup);
    connect(connections_, &ConnectionsPage::save_requested, this,
            [this](const ConnectionProfile& profile) {
                _apply_config([&] { controller_.apply_profile(profile); });
            });
    connect(connections_, &ConnectionsPage::open_rdp, this, &MainWindow::_open_rdp);
    connect(settings_, &SettingsPage::autostart_requested, this, &MainWindow::_set_autostart);
    connect(settings_, &SettingsPage::save_requested, this,
            [this](const Settings& settings, bool auto_reconnect) {
                _apply_config([&] { controller_.apply_settings(settings, auto_reconnect); });
            });
    connect(&controller_, &EngineController::config_changed, this, &MainWindow::_load_config);
    connect(&controller_, &EngineController::autostart_changed, settings_,
            &SettingsPage::show_autostart);
    connect(settings_, &SettingsPage::clear_history_requested, this, &MainWindow::_clear_history);
    connect(&controller_, &EngineController::status_changed, this, &MainWindow::_on_status);
    connect(&controller_, &EngineController::transition, this, &MainWindow::_on_transition);
    connect(&controller_, &EngineController::rdp_event, this, &MainWindow::_on_rdp_event);
    connect(&controller_, &EngineController::action, this, &MainWindow::_on_action);
    connect(&controller_, &EngineController::heartbeat, this, &MainWindow::_on_heartbeat);
    connect(&controller_, &EngineController::notify, this, &MainWindow::_notify);
    connect(&controller_, &EngineController::start_failed, this, &MainWindow::_on_start_failed);
    connect(nav_, &QListWidget::currentRowChanged, stack_, &QStackedWidget::setCurrentIndex);
}

// --- the user's requests -----------------------------------------------------------------------

void MainWindow::_command(const QString& command) {
    if (!controller_.configured()) {
        nav_->setCurrentRow(0); // the dashboard shows its set-up card
        return;
    }
    _add_log(now_s(), QStringLiteral("info"), command_label(command),
             QStringLiteral("Thao tác của bạn"));
    try {
        controller_.command(command.toStdString());
    } catch (const std::exception& error) {
        // Usually settings that cannot start an engine: say why instead of doing nothing.
        log_.failure(spdlog::level::err, error, "command {} failed", command.toStdString());
        notify(this, QStringLiteral("Giám sát"), QStringLiteral("Không bắt đầu được giám sát"),
               shown(error.what()));
    }
}

void MainWindow::_toggle_pause() {
    const auto status = controller_.last_status();
    _command(status && paused_or_stopped(status->phase) ? QStringLiteral("start")
                                                        : QStringLiteral("pause"));
}

bool MainWindow::_apply_config(const std::function<void()>& apply) {
    try {
        apply();
    } catch (const std::exception& error) {
        // A validation message (or a file that could not be written) as it is; the pages keep
        // what the user typed.
        notify(this, QStringLiteral("Cấu hình chưa hợp lệ"),
               QStringLiteral("Chưa lưu được cấu hình"), QString::fromUtf8(error.what()));
        return false;
    }
    statusBar()->showMessage(QStringLiteral("Đã lưu cài đặt"), SAVED_MESSAGE_MS);
    return true;
}

void MainWindow::_set_autostart(bool enabled) {
    try {
        controller_.set_autostart(enabled);
    } catch (const std::exception& error) {
        // The settings are still saved after this notice; the box shows the entry as it is.
        notify(this, QStringLiteral("Khởi động cùng Windows"),
               QStringLiteral("Không thay đổi được mục khởi động"),
               QString::fromUtf8(error.what()));
        settings_->show_autostart(controller_.autostart());
    }
}

void MainWindow::_load_config(const AppConfig& config) {
    // Each page shows its half; one whose half did not change keeps what is typed there.
    connections_->load(config);
    settings_->load(config);
    const auto& profile = config.profile;
    // Blanks alone name no server, as for the controller: the set-up card shows.
    dashboard_->set_configured(!adapters::trim(profile.host).empty(), qs(profile.name),
                               qs(profile.host) + QStringLiteral(" : ") +
                                   QString::number(profile.port));
}

void MainWindow::_quick_setup(const QString& host, int port) {
    // A copy: the profile in force stays until the controller accepts this one.
    ConnectionProfile profile = controller_.config().profile;
    profile.host = host.toStdString();
    profile.port = port;
    if (profile.name.empty() || profile.name == "Default") {
        profile.name = "Máy chủ Remote Desktop";
    }
    profile.monitoring_enabled = true;
    _add_log(now_s(), QStringLiteral("ok"), QStringLiteral("Đã cấu hình"),
             QStringLiteral("Bắt đầu giám sát %1:%2").arg(host).arg(port));
    if (_apply_config([&] { controller_.apply_profile(profile); }) && controller_.has_engine()) {
        try {
            controller_.command("start");
        } catch (const std::exception& error) {
            log_.failure(spdlog::level::err, error, "start after set-up failed");
        }
    }
}

void MainWindow::_clear_history() {
    try {
        // The counters' reset reaches the engine thread through the controller.
        controller_.clear_history();
    } catch (const std::exception& error) {
        log_.failure(spdlog::level::err, error, "clear history failed");
        notify(this, QStringLiteral("Lịch sử"), QStringLiteral("Không xóa được lịch sử"),
               QString::fromUtf8(error.what()));
        return;
    }
    log_queue_.clear();
    dashboard_->clear_log();
    activity_->refresh();
    history_->refresh();
    _refresh_day_stats();
    statusBar()->showMessage(QStringLiteral("Đã xóa lịch sử và thống kê"), CLEARED_MESSAGE_MS);
}

void MainWindow::_open_rdp() {
    const auto status = controller_.last_status();
    if (status && !status->clients.empty() && _focus_process_window(status->clients.front().pid)) {
        return;
    }
    const auto& profile = controller_.config().profile;
    // A real launch even in safe mode: the user asked for it.
    RdpLauncher launcher(false);
    const LaunchResult result = launcher.launch(
        profile.host, profile.port,
        profile.rdp_file.empty() ? std::nullopt : std::optional<std::string>(profile.rdp_file));
    if (result.error) {
        notify(this, QStringLiteral("Remote Desktop"),
               QStringLiteral("Không mở được Remote Desktop"), qs(*result.error));
        return;
    }
    _add_log(now_s(), QStringLiteral("info"), QStringLiteral("Mở Remote Desktop"),
             QStringLiteral("Theo yêu cầu của bạn · PID %1").arg(result.pid.value_or(0)));
}

void MainWindow::_open_logs() {
    if (const auto folder = data_folder()) {
        open_folder(*folder / "logs");
    }
}

// --- what the engine reports -------------------------------------------------------------------

void MainWindow::_notify(const QString& message) {
    log_.info("notify: {}", message.toStdString());
    const QString shown = _translate_notification(message);
    _add_log(now_s(), QStringLiteral("info"), QStringLiteral("Thông báo"), shown);
    if (controller_.config().settings.notifications && tray_->isVisible()) {
        _show_balloon(shown, NOTIFY_BALLOON_MS);
    }
}

void MainWindow::_on_status(const EngineStatus& status) {
    dashboard_->update_status(status);
    const QString label =
        STATE_LABELS.value(status.health.state, QString::fromUtf8(to_text(status.health.state)));
    // The tray shows its tooltip as plain text (Windows always; Qt decides by the first line,
    // which is ours), so the server name needs only its control characters made visible.
    tray_->setToolTip(QStringLiteral("Halvex — ") + label + QLatin1Char('\n') +
                      shown(status.server));
    act_pause_->setText(paused_or_stopped(status.phase) ? QStringLiteral("Tiếp tục giám sát")
                                                        : QStringLiteral("Tạm dừng giám sát"));
    if (last_state_ != status.health.state) {
        // Eight pixmaps: drawn only when the state changes.
        last_state_ = status.health.state;
        tray_->setIcon(app_icon(status.health.state));
    }
    _refresh_sidebar(&status);

    sb_left_->setText(QStringLiteral("  Halvex v%1   |   Hồ sơ: %2   |   Máy chủ: %3")
                          .arg(QString::fromUtf8(HALVEX_VERSION),
                               qs(controller_.config().profile.name), qs(status.server)));
    std::uintmax_t data_bytes = 0;
    std::uintmax_t log_bytes = 0;
    if (const auto folder = data_folder()) {
        data_bytes = file_size_or_zero(*folder / "history.db");
        log_bytes = file_size_or_zero(*folder / "logs" / "halvex.log");
    }
    const QString updated =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(status.time * 1000.0)))
            .toString(QStringLiteral("HH:mm:ss"));
    sb_right_->setText(QStringLiteral("Dữ liệu: %1 MB   |   Log: %2 KB   |   Cập nhật: %3  ")
                           .arg(static_cast<double>(data_bytes) / 1048576.0, 0, 'f', 1)
                           .arg(static_cast<qulonglong>(log_bytes / 1024))
                           .arg(updated));
}

void MainWindow::_on_transition(const Transition& transition, const EngineStatus& status) {
    _add_log(
        transition.time, transition_level(transition.new_phase, status.health.state),
        PHASE_LABELS.value(transition.new_phase, QString::fromUtf8(to_text(transition.new_phase))),
        reason_text(transition.reason));
    activity_->schedule_refresh();
    history_->schedule_refresh();
    _refresh_day_stats();
}

void MainWindow::_on_rdp_event(const RdpEvent& event) {
    _queue_event(event);
}

void MainWindow::_on_action(const QString& kind, const std::optional<std::int64_t>& pid,
                            const QString& result, const QString& /*message*/) {
    const bool bad = result == "error" || result == "failed" || result == "blocked";
    QString detail = result_vi(result.toStdString());
    if (pid && *pid != 0) {
        detail += QStringLiteral(" · PID %1").arg(*pid);
    }
    _add_log(now_s(), bad ? QStringLiteral("bad") : QStringLiteral("action"),
             action_vi(kind.toStdString()), detail);
}

void MainWindow::_on_start_failed(const QString& reason) {
    // The stopped status has already reached the dashboard, the tray and the sidebar.
    _add_log(now_s(), QStringLiteral("bad"), QStringLiteral("Không bắt đầu được giám sát"),
             shown(reason.toStdString()));
}

void MainWindow::_on_heartbeat(const EngineStatus& status) {
    const auto [level, detail] = heartbeat_line(status);
    _add_log(status.time, level, QStringLiteral("Kiểm tra định kỳ"), detail);
}

// --- the live log ------------------------------------------------------------------------------

void MainWindow::_add_log(double time, const QString& level, const QString& title,
                          const QString& detail) {
    // Lines keep their order: once one waits, every later one waits behind it.
    if (log_queue_.empty()) {
        dashboard_->add_log(time, level, title, detail);
        return;
    }
    log_queue_.emplace_back(LiveLogRow{time, level, title, detail});
}

void MainWindow::_queue_event(const RdpEvent& event) {
    // Client events come in bursts (one tick may carry thousands): they wait for a later pass
    // of the event loop and are worded only once it is known that they are shown at all.
    log_queue_.emplace_back(event);
    if (!log_flush_->isActive()) {
        log_flush_->start();
    }
}

void MainWindow::_flush_log() {
    // Lines that the newest MAX_LOG_ROWS would push out of the live log at once are never drawn.
    // Events without a line take no room, so the newest are worded until the bound is reached.
    const auto bound = static_cast<std::size_t>(MAX_LOG_ROWS);
    if (log_queue_.size() > bound) {
        std::deque<std::variant<LiveLogRow, RdpEvent>> kept;
        for (auto it = log_queue_.rbegin(); it != log_queue_.rend() && kept.size() < bound; ++it) {
            if (const auto* event = std::get_if<RdpEvent>(&*it)) {
                if (const auto line = describe_event(*event)) {
                    kept.emplace_front(
                        LiveLogRow{event->time, line->level, line->title, line->detail});
                }
            } else {
                kept.push_front(std::move(*it));
            }
        }
        log_queue_ = std::move(kept);
    }
    for (std::size_t n = 0; n < LOG_LINES_PER_PASS && !log_queue_.empty(); ++n) {
        const auto& queued = log_queue_.front();
        if (const auto* row = std::get_if<LiveLogRow>(&queued)) {
            dashboard_->add_log(row->time, row->level, row->title, row->detail);
        } else if (const auto line = describe_event(std::get<RdpEvent>(queued))) {
            dashboard_->add_log(std::get<RdpEvent>(queued).time, line->level, line->title,
                                line->detail);
        }
        log_queue_.pop_front();
    }
    if (!log_queue_.empty()) {
        log_flush_->start(); // the rest after the loop has served timers, input and painting
    }
}

// --- the window's own state --------------------------------------------------------------------

void MainWindow::_refresh_day_stats() {
    try {
        const DayStats stats = controller_.db()->day_stats(today_start());
        dashboard_->update_day_stats(stats, now_s());
    } catch (const std::exception& error) {
        log_.failure(spdlog::level::err, error, "day stats failed");
    }
}

void MainWindow::_refresh_sidebar(const EngineStatus* status) {
    QString text;
    QString color;
    if (status == nullptr || status->phase == Phase::STOPPED) {
        text = QStringLiteral("Giám sát: Đã dừng");
        color = GRAY;
    } else if (status->phase == Phase::PAUSED) {
        text = QStringLiteral("Giám sát: Tạm dừng");
        color = AMBER;
    } else {
        text = QStringLiteral("Giám sát: Đang chạy");
        color = GREEN;
    }
    if (compact_.value_or(false)) {
        side_monitor_->setText(QStringLiteral("●"));
        side_monitor_->setToolTip(text);
    } else {
        side_monitor_->setText(QStringLiteral("●  ") + text);
        side_monitor_->setToolTip(QString());
    }
    side_monitor_->setStyleSheet(QStringLiteral("background: %1;").arg(color));
    side_autostart_->setText(
        QStringLiteral("Tự khởi động cùng Windows: ") +
        (autostart::is_enabled() ? QStringLiteral("Bật") : QStringLiteral("Tắt")));
}

void MainWindow::_set_compact(bool compact) {
    if (compact_ == compact) {
        return;
    }
    compact_ = compact;
    side_->setFixedWidth(compact ? SIDEBAR_COMPACT : SIDEBAR_WIDE);
    brand_card_->setVisible(!compact);
    brand_text_->setVisible(!compact);
    brand_mark_->setVisible(compact);
    side_autostart_->setVisible(!compact);
    for (int row = 0; row < nav_->count(); ++row) {
        QListWidgetItem* item = nav_->item(row);
        item->setText(compact ? QString()
                              : QStringLiteral("  ") + QString::fromUtf8(NAV.at(row).label));
    }
    const auto status = controller_.last_status();
    _refresh_sidebar(status.get());
}

void MainWindow::_show_balloon(const QString& text, int ms) {
    tray_->showMessage(QStringLiteral("Halvex"), text, app_icon(), ms);
}

void MainWindow::show_initial() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
    if (screen == nullptr || area.width() < 1600 || area.height() < 950) {
        showMaximized();
        return;
    }
    resize(std::min(1560, area.width() - 80), std::min(960, area.height() - 60));
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(area.center());
    move(frame.topLeft());
    show();
}

void MainWindow::show_window() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::quit() {
    quitting_ = true;
    tray_->hide();
    // Checks give up while the engine stops; the page waits for their threads when it goes.
    connections_->cancel_checks();
    controller_.shutdown();
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!quitting_ && controller_.config().settings.minimize_to_tray && tray_->isVisible()) {
        event->ignore();
        hide();
        if (!tray_hint_shown_) {
            tray_hint_shown_ = true;
            _show_balloon(QString::fromUtf8(TRAY_HINT), HINT_BALLOON_MS);
        }
        return;
    }
    quit();
    event->accept();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    _set_compact(width() < COMPACT_BELOW);
}

} // namespace halvex::ui
