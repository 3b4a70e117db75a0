/*
 * Builds the monitoring dashboard and keeps it current: a server card, status tiles, flow diagram
 * and live log on the left, with actions, connection details and the day's figures on the right.
 * An engine status is turned into a view of ready texts and colours, compared with the view last
 * shown, and the parts that differ are set. Log entries take a separate path into the table, by
 * way of a bounded queue while the log is held. Buttons change nothing in the engine directly:
 * they emit signals, and the next status brings the visible result back. The two column builders
 * must run before anything touches the widget members, because they are what fills those pointers.
 */
#include "ui/pages/dashboard_page.hpp"

#include "adapters/visible_text.hpp"
#include "platform/path_text.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/named_child.hpp"
#include "ui/outside_text.hpp"
#include "ui/pages/dashboard_log_csv.hpp"
#include "ui/pages/dashboard_parts.hpp"
#include "ui/pages/setup_card.hpp"
#include "ui/status_view.hpp"
#include "ui/texts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/flow_diagram.hpp"
#include "ui/widgets/glyph_label.hpp"
#include "ui/widgets/key_value_list.hpp"
#include "ui/widgets/panel.hpp"
#include "ui/widgets/pill.hpp"
#include "ui/widgets/stat_box.hpp"
#include "ui/widgets/status_tile.hpp"
#include "ui/widgets/steady_text.hpp"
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
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

