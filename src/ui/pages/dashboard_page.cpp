#include "ui/pages/dashboard_page.hpp"

#include "adapters/visible_text.hpp"
#include "platform/path_text.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/outside_text.hpp"
#include "ui/pages/dashboard_log_csv.hpp"
#include "ui/pages/dashboard_parts.hpp"
#include "ui/pages/setup_card.hpp"
#include "ui/texts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/flow_diagram.hpp"
#include "ui/widgets/glyph_label.hpp"
#include "ui/widgets/key_value_list.hpp"
#include "ui/widgets/panel.hpp"
#include "ui/widgets/pill.hpp"
#include "ui/widgets/stat_box.hpp"
#include "ui/widgets/status_tile.hpp"
#include "ui/widgets/tile_row.hpp"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSaveFile>
#include <QStyle>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <system_error>

namespace halvex::ui {

namespace {

const QString SEPARATOR = QStringLiteral("   |   ");
// Text colours of the live log's time column and of titles of the quieter levels.
const QString TIME_COLOR = QStringLiteral("#334155");
const QString TITLE_COLOR = QStringLiteral("#0f172a");
// Room around a live-log cell's text: the item view's margins and a little air.
constexpr int CELL_PADDING = 18;

QString join_pids(const std::vector<ClientSnapshot>& clients) {
    QStringList pids;
    pids.reserve(static_cast<qsizetype>(clients.size()));
    for (const ClientSnapshot& c : clients) {
        pids.append(QString::number(c.pid));
    }
    return pids.join(QStringLiteral(", "));
}

// An empty session id says no more than a missing one: both read "?", as in the health detail.
QString session_of(const ClientSnapshot& client) {
    return client.session_id && !client.session_id->empty() ? shown(*client.session_id)
                                                            : QStringLiteral("?");
}

QTableWidgetItem* item(const QString& text) {
    auto* cell = new QTableWidgetItem(text);
    cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return cell;
}

} // namespace

const std::map<QString, LevelStyle>& level_style() {
    static const std::map<QString, LevelStyle> styles{
        {QStringLiteral("ok"), {QStringLiteral("check"), GREEN}},
        {QStringLiteral("info"), {QStringLiteral("info"), BLUE}},
        {QStringLiteral("warn"), {QStringLiteral("warning"), AMBER}},
        {QStringLiteral("bad"), {QStringLiteral("cancel"), RED}},
        {QStringLiteral("action"), {QStringLiteral("sync"), PURPLE}},
    };
    return styles;
}

DashboardPage::DashboardPage(QWidget* parent) : QWidget(parent) {
    icons_.play_green = glyph_icon(QStringLiteral("play"), GREEN);
    icons_.stop_red = glyph_icon(QStringLiteral("stop"), RED);
    icons_.play_navy = glyph_icon(QStringLiteral("play"), NAVY);
    icons_.pause_navy = glyph_icon(QStringLiteral("pause"), NAVY);
    icons_.play_small = glyph_icon(QStringLiteral("play"), NAVY, 14);
    icons_.pause_small = glyph_icon(QStringLiteral("pause"), NAVY, 14);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(14, 12, 14, 12);
    root->setSpacing(12);

    left_ = new QVBoxLayout;
    left_->setSpacing(10);
    setup_card_ = new SetupCard(this);
    filler_ = new QWidget(this);
    filler_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    main_box_ = _build_main_box();
    left_->addWidget(setup_card_);
    left_->addWidget(filler_, 1);
    left_->addWidget(main_box_, 1);
    root->addLayout(left_, 1);

    right_column_ = _build_right_column();
    root->addWidget(right_column_);

    connect(setup_card_, &SetupCard::submitted, this, &DashboardPage::setup_requested);
    set_configured(false);
}

QWidget* DashboardPage::_build_main_box() {
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // Server card.
    auto* card = new QFrame(box);
    card->setObjectName(QStringLiteral("Card"));
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(16, 10, 16, 10);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(2);
    grid->addWidget(glyph_label(QStringLiteral("monitor"), 40, BLUE, card), 0, 0, 3, 1);
    profile_label_ = new QLabel(QStringLiteral("—"), card);
    profile_label_->setObjectName(QStringLiteral("Big"));
    profile_label_->setTextFormat(Qt::PlainText);
    pill_ = new Pill({}, card);
    server_label_ = new QLabel(QStringLiteral("—"), card);
    server_label_->setStyleSheet(QStringLiteral("font-size: 11pt;"));
    server_label_->setTextFormat(Qt::PlainText);
    session_label_ = new QLabel(card);
    session_label_->setObjectName(QStringLiteral("Muted"));
    session_label_->setTextFormat(Qt::PlainText);
    explanation_label_ = new QLabel(card);
    explanation_label_->setWordWrap(true);
    explanation_label_->setStyleSheet(QStringLiteral("color: #334155;"));
    explanation_label_->setMinimumWidth(200);
    explanation_label_->setTextFormat(Qt::PlainText);
    monitoring_label_ = new QLabel(card);
    monitoring_label_->setTextFormat(Qt::RichText);
    monitoring_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    monitoring_label_->setWordWrap(true);
    monitoring_label_->setMinimumWidth(190);
    grid->addWidget(profile_label_, 0, 1);
    grid->addWidget(pill_, 0, 2, Qt::AlignRight);
    grid->addWidget(server_label_, 1, 1);
    grid->addWidget(session_label_, 1, 2, Qt::AlignRight);
    grid->addWidget(explanation_label_, 2, 1);
    grid->addWidget(monitoring_label_, 2, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(card);

    // Status tiles.
    auto* tiles = new TileRow(box);
    const StatusTiles made = make_status_tiles(box);
    network_tile_ = made.network;
    service_tile_ = made.service;
    client_tile_ = made.client;
    session_tile_ = made.session;
    for (StatusTile* tile : {network_tile_, service_tile_, client_tile_, session_tile_}) {
        tiles->add(tile);
    }
    layout->addWidget(tiles);

    // Recovery flow.
    flow_panel_ = new Panel(QStringLiteral("Trạng thái hệ thống"), QStringLiteral("flow"), box);
    flow_panel_->body()->setContentsMargins(10, 4, 10, 6);
    flow_ = new FlowDiagram(flow_panel_);
    flow_panel_->body()->addWidget(flow_);
    layout->addWidget(flow_panel_);

    // Live log.
    auto* log_panel =
        new Panel(QStringLiteral("Hoạt động gần đây (Live Log)"), QStringLiteral("list"), box);
    log_panel->body()->setContentsMargins(2, 2, 2, 2);
    hold_button_ = small_button(QStringLiteral(" Tạm dừng"), icons_.pause_small, log_panel);
    clear_button_ = small_button(QStringLiteral(" Xóa"),
                                 glyph_icon(QStringLiteral("delete"), NAVY, 14), log_panel);
    export_button_ = small_button(QStringLiteral(" Xuất file"),
                                  glyph_icon(QStringLiteral("download"), NAVY, 14), log_panel);
    for (QPushButton* button : {hold_button_, clear_button_, export_button_}) {
        log_panel->add_header_widget(button);
    }
    log_table_ = new QTableWidget(0, 4, log_panel);
    log_table_->setHorizontalHeaderLabels({QStringLiteral("Thời gian"), QString(),
                                           QStringLiteral("Sự kiện"), QStringLiteral("Chi tiết")});
    log_table_->verticalHeader()->setVisible(false);
    log_table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    log_table_->verticalHeader()->setDefaultSectionSize(26);
    log_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    log_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    log_table_->setShowGrid(false);
    log_table_->setWordWrap(false);
    // Columns 0 and 2 fit their contents, but are widened as rows arrive rather than by Qt's
    // contents mode, which measures every row again on each insert (tens of ms at 500 rows).
    QHeaderView* header = log_table_->horizontalHeader();
    for (const int column : {0, 1, 2}) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
    }
    header->resizeSection(1, 28);
    header->setStretchLastSection(true);
    // Measure in the font the style sheet gives the table.
    log_table_->ensurePolished();
    title_font_ = log_table_->font();
    title_font_.setBold(true);
    header->resizeSection(
        0, std::max(header->sectionSizeHint(0),
                    QFontMetrics(log_table_->font()).horizontalAdvance(QStringLiteral("00:00:00")) +
                        CELL_PADDING));
    _reset_title_width();
    log_table_->setMinimumHeight(110);
    log_panel->body()->addWidget(log_table_);
    layout->addWidget(log_panel, 1);

    connect(hold_button_, &QPushButton::clicked, this, &DashboardPage::_toggle_log);
    connect(clear_button_, &QPushButton::clicked, this, &DashboardPage::clear_log);
    connect(export_button_, &QPushButton::clicked, this, &DashboardPage::_export_log);
    return box;
}

QWidget* DashboardPage::_build_right_column() {
    auto* column = new QWidget(this);
    column->setFixedWidth(RIGHT_WIDE);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    actions_panel_ =
        new Panel(QStringLiteral("Thao tác nhanh"), QStringLiteral("lightning"), column);
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    start_stop_button_ = new QPushButton(actions_panel_);
    reconnect_button_ = new QPushButton(QStringLiteral(" Kết nối lại ngay"), actions_panel_);
    reconnect_button_->setObjectName(QStringLiteral("Soft"));
    reconnect_button_->setIcon(glyph_icon(QStringLiteral("sync"), QStringLiteral("#1d4ed8")));
    reconnect_button_->setToolTip(
        QStringLiteral("Bỏ qua thời gian chờ, mở lại Remote Desktop ngay bây giờ"));
    open_rdp_button_ = new QPushButton(QStringLiteral(" Mở Remote Desktop"), actions_panel_);
    open_rdp_button_->setIcon(glyph_icon(QStringLiteral("open"), NAVY));
    open_rdp_button_->setToolTip(
        QStringLiteral("Đưa cửa sổ Remote Desktop lên trước, hoặc mở mới nếu chưa có"));
    pause_resume_button_ = new QPushButton(actions_panel_);
    logs_button_ = new QPushButton(QStringLiteral(" Thư mục log"), actions_panel_);
    logs_button_->setIcon(glyph_icon(QStringLiteral("list"), NAVY));
    grid->addWidget(start_stop_button_, 0, 0, 1, 2);
    grid->addWidget(reconnect_button_, 1, 0, 1, 2);
    grid->addWidget(open_rdp_button_, 2, 0);
    grid->addWidget(pause_resume_button_, 2, 1);
    grid->addWidget(logs_button_, 3, 0, 1, 2);
    for (QPushButton* button : {start_stop_button_, reconnect_button_, open_rdp_button_,
                                pause_resume_button_, logs_button_}) {
        button->setMinimumHeight(34);
    }
    actions_panel_->body()->addLayout(grid);
    layout->addWidget(actions_panel_);

    details_panel_ = new Panel(QStringLiteral("Chi tiết kết nối"), QStringLiteral("info"), column);
    details_ = make_connection_details(details_panel_);
    details_panel_->body()->addWidget(details_);
    layout->addWidget(details_panel_);

    stats_panel_ = new Panel(QStringLiteral("Thống kê hôm nay"), QStringLiteral("stat"), column);
    auto* boxes = new QHBoxLayout;
    boxes->setSpacing(6);
    const TodayBoxes today = make_today_boxes(stats_panel_);
    sessions_box_ = today.sessions;
    launches_box_ = today.launches;
    failures_box_ = today.failures;
    boxes->addWidget(sessions_box_);
    boxes->addWidget(launches_box_);
    boxes->addWidget(failures_box_);
    stats_panel_->body()->addLayout(boxes);
    layout->addWidget(stats_panel_);
    layout->addStretch(1);

    connect(start_stop_button_, &QPushButton::clicked, this, &DashboardPage::_start_stop);
    connect(reconnect_button_, &QPushButton::clicked, this,
            [this] { emit command(QStringLiteral("reconnect")); });
    connect(open_rdp_button_, &QPushButton::clicked, this, &DashboardPage::open_rdp);
    connect(pause_resume_button_, &QPushButton::clicked, this, &DashboardPage::_pause_resume);
    connect(logs_button_, &QPushButton::clicked, this, &DashboardPage::open_logs);
    return column;
}

void DashboardPage::set_configured(bool configured, const QString& profile, const QString& server) {
    setup_card_->setVisible(!configured);
    filler_->setVisible(!configured);
    main_box_->setVisible(configured);
    right_column_->setVisible(configured);
    if (configured) {
        profile_label_->setText(shown(profile));
        server_label_->setText(shown(server));
    } else {
        setup_card_->detect_soon();
    }
}

void DashboardPage::update_status(const EngineStatus& s) {
    const HealthReport& h = s.health;
    _status = s;

    const bool idle =
        h.state == HealthState::DISCONNECTED && s.clients.empty() && !s.incident_id.has_value();
    const QString color = idle ? GRAY : STATE_COLORS.value(h.state, GRAY);

    QString glyph_name;
    switch (h.state) {
    case HealthState::CONNECTED:
        glyph_name = QStringLiteral("check");
        break;
    case HealthState::CONNECTING:
    case HealthState::RECOVERING:
        glyph_name = QStringLiteral("sync");
        break;
    case HealthState::AUTHENTICATION_REQUIRED:
        glyph_name = QStringLiteral("lock");
        break;
    case HealthState::PAUSED:
        glyph_name = QStringLiteral("pause");
        break;
    case HealthState::STOPPED:
        glyph_name = QStringLiteral("stop");
        break;
    default:
        glyph_name = QStringLiteral("warning");
        break;
    }
    if (idle) {
        glyph_name = QStringLiteral("monitor");
    }

    QString label = idle ? QStringLiteral("Chưa kết nối")
                         : STATE_LABELS.value(h.state, QString::fromUtf8(to_text(h.state)));
    if (h.confidence == Confidence::INFERRED && h.state == HealthState::CONNECTED) {
        label += QStringLiteral(" (suy luận)");
    }
    _set_pill(label, color, glyph_name);
    pill_->setToolTip(plain_tooltip(shown(h.detail)));

    explanation_label_->setText(shown(explain(s)));

    const auto connected = std::find_if(s.clients.begin(), s.clients.end(), [](const auto& c) {
        return c.phase == ClientPhase::CONNECTED;
    });
    const ClientSnapshot* live = connected != s.clients.end() ? &*connected : nullptr;
    const QString pids = join_pids(s.clients);

    QStringList session_parts;
    if (live != nullptr) {
        session_parts << QStringLiteral("Phiên: %1").arg(session_of(*live))
                      << QStringLiteral("PID: %1").arg(live->pid);
        if (live->connected_since) {
            session_parts << QStringLiteral("Đã kết nối: %1")
                                 .arg(fmt_duration(s.time - *live->connected_since));
        }
    } else if (!s.clients.empty()) {
        session_parts << QStringLiteral("PID: %1").arg(pids);
    }
    session_label_->setText(session_parts.join(SEPARATOR));

    QString monitor_color = GREEN;
    QString word = QStringLiteral("Đang chạy");
    if (s.phase == Phase::PAUSED) {
        monitor_color = AMBER;
        word = QStringLiteral("Tạm dừng");
    } else if (s.phase == Phase::STOPPED) {
        monitor_color = GRAY;
        word = QStringLiteral("Đã dừng");
    }
    QString monitoring =
        QStringLiteral("<span style='color:%1; font-weight:700'>● Giám sát: %2</span>")
            .arg(monitor_color, word);
    if (s.dry_run) {
        monitoring += QStringLiteral("<br><span style='color:#d97706'>⚠ Chế độ an toàn</span>");
    }
    monitoring_label_->setText(monitoring);

    if (!s.network_up.has_value()) {
        _set_tile(network_tile_, QStringLiteral("—"), {}, TileLevel::NONE);
    } else if (*s.network_up) {
        _set_tile(network_tile_, QStringLiteral("Có mạng"), {}, TileLevel::OK);
    } else {
        _set_tile(network_tile_, QStringLiteral("Mất mạng"), {}, TileLevel::BAD);
    }

    const QString server = shown(s.server);
    const QString port = server.mid(server.lastIndexOf(QLatin1Char(':')) + 1).trimmed();
    const QString port_line = QStringLiteral("Cổng %1").arg(port);
    if (!s.server_reachable.has_value()) {
        _set_tile(service_tile_, QStringLiteral("Đang kiểm tra…"), port_line, TileLevel::NONE);
    } else if (*s.server_reachable) {
        _set_tile(service_tile_, QStringLiteral("Truy cập được"), port_line, TileLevel::OK);
    } else {
        _set_tile(service_tile_, QStringLiteral("Không truy cập được"), port_line, TileLevel::BAD);
    }

    if (s.clients.empty()) {
        _set_tile(client_tile_, QStringLiteral("Không chạy"),
                  QStringLiteral("Chưa mở Remote Desktop"), TileLevel::NONE);
    } else {
        const bool dialog = std::any_of(s.clients.begin(), s.clients.end(), [](const auto& c) {
            return c.error_dialog.value_or(false);
        });
        _set_tile(client_tile_, QStringLiteral("Đang chạy"),
                  QStringLiteral("PID %1").arg(pids) +
                      (dialog ? QStringLiteral(" · hộp thoại lỗi") : QString()),
                  dialog ? TileLevel::WARN : TileLevel::OK);
    }

    if (live != nullptr) {
        _set_tile(session_tile_, QStringLiteral("Đã kết nối"),
                  QStringLiteral("Phiên %1").arg(session_of(*live)), TileLevel::OK);
    } else if (s.clients.empty()) {
        _set_tile(session_tile_, QStringLiteral("Không có phiên"), {}, TileLevel::NONE);
    } else if (s.clients.front().phase == ClientPhase::DISCONNECTED) {
        _set_tile(session_tile_, QStringLiteral("Mất kết nối"), {}, TileLevel::BAD);
    } else {
        _set_tile(session_tile_, QStringLiteral("Đang kết nối…"), {}, TileLevel::WARN);
    }

    int step = 0;
    if (h.state == HealthState::CONNECTED) {
        step = 4;
    } else if (s.phase == Phase::NATIVE_RECONNECT_WAIT) {
        step = 2;
    } else if (s.phase == Phase::CHECKING || s.phase == Phase::WAITING_NETWORK ||
               s.phase == Phase::VERIFYING || s.phase == Phase::RETRY_WAIT) {
        step = 3;
    } else if ((h.state == HealthState::DISCONNECTED ||
                h.state == HealthState::AUTHENTICATION_REQUIRED ||
                h.state == HealthState::RECOVERY_FAILED) &&
               !idle) {
        step = 1;
    }
    flow_->set_active(step);

    const bool stopped = s.phase == Phase::STOPPED;
    const QString start_stop_name = stopped ? QStringLiteral("Success") : QStringLiteral("Danger");
    if (start_stop_button_->objectName() != start_stop_name) {
        start_stop_button_->setText(stopped ? QStringLiteral(" Bắt đầu giám sát")
                                            : QStringLiteral(" Dừng giám sát"));
        start_stop_button_->setIcon(stopped ? icons_.play_green : icons_.stop_red);
        start_stop_button_->setObjectName(start_stop_name);
        // The style sheet's rule for the new name applies only after a re-polish.
        start_stop_button_->style()->unpolish(start_stop_button_);
        start_stop_button_->style()->polish(start_stop_button_);
    }
    const bool paused = s.phase == Phase::PAUSED;
    const QString pause_text = paused ? QStringLiteral(" Tiếp tục") : QStringLiteral(" Tạm dừng");
    if (pause_resume_button_->text() != pause_text) {
        pause_resume_button_->setText(pause_text);
        pause_resume_button_->setIcon(paused ? icons_.play_navy : icons_.pause_navy);
    }
    pause_resume_button_->setEnabled(!stopped);

    const Stats& st = s.stats;
    _set_detail(QStringLiteral("state"), label, color);
    _set_detail(QStringLiteral("phase"),
                PHASE_LABELS.value(s.phase, QString::fromUtf8(to_text(s.phase))));
    _set_detail(QStringLiteral("last_ok"),
                ago(live != nullptr && live->connected_since ? live->connected_since
                                                             : st.last_connected_at));
    _set_detail(QStringLiteral("last_drop"), ago(st.last_disconnect_at));
    _set_detail(QStringLiteral("recovered"),
                QStringLiteral("%1 lần").arg(st.native_recoveries + st.fallback_recoveries));
    details_->value(QStringLiteral("recovered"))
        ->setToolTip(QStringLiteral("Windows tự nối lại: %1 · Halvex mở lại: %2")
                         .arg(st.native_recoveries)
                         .arg(st.fallback_recoveries));
    if (s.auto_reconnect) {
        _set_detail(QStringLiteral("auto"), QStringLiteral("Bật"), GREEN);
    } else {
        _set_detail(QStringLiteral("auto"), QStringLiteral("Tắt"), RED);
    }
    if (s.next_check_at && *s.next_check_at != 0.0) {
        const double left = std::max(0.0, std::trunc(*s.next_check_at - s.time));
        _set_detail(QStringLiteral("next"),
                    QStringLiteral("sau %1 giây").arg(static_cast<long long>(left)));
    } else {
        _set_detail(QStringLiteral("next"), QStringLiteral("—"));
    }
    if (s.dry_run) {
        _set_detail(QStringLiteral("mode"), QStringLiteral("An toàn (chỉ ghi log)"), AMBER);
    } else {
        _set_detail(QStringLiteral("mode"), QStringLiteral("Thực tế"));
    }
}

bool DashboardPage::_changed(const QObject* target, const QString& state) {
    QString& last = last_set_[target];
    if (last == state) {
        return false;
    }
    last = state;
    return true;
}

void DashboardPage::_set_pill(const QString& label, const QString& color, const QString& glyph) {
    if (_changed(pill_, label + QLatin1Char('\n') + color + QLatin1Char('\n') + glyph)) {
        pill_->set(label, color, glyph);
    }
}

void DashboardPage::_set_tile(StatusTile* tile, const QString& value, const QString& sub,
                              TileLevel level) {
    const QString state = value + QLatin1Char('\n') + sub + QLatin1Char('\n') +
                          QString::number(static_cast<int>(level));
    if (_changed(tile, state)) {
        tile->set(value, sub, level);
    }
}

void DashboardPage::_set_detail(const QString& key, const QString& text,
                                const std::optional<QString>& color) {
    QLabel* target = details_->value(key);
    if (_changed(target, text + QLatin1Char('\n') + color.value_or(QString()))) {
        details_->set(key, text, color);
    }
}

void DashboardPage::update_day_stats(const DayStats& stats, double now) {
    sessions_box_->number()->setText(QString::number(stats.sessions));
    launches_box_->number()->setText(QString::number(stats.launches));
    failures_box_->number()->setText(QString::number(stats.failures));
    const bool open = stats.down_since != 0.0;
    const double downtime = stats.downtime + (open ? now - stats.down_since : 0.0);
    if (open) {
        _set_detail(QStringLiteral("downtime"), fmt_duration(downtime), RED);
    } else {
        _set_detail(QStringLiteral("downtime"), fmt_duration(downtime));
    }
}

void DashboardPage::add_log(double time, const QString& level, const QString& title,
                            const QString& detail) {
    LiveLogRow row{time, level, title, detail};
    if (_log_paused) {
        _pending_rows.push_back(std::move(row));
        return;
    }
    _insert(row);
}

void DashboardPage::_insert(const LiveLogRow& row) {
    const auto found = level_style().find(row.level);
    const LevelStyle& look =
        found != level_style().end() ? found->second : level_style().at(QStringLiteral("info"));
    const bool loud = row.level == QLatin1String("ok") || row.level == QLatin1String("bad") ||
                      row.level == QLatin1String("action");

    const QDateTime when =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(row.time * 1000.0)));
    auto* time_cell = item(when.toString(QStringLiteral("HH:mm:ss")));
    time_cell->setForeground(QColor(TIME_COLOR));

    auto* glyph_cell = item(QString(glyph(look.glyph)));
    glyph_cell->setFont(icon_font(14));
    glyph_cell->setForeground(QColor(look.color));
    glyph_cell->setTextAlignment(Qt::AlignCenter);

    const QString title = shown(row.title);
    auto* title_cell = item(title);
    title_cell->setFont(title_font_);
    const int title_width = QFontMetrics(title_font_).horizontalAdvance(title) + CELL_PADDING;
    if (title_width > title_width_) {
        title_width_ = title_width;
        log_table_->horizontalHeader()->resizeSection(2, title_width_);
    }
    title_cell->setForeground(QColor(loud ? look.color : TITLE_COLOR));

    const QString detail = shown(row.detail);
    auto* detail_cell = item(detail);
    detail_cell->setToolTip(plain_tooltip(detail));

    log_table_->insertRow(0);
    log_table_->setItem(0, 0, time_cell);
    log_table_->setItem(0, 1, glyph_cell);
    log_table_->setItem(0, 2, title_cell);
    log_table_->setItem(0, 3, detail_cell);
    if (log_table_->rowCount() > MAX_LOG_ROWS) {
        log_table_->removeRow(log_table_->rowCount() - 1);
    }
}

