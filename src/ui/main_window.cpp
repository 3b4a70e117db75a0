#include "ui/main_window.hpp"

#include "adapters/text.hpp"
#include "storage/database.hpp"
#include "ui/controller.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/live_log.hpp"
#include "ui/named_child.hpp"
#include "ui/outside_text.hpp"
#include "ui/pages/activity_log_page.hpp"
#include "ui/pages/connections_page.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/pages/recovery_history_page.hpp"
#include "ui/pages/settings_page.hpp"
#include "ui/texts.hpp"
#include "ui/theme.hpp"
#include "ui/tray_icon.hpp"
#include "ui/widgets/page_scroll.hpp"
#include "ui/widgets/steady_text.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace halvex::ui {
namespace {

constexpr int STATS_INTERVAL_MS = 10000;
constexpr int NOTIFY_BALLOON_MS = 8000;
constexpr int HINT_BALLOON_MS = 5000;
constexpr int SAVED_MESSAGE_MS = 4000;
constexpr int CLEARED_MESSAGE_MS = 5000;
const char* const NAV_ICON_COLOR = "#dbe4ff";
const char* const TRAY_HINT =
    "Vẫn đang giám sát ở chế độ nền. Chuột phải biểu tượng ở khay để thoát.";

double now_s() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// A centred label with the brand image scaled into the box, sharp on high-density screens;
// empty when the image is missing.
QLabel* _logo_label() {
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Puts the brand image into the label, scaled into the box and sharp on high-density screens;
// the label stays empty when the image is missing. Done the first time the label is shown: the
// sidebar shows one of its two logos at a time.
void _show_logo(QLabel& label, const QString& name, int max_w, int max_h) {
    if (!label.pixmap().isNull() || label.property("logo-tried").toBool()) {
        return;
    }
    label.setProperty("logo-tried", true);
    const QPixmap image = brand_pixmap(name);
    if (image.isNull()) {
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
    QPixmap scaled = image.scaled(static_cast<int>(max_w * ratio), static_cast<int>(max_h * ratio),
                                  Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    label.setPixmap(scaled);
}

// Size of a file in bytes; 0 when it is missing or unreadable.
std::uintmax_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// Turns a failure to find the data folder into an empty result, so that _on_status, which asks on
// each status, shows sizes of 0 and _open_logs does nothing.
std::optional<std::filesystem::path> data_folder() {
    try {
        return data_dir();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void set_if_changed(QLabel* label, const QString& text) {
    if (label->text() != text) {
        label->setText(text);
    }
}

} // namespace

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
    set_style_role(*stack_, u"Content");
    // Each page is made where it lives (under its scroll area, or the stack), not moved there.
    const auto area = [this] {
        auto* scroll = new PageScroll(stack_);
        stack_->addWidget(scroll);
        return scroll;
    };
    PageScroll* const dashboard_area = area();
    dashboard_ = new DashboardPage(dashboard_area->viewport());
    dashboard_area->set_page(dashboard_);
    PageScroll* const connections_area = area();
    connections_ = new ConnectionsPage(connections_area->viewport());
    connections_area->set_page(connections_);
    PageScroll* const activity_area = area();
    activity_ = new ActivityLogPage(*controller_.db(), activity_area->viewport());
    activity_area->set_page(activity_);
    PageScroll* const history_area = area();
    history_ = new RecoveryHistoryPage(*controller_.db(), history_area->viewport());
    history_area->set_page(history_);
    // The settings page scrolls its settings itself, under a bar that keeps its buttons.
    settings_ = new SettingsPage(stack_);
    stack_->addWidget(settings_);
    for (QWidget* page : std::initializer_list<QWidget*>{dashboard_, connections_, activity_,
                                                         history_, settings_}) {
        set_style_role(*page, u"Page");
    }
    row->addWidget(stack_, 1);
    setCentralWidget(central);

    sb_left_ = new QLabel(this);
    sb_left_->setTextFormat(Qt::PlainText); // the profile's name and host are the user's text
    sb_right_ = new QLabel(this);
    sb_right_->setTextFormat(Qt::PlainText);
    sb_right_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusBar()->addWidget(sb_left_, 1);
    statusBar()->addPermanentWidget(sb_right_);

    live_log_ = new LiveLog(controller_, *dashboard_, this);
    // The day figures are read while the window is shown (and when it comes up).
    stats_timer_ = new QTimer(this);
    stats_timer_->setInterval(STATS_INTERVAL_MS);
    connect(stats_timer_, &QTimer::timeout, this, &MainWindow::_refresh_figures);

    _build_tray();
    set_object_names({
        {side_, "sidebar"},
        {brand_card_, "brand-card"},
        {brand_mark_, "brand-mark"},
        {brand_text_, "brand-text"},
        {nav_, "nav"},
        {side_monitor_, "side-monitor"},
        {side_autostart_, "side-autostart"},
        {stack_, "page-stack"},
        {dashboard_, "dashboard-page"},
        {connections_, "connections-page"},
        {activity_, "activity-page"},
        {history_, "history-page"},
        {settings_, "settings-page"},
        {sb_left_, "status-profile"},
        {sb_right_, "status-figures"},
        {tray_, "tray"},
        {live_log_, "live-log"},
        {stats_timer_, "day-stats-timer"},
    });
    _connect_signals();
    _load_config(controller_.config());
    settings_->show_autostart(controller_.autostart());
    // Until the engine's first status: starting, not stopped (the engine starts right after).
    if (controller_.configured() && controller_.config().profile.monitoring_enabled) {
        const auto& profile = controller_.config().profile;
        view_ = starting_view(shown(profile.host + ":" + std::to_string(profile.port)));
        dashboard_->show_status(*view_);
    }

    nav_->setCurrentRow(0);
    _set_compact(false);
}

MainWindow::~MainWindow() = default;

QFrame* MainWindow::_build_sidebar() {
    side_ = new QFrame;
    set_style_role(*side_, u"Sidebar");
    side_->setFixedWidth(SIDEBAR_WIDE);
    auto* layout = new QVBoxLayout(side_);
    layout->setContentsMargins(0, 12, 0, 12);

    auto* brand = new QVBoxLayout;
    brand->setContentsMargins(12, 0, 12, 12);
    brand->setSpacing(0);
    brand_card_ = _logo_label();
    brand_card_->setStyleSheet(QStringLiteral("background: transparent; padding: 4px 0;"));
    brand->addWidget(brand_card_);
    brand_mark_ = _logo_label();
    brand_mark_->setStyleSheet(QStringLiteral("background: transparent;"));
    brand_mark_->hide();
    brand->addWidget(brand_mark_, 0, Qt::AlignHCenter);
    brand_text_ = new QWidget;
    auto* text = new QVBoxLayout(brand_text_);
    text->setContentsMargins(4, 8, 0, 0);
    text->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Halvex"));
    set_style_role(*title, u"HeaderTitle");
    auto* subtitle = new QLabel(QStringLiteral("Tự động kết nối lại Remote Desktop"));
    set_style_role(*subtitle, u"HeaderSub");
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
    set_style_role(*side_monitor_, u"SidePill");
    pill_box->addWidget(side_monitor_);
    layout->addLayout(pill_box);

    side_autostart_ = new QLabel;
    set_style_role(*side_autostart_, u"SideNote");
    side_autostart_->setWordWrap(true); // wider than the sidebar in some fonts
    layout->addWidget(side_autostart_);
    return side_;
}

void MainWindow::_build_tray() {
    tray_ = new TrayIcon(this);
    connect(tray_, &TrayIcon::open_requested, this, &MainWindow::show_window);
    connect(tray_, &TrayIcon::reconnect_requested, this,
            [this] { _command(EngineCommand::RECONNECT); });
    connect(tray_, &TrayIcon::pause_toggled, this, &MainWindow::_toggle_pause);
    connect(tray_, &TrayIcon::quit_requested, this, &MainWindow::quit);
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
    connect(settings_, &SettingsPage::save_requested, this,
            [this](const Settings& settings, bool auto_reconnect, bool autostart) {
                // Whole or not at all: the entry is written only once the settings are saved.
                if (_apply_config([&] { controller_.apply_settings(settings, auto_reconnect); })) {
                    _set_autostart(autostart);
                }
            });
    connect(&controller_, &EngineController::config_changed, this, &MainWindow::_load_config);
    connect(&controller_, &EngineController::autostart_changed, settings_,
            &SettingsPage::show_autostart);
    connect(&controller_, &EngineController::autostart_changed, this, [this](bool enabled) {
        autostart_ = enabled;
        _apply_sidebar();
    });
    connect(settings_, &SettingsPage::clear_history_requested, this, &MainWindow::_clear_history);
    connect(&controller_, &EngineController::status_changed, this, &MainWindow::_on_status);
    connect(&controller_, &EngineController::transition, this, &MainWindow::_on_transition);
    // A session or a launch counts in the day's figures without any transition.
    connect(&controller_, &EngineController::rdp_event, this, [this] { history_changed_ = true; });
    connect(&controller_, &EngineController::action, this, [this] { history_changed_ = true; });
    connect(&controller_, &EngineController::notify, this, &MainWindow::_notify);
    connect(nav_, &QListWidget::currentRowChanged, stack_, &QStackedWidget::setCurrentIndex);
    connect(nav_, &QListWidget::currentRowChanged, this, &MainWindow::_follow_visibility);
}

// --- the user's requests -----------------------------------------------------------------------

void MainWindow::_command(EngineCommand command) {
    if (!controller_.configured()) {
        nav_->setCurrentRow(0); // the dashboard shows its set-up card
        return;
    }
    live_log_->add(now_s(), LogLevel::INFO, command_label(command),
                   QStringLiteral("Thao tác của bạn"));
    try {
        controller_.command(command);
    } catch (const std::exception& error) {
        // Usually settings that cannot start an engine: say why instead of doing nothing.
        log_.failure(spdlog::level::err, error, "command {} failed", to_text(command));
        notify(this, QStringLiteral("Giám sát"), QStringLiteral("Không bắt đầu được giám sát"),
               shown(error.what()));
    }
}

void MainWindow::_toggle_pause() {
    const auto status = controller_.last_status();
    const bool resume =
        status && (status->phase == Phase::PAUSED || status->phase == Phase::STOPPED);
    _command(resume ? EngineCommand::START : EngineCommand::PAUSE);
}

bool MainWindow::_apply_config(const std::function<void()>& apply) {
    if (quitting_) {
        return false; // a save that comes out of a dialog after "Thoát Halvex"
    }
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
    const bool configured = !adapters::trim(profile.host).empty();
    tray_->set_configured(configured);
    dashboard_->set_configured(configured, QString::fromStdString(profile.name),
                               QString::fromStdString(profile.host) + QStringLiteral(" : ") +
                                   QString::number(profile.port));
    _apply_status_bar(); // the profile's name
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
    live_log_->add(now_s(), LogLevel::OK, QStringLiteral("Đã cấu hình"),
                   QStringLiteral("Bắt đầu giám sát %1:%2").arg(host).arg(port));
    if (_apply_config([&] { controller_.apply_profile(profile); }) && controller_.has_engine()) {
        try {
            controller_.command(EngineCommand::START);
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
    live_log_->clear();
    history_changed_ = true;
    activity_->refresh();
    history_->refresh();
    if (isVisible()) {
        _refresh_figures(); // otherwise read when the window comes up
    }
    statusBar()->showMessage(QStringLiteral("Đã xóa lịch sử và thống kê"), CLEARED_MESSAGE_MS);
}

void MainWindow::_open_rdp() {
    const OpenedClient opened = controller_.open_remote_desktop();
    if (opened.focused) {
        return;
    }
    if (opened.error) {
        notify(this, QStringLiteral("Remote Desktop"),
               QStringLiteral("Không mở được Remote Desktop"), shown(*opened.error));
        return;
    }
    live_log_->add(now_s(), LogLevel::INFO, QStringLiteral("Mở Remote Desktop"),
                   QStringLiteral("Theo yêu cầu của bạn · PID %1").arg(opened.pid.value_or(0)));
}

void MainWindow::_open_logs() {
    if (const auto folder = data_folder()) {
        open_folder(*folder / "logs", this);
    }
}

// --- what the engine reports -------------------------------------------------------------------

void MainWindow::_notify(const QString& message) {
    // The live log has its own line of it.
    log_.info("notify: {}", message.toStdString());
    if (controller_.config().settings.notifications) {
        tray_->balloon(translate_notification(message), NOTIFY_BALLOON_MS);
    }
}

void MainWindow::_on_status(const EngineStatus& status) {
    const auto& failure = controller_.start_failure();
    // While a failed start is in force, a status still queued from an engine stopped before it
    // is old news: the one published for the failure stands.
    const auto failed = failure ? controller_.last_status() : nullptr;
    const EngineStatus& current = failed ? *failed : status;
    status_time_ = current.time;
    StatusView view = status_view(current, failure);
    if (view_ && *view_ == view) {
        if (isVisible()) {
            _apply_status_bar(); // only its clock moves
        }
        return;
    }
    view_ = std::move(view);
    tray_->apply(view_->tray); // the tray shows even while the window is hidden
    if (isVisible()) {
        _apply_view();
    } else {
        stale_ = true;
    }
}

void MainWindow::_on_transition() {
    history_changed_ = true;
    activity_->schedule_refresh();
    history_->schedule_refresh();
    if (isVisible()) {
        _refresh_figures();
    }
}

// --- the window's own parts --------------------------------------------------------------------

void MainWindow::_bring_up_to_date() {
    _refresh_autostart();
    _refresh_figures();
    if (stale_) {
        _apply_view();
    } else {
        _apply_sidebar();
    }
}

void MainWindow::_apply_view() {
    stale_ = false;
    if (view_) {
        dashboard_->show_status(*view_);
    }
    _apply_sidebar();
    _apply_status_bar();
}

void MainWindow::_apply_sidebar() {
    const MonitoringView monitoring = view_ ? view_->monitoring : initial_monitoring();
    const QString text = sidebar_text(monitoring);
    const bool compact = compact_.value_or(false);
    set_if_changed(side_monitor_, compact ? QStringLiteral("●") : QStringLiteral("●  ") + text);
    const QString tooltip = compact ? text : QString();
    if (side_monitor_->toolTip() != tooltip) {
        side_monitor_->setToolTip(tooltip);
    }
    const QString style = QStringLiteral("background: %1;").arg(monitoring.color);
    if (side_monitor_->styleSheet() != style) {
        side_monitor_->setStyleSheet(style);
    }
    if (autostart_) {
        set_if_changed(side_autostart_,
                       QStringLiteral("Tự khởi động cùng Windows: ") +
                           (*autostart_ ? QStringLiteral("Bật") : QStringLiteral("Tắt")));
    }
}

void MainWindow::_apply_status_bar() {
    if (!view_) {
        return;
    }
    set_if_changed(sb_left_, QStringLiteral("  Halvex v%1   |   Hồ sơ: %2   |   Máy chủ: %3")
                                 .arg(QString::fromUtf8(HALVEX_VERSION),
                                      shown(controller_.config().profile.name), view_->server));
    // Before the engine's first status nothing was updated yet.
    const QString updated = status_time_ == 0.0
                                ? QStringLiteral("—")
                                : QDateTime::fromMSecsSinceEpoch(
                                      static_cast<qint64>(std::llround(status_time_ * 1000.0)))
                                      .toString(QStringLiteral("HH:mm:ss"));
    // Its clock moves on every status: a repaint of this label, not a layout of the window.
    set_steady_text(*sb_right_,
                    QStringLiteral("Dữ liệu: %1 MB   |   Log: %2 KB   |   Cập nhật: %3  ")
                        .arg(data_mb_, 0, 'f', 1)
                        .arg(static_cast<qulonglong>(log_kb_))
                        .arg(updated));
}

void MainWindow::_refresh_autostart() {
    autostart_ = controller_.autostart();
    _apply_sidebar();
}

void MainWindow::_refresh_figures() {
    // The history is read again only when it may say something new: after the engine reported
    // anything, while an outage adds to the day's downtime, and on a new day.
    const double day = today_start();
    if (history_changed_ || outage_open_ || day != figures_day_) {
        try {
            const DayStats stats = controller_.db()->day_stats(day);
            dashboard_->update_day_stats(stats, now_s());
            history_changed_ = false;
            outage_open_ = stats.down_since != 0.0;
            figures_day_ = day;
        } catch (const std::exception& error) {
            log_.failure(spdlog::level::err, error, "day stats failed");
        }
    }
    std::uintmax_t data_bytes = 0;
    std::uintmax_t log_bytes = 0;
    if (const auto folder = data_folder()) {
        data_bytes = file_size_or_zero(*folder / "history.db");
        log_bytes = file_size_or_zero(*folder / "logs" / "halvex.log");
    }
    data_mb_ = static_cast<double>(data_bytes) / 1048576.0;
    log_kb_ = log_bytes / 1024;
    _apply_status_bar();
}

void MainWindow::_set_compact(bool compact) {
    if (compact_ == compact) {
        return;
    }
    compact_ = compact;
    if (compact) {
        _show_logo(*brand_mark_, QStringLiteral("logo_icon"), 38, 38);
    } else {
        _show_logo(*brand_card_, QStringLiteral("logo_full_dark"), SIDEBAR_WIDE - 40, 70);
    }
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
    _apply_sidebar();
}

void MainWindow::_follow_visibility() {
    live_log_->set_shown(isVisible() && stack_->currentIndex() == 0);
}

void MainWindow::show_initial() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
    // Small or unknown screens get a maximised window. A free area of 1920 x 1040 gives 1560 x
    // 960, and 1600 x 950, which just passes, gives 1520 x 890.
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
    // Clears the minimised flag alone, so a maximised window comes back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::quit() {
    if (!quitting_) {
        Q_EMIT quitting();
    }
    quitting_ = true;
    tray_->hide();
    // Checks give up while the engine stops; the page waits for their threads when it goes.
    connections_->cancel_checks();
    controller_.shutdown();
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!quitting_ && controller_.config().settings.minimize_to_tray) {
        event->ignore();
        if (!tray_->docked()) {
            // Nothing would bring a hidden window back: it stays in the task bar instead.
            showMinimized();
            return;
        }
        hide();
        if (!tray_hint_shown_) {
            tray_hint_shown_ = true;
            tray_->balloon(QString::fromUtf8(TRAY_HINT), HINT_BALLOON_MS);
        }
        return;
    }
    quit();
    event->accept();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Changes the sidebar's width, not the window's, so this causes no further resize of the
    // window.
    _set_compact(width() < COMPACT_BELOW);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (event->spontaneous()) {
        return; // the window system's own mapping: the window was shown already
    }
    _bring_up_to_date();
    stats_timer_->start();
    live_log_->set_shown(stack_->currentIndex() == 0);
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    if (event->spontaneous()) {
        return; // minimised: still shown as far as the window is concerned
    }
    stats_timer_->stop();
    live_log_->set_shown(false);
}

} // namespace halvex::ui