namespace halvex::ui {

namespace {

// Text colours of the live log's time column and of titles of the quieter levels.
const QString TIME_COLOR = QStringLiteral("#334155");
const QString TITLE_COLOR = QStringLiteral("#0f172a");
// Room around a live-log cell's text: the item view's margins and a little air.
constexpr int CELL_PADDING = 18;

// Setting exactly these two flags leaves out the editable one, so the cell can be selected but not
// typed in. The caller owns the cell until it hands it to the table with setItem.
QTableWidgetItem* item(const QString& text) {
    auto* cell = new QTableWidgetItem(text);
    cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return cell;
}

} // namespace

// INFO leaves the switch and shares the final return, so a value outside the listed levels also
// gets the blue info look. With no default branch, a compiler that checks enum switches can point
// out a newly added level here.
LevelStyle level_style(LogLevel level) {
    switch (level) {
    case LogLevel::OK:
        return {QStringLiteral("check"), GREEN};
    case LogLevel::WARN:
        return {QStringLiteral("warning"), AMBER};
    case LogLevel::BAD:
        return {QStringLiteral("cancel"), RED};
    case LogLevel::ACTION:
        return {QStringLiteral("sync"), PURPLE};
    case LogLevel::INFO:
        break;
    }
    return {QStringLiteral("info"), BLUE};
}

DashboardPage::DashboardPage(QWidget* parent) : QWidget(parent) {
    // These icons are swapped whenever a button changes its meaning, so they are made once and
    // kept. They must exist before the two builders run, which already put play_green, pause_navy
    // and pause_small on their buttons.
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
    // The filler and the main box have the same stretch, but set_configured shows one and hides
    // the other, and a hidden widget takes no room in the layout. During setup the filler absorbs
    // the spare height below the card.
    left_->addWidget(filler_, 1);
    left_->addWidget(main_box_, 1);
    root->addLayout(left_, 1);

    right_column_ = _build_right_column();
    root->addWidget(right_column_);

    // Runs after both builders, since the list copies the pointers as they are at this moment; a
    // widget made later would be named through a null pointer.
    set_object_names({
        {setup_card_, "setup-card"},
        {main_box_, "summary"},
        {right_column_, "right-column"},
        {profile_label_, "profile-label"},
        {server_label_, "server-label"},
        {pill_, "status-pill"},
        {session_label_, "session-label"},
        {explanation_label_, "explanation-label"},
        {monitoring_label_, "monitoring-label"},
        {network_tile_, "network-tile"},
        {service_tile_, "service-tile"},
        {client_tile_, "client-tile"},
        {session_tile_, "session-tile"},
        {flow_panel_, "flow-panel"},
        {flow_, "flow-diagram"},
        {log_table_, "log-table"},
        {hold_button_, "hold-log"},
        {clear_button_, "clear-log"},
        {export_button_, "export-log"},
        {start_stop_button_, "start-stop"},
        {reconnect_button_, "reconnect"},
        {open_rdp_button_, "open-rdp"},
        {pause_resume_button_, "pause-resume"},
        {logs_button_, "open-logs"},
        {details_, "connection-details"},
        {stats_panel_, "stats-panel"},
        {sessions_box_, "sessions-today"},
        {launches_box_, "launches-today"},
        {failures_box_, "failures-today"},
    });

    connect(setup_card_, &SetupCard::submitted, this, &DashboardPage::setup_requested);
    // Puts the four top-level parts into a consistent state before the first show: setup card and
    // filler visible, both dashboard columns hidden. It also starts the card's detection, so it
    // has to follow the creation of the card.
    set_configured(false);
}

// Fills the member pointers as it goes and returns the box without placing it; the constructor
// adds it to the left column. The box and its parts belong to their Qt parents, so nothing here is
// deleted by hand.
QWidget* DashboardPage::_build_main_box() {
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // Server card.
    auto* card = new QFrame(box);
    set_style_role(*card, u"Card");
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(16, 10, 16, 10);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(2);
    grid->addWidget(glyph_label(QStringLiteral("monitor"), 40, BLUE, card), 0, 0, 3, 1);
    profile_label_ = new QLabel(QStringLiteral("—"), card);
    set_style_role(*profile_label_, u"Big");
    // A QLabel guesses the format of its text by default, so a profile name holding something like
    // "<b>" would be drawn as markup. Plain text shows it literally; the other labels that set
    // this format do it for the same effect.
    profile_label_->setTextFormat(Qt::PlainText);
    pill_ = new Pill({}, card);
    server_label_ = new QLabel(QStringLiteral("—"), card);
    server_label_->setStyleSheet(QStringLiteral("font-size: 11pt;"));
    server_label_->setTextFormat(Qt::PlainText);
    session_label_ = new QLabel(card);
    set_style_role(*session_label_, u"Muted");
    session_label_->setTextFormat(Qt::PlainText);
    session_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    explanation_label_ = new QLabel(card);
    explanation_label_->setWordWrap(true);
    explanation_label_->setStyleSheet(QStringLiteral("color: #334155;"));
    explanation_label_->setMinimumWidth(200);
    explanation_label_->setTextFormat(Qt::PlainText);
    monitoring_label_ = new QLabel(card);
    // The one label here that needs rich text: show_status gives it coloured spans and, in safe
    // mode, a second line made with a br tag.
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
    // The columns are time, level glyph, title and detail, in that order. _insert,
    // _reset_title_width and write_log_csv all use these positions as bare numbers, so moving a
    // column means changing each of them.
    log_table_ = new QTableWidget(0, 4, log_panel);
    log_table_->setHorizontalHeaderLabels({QStringLiteral("Thời gian"), QString(),
                                           QStringLiteral("Sự kiện"), QStringLiteral("Chi tiết")});
    log_table_->verticalHeader()->setVisible(false);
    // A fixed height for each row spares the view from measuring rows as they arrive. It goes with
    // word wrap being off below, which keeps a cell to one line.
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
    // The detail column takes whatever width the others leave, which is why the loop above gives
    // no resize mode to column 3.
    header->setStretchLastSection(true);
    // Measure in the font the style sheet gives the table.
    log_table_->ensurePolished();
    title_font_ = log_table_->font();
    title_font_.setBold(true);
    // The time column is sized once, because each time is written as eight characters. The wider
    // of heading and sample wins: if the heading needs 60 pixels and the sample measures 52, the
    // result is max(60, 52 + 18) = 70.
    header->resizeSection(
        0, std::max(header->sectionSizeHint(0),
                    QFontMetrics(log_table_->font()).horizontalAdvance(QStringLiteral("00:00:00")) +
                        CELL_PADDING));
    // Needs the heading labels to be set already, because the starting width is taken from the
    // title column's heading.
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
    // A fixed width sets the minimum and the maximum alike. resizeEvent later reads the maximum
    // back to learn whether the column is in its wide or narrow form.
    column->setFixedWidth(RIGHT_WIDE);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    actions_panel_ =
        new Panel(QStringLiteral("Thao tác nhanh"), QStringLiteral("lightning"), column);
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    // Labelled from the start (as for a stopped engine, which is what a start asks of): no
    // button is ever without its text.
    start_stop_button_ = new QPushButton(QStringLiteral(" Bắt đầu giám sát"), actions_panel_);
    start_stop_button_->setIcon(icons_.play_green);
    // The role doubles as the record of which face the button wears. show_status leaves text and
    // icon alone when the role already matches, so text, icon and role must agree from the start.
    set_style_role(*start_stop_button_, u"Success");
    reconnect_button_ = new QPushButton(QStringLiteral(" Kết nối lại ngay"), actions_panel_);
    set_style_role(*reconnect_button_, u"Soft");
    reconnect_button_->setIcon(glyph_icon(QStringLiteral("sync"), QStringLiteral("#1d4ed8")));
    reconnect_button_->setToolTip(
        QStringLiteral("Bỏ qua thời gian chờ, mở lại Remote Desktop ngay bây giờ"));
    open_rdp_button_ = new QPushButton(QStringLiteral(" Mở Remote Desktop"), actions_panel_);
    open_rdp_button_->setIcon(glyph_icon(QStringLiteral("open"), NAVY));
    open_rdp_button_->setToolTip(
        QStringLiteral("Đưa cửa sổ Remote Desktop lên trước, hoặc mở mới nếu chưa có"));
    pause_resume_button_ = new QPushButton(QStringLiteral(" Tạm dừng"), actions_panel_);
    pause_resume_button_->setIcon(icons_.pause_navy);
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
    // Takes the spare height at the bottom so the panels stay at the top at their natural size,
    // also after resizeEvent has hidden the statistics panel.
    layout->addStretch(1);

    // Start/stop and pause/resume go through methods because what they ask for depends on the
    // phase last shown. The other three buttons always mean the same and emit their signal
    // straight away.
    connect(start_stop_button_, &QPushButton::clicked, this, &DashboardPage::_start_stop);
    connect(reconnect_button_, &QPushButton::clicked, this,
            [this] { Q_EMIT command(EngineCommand::RECONNECT); });
    connect(open_rdp_button_, &QPushButton::clicked, this, &DashboardPage::open_rdp);
    connect(pause_resume_button_, &QPushButton::clicked, this, &DashboardPage::_pause_resume);
    connect(logs_button_, &QPushButton::clicked, this, &DashboardPage::open_logs);
    return column;
}

// The names are used only when configured is true; otherwise the hidden labels keep their former
// text. Each call with false asks the setup card to detect again, even if the card was already
// showing.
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
    show_status(status_view(s));
}