void DashboardPage::_toggle_log() {
    _log_paused = !_log_paused;
    hold_button_->setText(_log_paused ? QStringLiteral(" Tiếp tục") : QStringLiteral(" Tạm dừng"));
    hold_button_->setIcon(_log_paused ? icons_.play_small : icons_.pause_small);
    if (!_log_paused) {
        std::vector<LiveLogRow> pending;
        pending.swap(_pending_rows);
        for (const LiveLogRow& row : pending) {
            _insert(row);
        }
    }
}

void DashboardPage::clear_log() {
    log_table_->setRowCount(0);
    _pending_rows.clear();
    _reset_title_width();
}

void DashboardPage::_reset_title_width() {
    title_width_ = log_table_->horizontalHeader()->sectionSizeHint(2);
    log_table_->horizontalHeader()->resizeSection(2, title_width_);
}

bool DashboardPage::write_log_csv(const QString& path) const {
    std::vector<QStringList> lines;
    lines.reserve(static_cast<std::size_t>(log_table_->rowCount()) + 1);
    lines.push_back(
        {QStringLiteral("Thời gian"), QStringLiteral("Sự kiện"), QStringLiteral("Chi tiết")});
    for (int row = log_table_->rowCount() - 1; row >= 0; --row) {
        QStringList line;
        for (const int column : {0, 2, 3}) {
            const QTableWidgetItem* cell = log_table_->item(row, column);
            line.append(cell != nullptr ? cell->text() : QString());
        }
        lines.push_back(std::move(line));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray bytes = dashboard_log_csv(lines);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void DashboardPage::_export_log() {
    const QString proposed =
        QStringLiteral("halvex-log-%1.csv")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")));
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Xuất log"), proposed,
                                                      QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    if (!write_log_csv(path)) {
        notify(this, QStringLiteral("Xuất log"), QStringLiteral("Không ghi được file log"),
               QStringLiteral("Không thể ghi vào “%1”. Hãy chọn thư mục khác.").arg(shown(path)));
    }
}

void DashboardPage::_start_stop() {
    const bool start = !_status || _status->phase == Phase::STOPPED;
    emit command(start ? QStringLiteral("start") : QStringLiteral("stop"));
}

void DashboardPage::_pause_resume() {
    const bool resume = _status && _status->phase == Phase::PAUSED;
    emit command(resume ? QStringLiteral("start") : QStringLiteral("pause"));
}

void DashboardPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize size = event->size();
    const bool narrow = size.width() < NARROW_BELOW_WIDTH;
    if (narrow != (right_column_->maximumWidth() == RIGHT_NARROW)) {
        right_column_->setFixedWidth(narrow ? RIGHT_NARROW : RIGHT_WIDE);
        // The narrow column keeps whole button texts and one-line values with less air: the
        // half-width buttons and the panels' sides give up a few pixels.
        const QString padding = narrow ? QStringLiteral("padding: 6px 6px;") : QString();
        open_rdp_button_->setStyleSheet(padding);
        pause_resume_button_->setStyleSheet(padding);
        for (Panel* panel : {actions_panel_, details_panel_, stats_panel_}) {
            panel->body()->setContentsMargins(narrow ? 8 : 12, 10, narrow ? 8 : 12, 10);
        }
    }
    flow_panel_->setVisible(size.height() >= FLOW_MIN_HEIGHT);
    stats_panel_->setVisible(size.height() >= STATS_MIN_HEIGHT);
}

bool open_folder(const std::filesystem::path& path, QWidget* parent) {
    const QString text = QString::fromStdString(platform::path_to_utf8(path));
    const QString title = QStringLiteral("Mở thư mục");
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        notify(parent, title, QStringLiteral("Không tạo được thư mục"),
               QStringLiteral("%1\n%2").arg(shown(text), shown(error.message())));
        return false;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(text))) {
        notify(parent, title, QStringLiteral("Không mở được thư mục"),
               QStringLiteral("Không có chương trình nào mở được thư mục này. Hãy tự mở nó theo "
                              "đường dẫn:\n%1")
                   .arg(shown(text)));
        return false;
    }
    return true;
}

} // namespace halvex::ui