void DashboardPage::show_status(const StatusView& v) {
    // Every part is compared with what is shown: the widgets' setters restyle on every call, so
    // a tick that changes nothing sets nothing.
    const std::optional<StatusView>& was = shown_;
    // Takes a pointer to a member of StatusView and compares that one member in the old and new
    // views. Before the first status there is no old view, so each part counts as different and
    // gets its first value.
    const auto differs = [&was, &v](auto member) { return !was || (*was).*member != v.*member; };

    if (differs(&StatusView::pill)) {
        pill_->set(v.pill.label, v.pill.color, v.pill.glyph);
        pill_->setToolTip(v.pill.tooltip);
    }
    if (differs(&StatusView::explanation)) {
        explanation_label_->setText(v.explanation);
    }
    if (differs(&StatusView::session_line)) {
        set_steady_text(*session_label_, v.session_line); // its connected time ticks
    }
    // One label shows both members, so a change of either must rebuild the whole text; testing
    // monitoring alone would leave a stale safe-mode line behind.
    if (differs(&StatusView::monitoring) || differs(&StatusView::safe_mode)) {
        QString monitoring =
            QStringLiteral("<span style='color:%1; font-weight:700'>● Giám sát: %2</span>")
                .arg(v.monitoring.color, v.monitoring.word);
        if (v.safe_mode) {
            monitoring += QStringLiteral("<br><span style='color:#d97706'>⚠ Chế độ an toàn</span>");
        }
        monitoring_label_->setText(monitoring);
    }
    // Pairs each tile with the view member that feeds it, so one loop serves all four. A further
    // tile needs a pair here as well as its widget, or it keeps its initial content.
    const std::pair<StatusTile*, TileView StatusView::*> tiles[] = {
        {network_tile_, &StatusView::network},
        {service_tile_, &StatusView::service},
        {client_tile_, &StatusView::client},
        {session_tile_, &StatusView::session},
    };
    for (const auto& [tile, member] : tiles) {
        if (differs(member)) {
            const TileView& t = v.*member;
            tile->set(t.value, t.sub, t.level);
        }
    }
    if (differs(&StatusView::flow_step)) {
        flow_->set_active(v.flow_step);
    }

    if (differs(&StatusView::phase)) {
        const bool stopped = v.phase == Phase::STOPPED;
        const QStringView start_stop_role = stopped ? u"Success" : u"Danger";
        // Many phase changes do not alter what this button does, as STOPPED is the only phase in
        // which it starts. Going from PAUSED to another phase that is not STOPPED keeps the Danger
        // role, so the button is not restyled.
        if (style_role(*start_stop_button_) != start_stop_role) {
            start_stop_button_->setText(stopped ? QStringLiteral(" Bắt đầu giám sát")
                                                : QStringLiteral(" Dừng giám sát"));
            start_stop_button_->setIcon(stopped ? icons_.play_green : icons_.stop_red);
            set_style_role(*start_stop_button_, start_stop_role);
        }
        // When paused, this button offers to resume while the one above still offers to stop. When
        // stopped, paused is false, so the button returns to its pause text and is then disabled,
        // leaving START to the upper button.
        const bool paused = v.phase == Phase::PAUSED;
        const QString pause_text =
            paused ? QStringLiteral(" Tiếp tục") : QStringLiteral(" Tạm dừng");
        if (pause_resume_button_->text() != pause_text) {
            pause_resume_button_->setText(pause_text);
            pause_resume_button_->setIcon(paused ? icons_.play_navy : icons_.pause_navy);
        }
        pause_resume_button_->setEnabled(!stopped);
    }

    // The strings are row keys of the details list and must match those it was built with. The
    // downtime, recovered and last_drop rows are absent because update_day_stats fills them from
    // the day's figures.
    const std::pair<const char*, DetailView StatusView::*> details[] = {
        {"state", &StatusView::state},     {"phase", &StatusView::phase_detail},
        {"last_ok", &StatusView::last_ok}, {"auto", &StatusView::auto_reconnect},
        {"next", &StatusView::next},       {"mode", &StatusView::mode},
    };
    for (const auto& [key, member] : details) {
        if (differs(member)) {
            const DetailView& d = v.*member;
            details_->set(QString::fromLatin1(key), d.text, d.color);
        }
    }
    // Stored last, because `was` refers to this same object: assigning it earlier would make the
    // remaining comparisons find no difference. The start and pause handlers also read the phase
    // from it.
    shown_ = v;
}

void DashboardPage::update_day_stats(const DayStats& stats, double now) {
    sessions_box_->number()->setText(QString::number(stats.sessions));
    launches_box_->number()->setText(QString::number(stats.launches));
    failures_box_->number()->setText(QString::number(stats.failures));
    // A down_since of 0.0 means that no outage is open. Otherwise the running outage is added to
    // the closed ones: with downtime 120, down_since 1000 and now 1030, the row shows the duration
    // 150 in red. Once the outage closes, the row loses its colour.
    const bool open = stats.down_since != 0.0;
    const double downtime = stats.downtime + (open ? now - stats.down_since : 0.0);
    // From here to the end of the method this local hides the shown() text helper. Comparing the
    // formatted text and colour, not the raw number, means a change too small to alter the text
    // sets nothing.
    DetailView shown{fmt_duration(downtime), open ? std::optional<QString>(RED) : std::nullopt};
    if (shown != downtime_) {
        details_->set(QStringLiteral("downtime"), shown.text, shown.color);
        downtime_ = std::move(shown);
    }
    // The recoveries and the latest disconnect come from the history as the day's figures do,
    // so that a restart (which begins the engine's own counters anew) changes none of them.
    const QString recovered =
        QStringLiteral("%1 lần").arg(stats.native_recoveries + stats.fallback_recoveries);
    if (details_->text(QStringLiteral("recovered")) != recovered) {
        details_->set(QStringLiteral("recovered"), recovered);
    }
    const QString recovered_tooltip = QStringLiteral("Windows tự nối lại: %1 · Halvex mở lại: %2")
                                          .arg(stats.native_recoveries)
                                          .arg(stats.fallback_recoveries);
    QLabel* recovered_value = details_->value(QStringLiteral("recovered"));
    // Checked apart from the total, since the split can change while the sum does not: 2 + 1 and 1
    // + 2 both read as 3 in the row but need different tooltips.
    if (recovered_value->toolTip() != recovered_tooltip) {
        recovered_value->setToolTip(recovered_tooltip);
    }
    const QString last_drop = ago(stats.last_disconnect);
    if (details_->text(QStringLiteral("last_drop")) != last_drop) {
        details_->set(QStringLiteral("last_drop"), last_drop);
    }
}

// While the log is held, rows wait in a queue limited to the table's own capacity. Pushing before
// dropping keeps the newest row: at the limit, one goes in at the back and the oldest leaves at
// the front. Nothing is lost that the table could have kept after the replay.
void DashboardPage::add_log(double time, LogLevel level, const QString& title,
                            const QString& detail) {
    LiveLogRow row{time, level, title, detail};
    if (log_paused_) {
        pending_rows_.push_back(std::move(row));
        if (pending_rows_.size() > static_cast<std::size_t>(MAX_LOG_ROWS)) {
            pending_rows_.pop_front();
        }
        return;
    }
    _insert(row);
}

// Places the row on top whatever its time, so the table's order is the order of the calls. Callers
// must therefore insert older rows first.
void DashboardPage::_insert(const LiveLogRow& row) {
    const LevelStyle look = level_style(row.level);
    // WARN and INFO are the quieter levels: their glyph keeps its colour but their title is drawn
    // in TITLE_COLOR.
    const bool loud =
        row.level == LogLevel::OK || row.level == LogLevel::BAD || row.level == LogLevel::ACTION;

    // The time is in seconds since the epoch and is shown in local time. Flooring to milliseconds
    // keeps an entry within its second: 1000.9996 becomes 1000999 ms, where rounding would give
    // 1001000 and display the next second.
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
    // Measured in the bold font the cell is drawn with, as the regular one would give too small a
    // width. The column only grows here: at 120, a title of 150 pixels makes it 168, and a
    // following one of 100 needs 118 and changes nothing.
    const int title_width = QFontMetrics(title_font_).horizontalAdvance(title) + CELL_PADDING;
    if (title_width > title_width_) {
        title_width_ = title_width;
        log_table_->horizontalHeader()->resizeSection(2, title_width_);
    }
    title_cell->setForeground(QColor(loud ? look.color : TITLE_COLOR));

    const QString detail = shown(row.detail);
    auto* detail_cell = item(detail);
    // The cell is cut off when the detail is longer than the remaining column width, so the
    // tooltip carries the whole text.
    detail_cell->setToolTip(plain_tooltip(detail));

    // The row has to exist before its cells are set. From setItem on the table owns the cells, and
    // removing the row deletes them.
    log_table_->insertRow(0);
    log_table_->setItem(0, 0, time_cell);
    log_table_->setItem(0, 1, glyph_cell);
    log_table_->setItem(0, 2, title_cell);
    log_table_->setItem(0, 3, detail_cell);
    // The last row is the earliest inserted. One removal is enough, because each call adds one row
    // and so exceeds the limit by at most one.
    if (log_table_->rowCount() > MAX_LOG_ROWS) {
        log_table_->removeRow(log_table_->rowCount() - 1);
    }
}

void DashboardPage::_toggle_log() {
    log_paused_ = !log_paused_;
    hold_button_->setText(log_paused_ ? QStringLiteral(" Tiếp tục") : QStringLiteral(" Tạm dừng"));
    hold_button_->setIcon(log_paused_ ? icons_.play_small : icons_.pause_small);
    // On resuming, the queue is emptied into a local one and replayed from its oldest row. With A
    // held before B, inserting A and then B at the top leaves B above A, as if the log had never
    // been held.
    if (!log_paused_) {
        std::deque<LiveLogRow> pending;
        pending.swap(pending_rows_);
        for (const LiveLogRow& row : pending) {
            _insert(row);
        }
    }
}

// Held rows are dropped too, otherwise they would reappear on resuming. The hold itself stays as
// it was, so a held log remains held and empty.
void DashboardPage::clear_log() {
    log_table_->setRowCount(0);
    pending_rows_.clear();
    _reset_title_width();
}

// Returns the title column to its heading's width. Without this, one long title would keep the
// column wide after its row had been cleared.
void DashboardPage::_reset_title_width() {
    title_width_ = log_table_->horizontalHeader()->sectionSizeHint(2);
    log_table_->horizontalHeader()->resizeSection(2, title_width_);
}

// Writes the rows now in the table, so rows waiting behind a hold are not included. The table is
// read from the bottom up, which puts the oldest entry first in the file. The glyph column is
// skipped, and with it the level.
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
    // QSaveFile writes to a temporary file and replaces the target on commit. A failure before
    // that leaves an existing file at this path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray bytes = dashboard_log_csv(lines);
    // A short write counts as a failure: the partial data is discarded rather than committed. A
    // failing commit is reported through the return value as well.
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
    // An empty path means the user cancelled the dialog, which is no error and gets no message.
    if (path.isEmpty()) {
        return;
    }
    if (!write_log_csv(path)) {
        notify(this, QStringLiteral("Xuất log"), QStringLiteral("Không ghi được file log"),
               QStringLiteral("Không thể ghi vào “%1”. Hãy chọn thư mục khác.").arg(shown(path)));
    }
}

void DashboardPage::_start_stop() {
    // Before the first status the button still carries its start label, so a missing view is
    // treated like a stopped engine.
    const bool start = !shown_ || shown_->phase == Phase::STOPPED;
    Q_EMIT command(start ? EngineCommand::START : EngineCommand::STOP);
}

void DashboardPage::_pause_resume() {
    // Resuming sends the same START command as starting. With no status shown yet the button reads
    // as pause, and PAUSE is what it sends.
    const bool resume = shown_ && shown_->phase == Phase::PAUSED;
    Q_EMIT command(resume ? EngineCommand::START : EngineCommand::PAUSE);
}

void DashboardPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize size = event->size();
    const bool narrow = size.width() < NARROW_BELOW_WIDTH;
    // The current form is read from the column's maximum width, so there is no separate flag to
    // keep in step. On crossing the limit the two sides differ once and the column switches; later
    // sizes on the same side find them equal and skip the restyling.
    if (narrow != (right_column_->maximumWidth() == RIGHT_NARROW)) {
        right_column_->setFixedWidth(narrow ? RIGHT_NARROW : RIGHT_WIDE);
        // The narrow column keeps whole button texts and one-line values with less air: the
        // half-width buttons and the panels' sides give up a few pixels.
        const QString padding = narrow ? QStringLiteral("padding: 6px 6px;") : QString();
        // An empty style sheet removes the local padding, so the buttons fall back to the
        // inherited style when the page widens again.
        open_rdp_button_->setStyleSheet(padding);
        pause_resume_button_->setStyleSheet(padding);
        for (Panel* panel : {actions_panel_, details_panel_, stats_panel_}) {
            panel->body()->setContentsMargins(narrow ? 8 : 12, 10, narrow ? 8 : 12, 10);
        }
    }
    // Decided on every resize, independently of the width; a height equal to the limit still shows
    // the panel. If the surrounding column is hidden for setup, the panel appears only once
    // set_configured shows that column.
    flow_panel_->setVisible(size.height() >= FLOW_MIN_HEIGHT);
    stats_panel_->setVisible(size.height() >= STATS_MIN_HEIGHT);
}

bool open_folder(const std::filesystem::path& path, QWidget* parent) {
    const QString text = QString::fromStdString(platform::path_to_utf8(path));
    const QString title = QStringLiteral("Mở thư mục");
    std::error_code error;
    // An existing folder makes this return false without setting an error, so the error code is
    // what gets tested, not the result. The overload taking the code reports failures of the file
    // system there instead of throwing.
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
