/*
 * Google Test cases that drive a real DashboardPage, SetupCard and open_folder through their
 * public calls and button clicks, then read the outcome from child widgets found by object name,
 * from signal spies, or from exported files. Statuses, day figures and log rows go in with times
 * built from the shared NOW, so the expected texts are fixed. Recent servers come from events
 * written under a StandinRoot, which therefore has to exist before a page or card starts looking.
 * Detection reports back later, so tests that depend on its end wait for a changed hint, a filled
 * list or a signal.
 */
#include "core/rdp_events.hpp"
#include "platform/standin/hooks.hpp"
#include "support/dashboard_test_support.hpp"
#include "support/gui_environment.hpp"
#include "support/status_samples.hpp"
#include "ui/named_child.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/pages/setup_card.hpp"
#include "ui/status_view.hpp"
#include "ui/texts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/flow_diagram.hpp"
#include "ui/widgets/key_value_list.hpp"
#include "ui/widgets/panel.hpp"
#include "ui/widgets/pill.hpp"
#include "ui/widgets/stat_box.hpp"
#include "ui/widgets/status_tile.hpp"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace halvex::ui {
namespace {

const auto* const qt_environment = test::gui_environment();

using test::NOW;
// The hint a card shows until a detection has reported. Tests wait for the hint to differ from
// this text, so it must match the card's wording exactly: with a mismatch those waits would end at
// once and prove nothing.
const QString INITIAL_HINT = QStringLiteral("Đang tìm các máy chủ bạn đã kết nối gần đây…");

using test::client;
using test::status;

// The set-up card's parts, under the card or the page that holds it.
QComboBox* setup_host(const QObject& parent) {
    return named_child<QComboBox>(parent, QStringLiteral("setup-host"));
}
QSpinBox* setup_port(const QObject& parent) {
    return named_child<QSpinBox>(parent, QStringLiteral("setup-port"));
}
QPushButton* setup_submit(const QObject& parent) {
    return named_child<QPushButton>(parent, QStringLiteral("setup-submit"));
}
QLabel* setup_hint(const QObject& parent) {
    return named_child<QLabel>(parent, QStringLiteral("setup-hint"));
}

// The glyph character, as the pill and the live log show it.
QString glyph_text(const char* name) {
    return QString(glyph(QString::fromLatin1(name)));
}

// Each test gets a fresh page that has not been configured and has seen no status. Tests that need
// events in place before the page is built use SetupCardTest instead.
class DashboardPageTest : public ::testing::Test {
protected:
    // The members are already built when this body runs, so hint() can read the page. It uses
    // EXPECT because Google Test's fatal assertions cannot be used in a constructor; a timeout
    // fails the test but its body still runs.
    DashboardPageTest() {
        // The constructor starts a detection: let it end before anything else happens.
        EXPECT_TRUE(test::wait_until([this] { return hint() != INITIAL_HINT; }));
    }

    // A part of the page by its object name.
    template <class T = QWidget> T* part(const char* name) const {
        // With the default T the part is a plain QWidget, which is enough for geometry and
        // visibility checks. Name the real type to reach its own accessors.
        return named_child<T>(page, QString::fromLatin1(name));
    }
    QPushButton* button(const char* name) const { return part<QPushButton>(name); }
    QTableWidget* log_table() const { return part<QTableWidget>("log-table"); }
    KeyValueList* details() const { return part<KeyValueList>("connection-details"); }

    QString hint() const { return setup_hint(page)->text(); }
    QString detail(const char* key) const { return details()->text(QString::fromLatin1(key)); }
    QString detail_style(const char* key) const {
        // An empty string means the value has no colour of its own; the tests compare with the
        // exact "color: …;" text.
        return details()->value(QString::fromLatin1(key))->styleSheet();
    }
    // Reads one column from top to bottom, so the newest row comes first. The columns are 0 time,
    // 1 glyph, 2 title and 3 detail. Each cell is dereferenced unchecked, so every row needs an
    // item in the column asked for.
    QStringList column(int c) const {
        QStringList texts;
        for (int row = 0; row < log_table()->rowCount(); ++row) {
            texts.append(log_table()->item(row, c)->text());
        }
        return texts;
    }

    test::StandinRoot root;
    DashboardPage page;
};

// The page shows the view of the status: every part lands in its widget.
TEST_F(DashboardPageTest, ShowsTheStatusView) {
    ClientSnapshot live = client(42, ClientPhase::CONNECTED);
    live.session_id = "3";
    EngineStatus s = status(Phase::NATIVE_RECONNECT_WAIT, HealthState::RECOVERING, {live});
    s.dry_run = true;
    s.stats.native_recoveries = 1;
    s.network_up = true;
    // Most expectations come from the same status_view the page is compared with, so this test
    // proves that each part reaches its widget. The wording itself is pinned only where a literal
    // is given.
    const StatusView v = status_view(s);
    page.update_status(s);

    // The pill's text starts with its glyph, hence endsWith for the label and a separate check for
    // the glyph.
    EXPECT_TRUE(part<Pill>("status-pill")->text().endsWith(v.pill.label));
    EXPECT_TRUE(part<Pill>("status-pill")->text().contains(glyph_text("sync")));
    EXPECT_TRUE(part<Pill>("status-pill")->styleSheet().contains(v.pill.color));
    EXPECT_EQ(part<Pill>("status-pill")->toolTip(), v.pill.tooltip);
    EXPECT_EQ(part<QLabel>("explanation-label")->text(), v.explanation);
    EXPECT_EQ(part<QLabel>("session-label")->text(), v.session_line);
    EXPECT_TRUE(
        part<QLabel>("monitoring-label")->text().contains(QStringLiteral("Giám sát: Đang chạy")));
    EXPECT_TRUE(
        part<QLabel>("monitoring-label")->text().contains(QStringLiteral("⚠ Chế độ an toàn")));
    const std::pair<StatusTile*, TileView> tiles[] = {
        {part<StatusTile>("network-tile"), v.network},
        {part<StatusTile>("service-tile"), v.service},
        {part<StatusTile>("client-tile"), v.client},
        {part<StatusTile>("session-tile"), v.session},
    };
    for (const auto& [tile, view] : tiles) {
        EXPECT_EQ(tile->value_text(), view.value);
        EXPECT_EQ(tile->sub_text(), view.sub);
    }
    EXPECT_EQ(part<FlowDiagram>("flow-diagram")->active(), v.flow_step);
    EXPECT_EQ(detail("state"), v.state.text);
    // The colour is checked as the complete style sheet of the value, so an extra rule on that
    // widget would fail here too.
    EXPECT_EQ(detail_style("state"), QStringLiteral("color: %1;").arg(AMBER));
    EXPECT_EQ(detail("phase"), v.phase_detail.text);
    EXPECT_EQ(detail("mode"), v.mode.text);
    EXPECT_EQ(detail_style("mode"), QStringLiteral("color: %1;").arg(AMBER));

    // A later view replaces every part that changed, and clears a colour that went away.
    s.dry_run = false;
    // The same page is updated again rather than a new one built: a fresh page could not show
    // whether the amber left by dry_run is removed.
    page.update_status(s);
    EXPECT_EQ(detail("mode"), QStringLiteral("Thực tế"));
    EXPECT_EQ(detail_style("mode"), QString());
    EXPECT_FALSE(
        part<QLabel>("monitoring-label")->text().contains(QStringLiteral("Chế độ an toàn")));
}

// Counts what restyles, re-fonts or re-tips a widget of the page.
class WidgetChanges : public QObject {
public:
    // Watches the root and the descendants that exist at this moment; a widget created later is
    // not counted. Build it after the page has settled.
    explicit WidgetChanges(QWidget& root) {
        root.installEventFilter(this);
        for (QWidget* child : root.findChildren<QWidget*>()) {
            child->installEventFilter(this);
        }
    }
    int count = 0;

protected:
    // Only counts. The base class returns false, so each event still reaches its widget and the
    // page behaves as it would without the filter.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::StyleChange:
        case QEvent::ToolTipChange:
        case QEvent::FontChange:
        case QEvent::EnabledChange:
        // Setting a new text on a label raises none of the events above, but it does cause a
        // repaint, so Paint is what reveals it.
        case QEvent::Paint:
            ++count;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

TEST_F(DashboardPageTest, AnUnchangedStatusSetsNothing) {
    page.set_configured(true, QStringLiteral("Văn phòng"), QStringLiteral("srv01:3389"));
    page.resize(1400, 900);
    // Hidden widgets receive no paint events, so the page has to be shown for the count to mean
    // anything.
    page.show();
    EngineStatus s =
        status(Phase::RETRY_WAIT, HealthState::RECOVERING, {client(5, ClientPhase::DISCONNECTED)});
    s.next_check_at = NOW + 30;
    s.incident_id = 3;
    page.update_status(s);
    // Showing, laying out and the first update leave paints queued. They are drained before the
    // counter is installed, or they would be counted against the unchanged status.
    QApplication::processEvents();

    WidgetChanges changes(page);
    page.update_status(s);
    // Qt defers repaints to the event loop, so the count is only complete once the pending events
    // have run.
    QApplication::processEvents();
    EXPECT_EQ(changes.count, 0);

    // A change sets what changed.
    s.next_check_at = NOW + 20;
    // The wait is told relative to NOW: NOW + 20 gives the 20 seconds expected below, where the
    // earlier status stood at 30.
    page.update_status(s);
    QApplication::processEvents();
    EXPECT_GT(changes.count, 0);
    EXPECT_EQ(detail("next"), QStringLiteral("sau 20 giây"));
}

TEST_F(DashboardPageTest, UntilTheFirstStatusItSaysItIsStarting) {
    page.set_configured(true, QStringLiteral("Văn phòng"), QStringLiteral("127.0.0.1 : 3390"));
    // Here a ready view is shown directly, without an engine status behind it. The port on the
    // service tile is taken from the address given to starting_view.
    page.show_status(starting_view(QStringLiteral("127.0.0.1:3390")));
    EXPECT_EQ(part<QLabel>("explanation-label")->text(),
              QStringLiteral("Đang khởi động giám sát…"));
    const QString monitoring = part<QLabel>("monitoring-label")->text();
    EXPECT_TRUE(monitoring.contains(QStringLiteral("Giám sát: Khởi động…")))
        << monitoring.toStdString();
    EXPECT_FALSE(monitoring.contains(QStringLiteral("Đã dừng")));
    EXPECT_EQ(part<StatusTile>("service-tile")->sub_text(), QStringLiteral("Cổng 3390"));
    for (const QPushButton* each : page.findChildren<QPushButton*>()) {
        // The page itself is not shown in this test, so isVisible() would be false for every
        // button and the loop would check nothing. isVisibleTo asks whether the button would
        // appear if the page did.
        if (each->isVisibleTo(&page)) {
            EXPECT_FALSE(each->text().trimmed().isEmpty()) << each->objectName().toStdString();
        }
    }
}

TEST_F(DashboardPageTest, ButtonsFollowThePhaseAndAskForCommands) {
    // One spy collects the commands of the whole test, and they are compared as a single sequence
    // at the end, so adding, removing or moving a click changes the expected list.
    QSignalSpy commands(&page, &DashboardPage::command);
    // Before any status: start, and pause, each with its label.
    EXPECT_EQ(button("start-stop")->text(), QStringLiteral(" Bắt đầu giám sát"));
    EXPECT_EQ(button("pause-resume")->text(), QStringLiteral(" Tạm dừng"));
    button("start-stop")->click();
    button("pause-resume")->click();

    page.update_status(status(Phase::STOPPED, HealthState::STOPPED));
    EXPECT_EQ(button("start-stop")->text(), QStringLiteral(" Bắt đầu giám sát"));
    EXPECT_EQ(style_role(*button("start-stop")), QStringLiteral("Success"));
    // While stopped, the pause button is disabled, so this step clicks only the start button and
    // adds a single "start".
    EXPECT_FALSE(button("pause-resume")->isEnabled());
    EXPECT_TRUE(
        part<QLabel>("monitoring-label")->text().contains(QStringLiteral("Giám sát: Đã dừng")));
    button("start-stop")->click();

    page.update_status(status(Phase::PAUSED, HealthState::PAUSED));
    EXPECT_EQ(button("start-stop")->text(), QStringLiteral(" Dừng giám sát"));
    EXPECT_EQ(style_role(*button("start-stop")), QStringLiteral("Danger"));
    EXPECT_EQ(button("pause-resume")->text(), QStringLiteral(" Tiếp tục"));
    EXPECT_TRUE(button("pause-resume")->isEnabled());
    button("start-stop")->click();
    // Resuming has no command of its own: in the paused phase this button asks for "start", the
    // fifth word of the expected list, right after the "stop" of the other button.
    button("pause-resume")->click();

    page.update_status(status(Phase::MONITORING, HealthState::CONNECTING));
    EXPECT_EQ(button("pause-resume")->text(), QStringLiteral(" Tạm dừng"));
    button("pause-resume")->click();
    button("reconnect")->click();

    QStringList words;
    for (const auto& args : commands) {
        // The spy keeps each argument as a QVariant. Turning the command into its word makes a
        // failed comparison readable.
        words.append(QString::fromUtf8(to_text(args.at(0).value<EngineCommand>()).data()));
    }
    EXPECT_EQ(words,
              (QStringList{"start", "pause", "start", "stop", "start", "pause", "reconnect"}));

    QSignalSpy rdp(&page, &DashboardPage::open_rdp);
    QSignalSpy logs(&page, &DashboardPage::open_logs);
    button("open-rdp")->click();
    button("open-logs")->click();
    EXPECT_EQ(rdp.count(), 1);
    EXPECT_EQ(logs.count(), 1);
}

TEST_F(DashboardPageTest, DayStatsAddAnOpenOutage) {
    // The open outage began 600 s before NOW and is added to the 300 s already closed: 900 s,
    // shown as 00:15:00. The value is red while an outage is open.
    page.update_day_stats(
        {.sessions = 4, .launches = 2, .failures = 1, .downtime = 300.0, .down_since = NOW - 600.0},
        NOW);
    EXPECT_EQ(part<StatBox>("sessions-today")->number()->text(), QStringLiteral("4"));
    EXPECT_EQ(part<StatBox>("launches-today")->number()->text(), QStringLiteral("2"));
    EXPECT_EQ(part<StatBox>("failures-today")->number()->text(), QStringLiteral("1"));
    EXPECT_EQ(detail("downtime"), QStringLiteral("00:15:00"));
    EXPECT_EQ(detail_style("downtime"), QStringLiteral("color: %1;").arg(RED));

    // Without down_since no outage is open, so the closed 300 s stand alone as 00:05:00 and the
    // red must be cleared. Fields left out of the initialiser take their defaults.
    page.update_day_stats({.downtime = 300.0}, NOW);
    EXPECT_EQ(detail("downtime"), QStringLiteral("00:05:00"));
    EXPECT_EQ(detail_style("downtime"), QString());
}

// After a restart the engine's counters begin anew: the details read the history instead, as
// the day's figures beside them do, whatever the status says.
TEST_F(DashboardPageTest, RecoveriesAndTheLatestDisconnectComeFromTheHistory) {
    // Until day figures arrive, the row shows a dash rather than a zero.
    EXPECT_EQ(detail("recovered"), QStringLiteral("—"));
    // The row shows the sum of both kinds, 1 + 2 = 3, and the tooltip gives the split.
    page.update_day_stats({.launches = 2,
                           .native_recoveries = 1,
                           .fallback_recoveries = 2,
                           .last_disconnect = NOW - 216.0},
                          NOW);
    EngineStatus fresh =
        status(Phase::MONITORING, HealthState::CONNECTED, {client(4312, ClientPhase::CONNECTED)});
    fresh.stats = {}; // a restarted engine has counted nothing yet
    // The status arrives after the history and carries zeroed counters. If the page took its
    // figures from there, the three recoveries would vanish here.
    page.update_status(fresh);
    EXPECT_EQ(detail("recovered"), QStringLiteral("3 lần"));
    EXPECT_EQ(details()->value(QStringLiteral("recovered"))->toolTip(),
              QStringLiteral("Windows tự nối lại: 1 · Halvex mở lại: 2"));
    EXPECT_EQ(detail("last_drop"), ago(NOW - 216.0));
    EXPECT_EQ(part<StatBox>("launches-today")->number()->text(), QStringLiteral("2"));
}

TEST_F(DashboardPageTest, LiveLogRowsShowLevelTitleAndDetail) {
    page.add_log(NOW, LogLevel::BAD, QStringLiteral("Mất kết nối"), QStringLiteral("mã 2308"));
    // Rows are inserted at the top, so this second one becomes row 0 and the BAD one moves down to
    // row 1.
    page.add_log(NOW + 1, LogLevel::INFO, QStringLiteral("Khác"), QStringLiteral("x"));
    QTableWidget* table = log_table();
    ASSERT_EQ(table->rowCount(), 2);
    // A quieter level keeps the title dark.
    EXPECT_EQ(table->item(0, 1)->text(), glyph_text("info"));
    EXPECT_EQ(table->item(0, 1)->foreground().color(), QColor(BLUE));
    EXPECT_EQ(table->item(0, 2)->foreground().color(), QColor(QStringLiteral("#0f172a")));
    EXPECT_EQ(table->item(1, 1)->text(), glyph_text("cancel"));
    EXPECT_EQ(table->item(1, 1)->foreground().color(), QColor(RED));
    EXPECT_EQ(table->item(1, 2)->foreground().color(), QColor(RED));
    EXPECT_TRUE(table->item(1, 2)->font().bold());
    // The expected time goes through the same local-time conversion, so the test holds in any time
    // zone. The cast drops any fraction of a second.
    EXPECT_EQ(table->item(1, 0)->text(),
              QDateTime::fromSecsSinceEpoch(static_cast<qint64>(NOW)).toString("HH:mm:ss"));
    EXPECT_EQ(table->item(1, 3)->toolTip(), QStringLiteral("mã 2308"));
}

TEST_F(DashboardPageTest, OutsideTextInTheLiveLogIsShownLiterally) {
    page.add_log(NOW, LogLevel::WARN, QStringLiteral("<b>bold</b>"),
                 QStringLiteral("server <i>x</i>\n\x1b[2Jgone"));
    const QTableWidgetItem* detail_cell = log_table()->item(0, 3);
    EXPECT_EQ(log_table()->item(0, 2)->text(), QStringLiteral("<b>bold</b>"));
    // Control characters become visible codes: the line feed reads \x0A and the escape character
    // \x1B, which keeps the detail on one line. The tags stay as typed because a table cell does
    // not interpret them.
    EXPECT_EQ(detail_cell->text(), QStringLiteral("server <i>x</i>\\x0A\\x1B[2Jgone"));
    // The tooltip would be taken for markup as it stands: it is escaped.
    EXPECT_TRUE(detail_cell->toolTip().contains(QStringLiteral("&lt;i&gt;x&lt;/i&gt;")));
}

TEST_F(DashboardPageTest, TheFiveHundredAndFirstRowDropsTheOldest) {
    // The titles run from 1 to 501, one more than the log holds, so "row 1" is the one that has to
    // go. The literals here and below rest on MAX_LOG_ROWS being 500.
    for (int i = 1; i <= MAX_LOG_ROWS + 1; ++i) {
        page.add_log(NOW + i, LogLevel::INFO, QStringLiteral("row %1").arg(i), {});
    }
    ASSERT_EQ(log_table()->rowCount(), MAX_LOG_ROWS);
    EXPECT_EQ(log_table()->item(0, 2)->text(), QStringLiteral("row 501"));
    EXPECT_EQ(log_table()->item(MAX_LOG_ROWS - 1, 2)->text(), QStringLiteral("row 2"));

    // Declared before the QFile, so the file is closed before the folder goes. Windows does not
    // normally let an open file be deleted.
    test::TempDir dir;
    const QString path = QString::fromStdString(platform::path_to_utf8(dir.path() / "log.csv"));
    ASSERT_TRUE(page.write_log_csv(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Header, 500 rows, and the empty rest after the last CR LF.
    ASSERT_EQ(lines.size(), MAX_LOG_ROWS + 2);
    EXPECT_TRUE(lines[1].contains(",row 2,"));
    EXPECT_TRUE(lines[MAX_LOG_ROWS].contains(",row 501,"));
}

TEST_F(DashboardPageTest, ExportedFileIsUtf8WithBomQuotingAndCrLf) {
    page.add_log(NOW, LogLevel::OK, QStringLiteral("Đã kết nối"), QStringLiteral("a,b"));
    page.add_log(NOW + 1, LogLevel::WARN, QStringLiteral("say \"hi\""), QString());
    test::TempDir dir;
    const QString path = QString::fromStdString(platform::path_to_utf8(dir.path() / "export.csv"));
    ASSERT_TRUE(page.write_log_csv(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray first_time =
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(NOW)).toString("HH:mm:ss").toUtf8();
    const QByteArray second_time =
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(NOW + 1)).toString("HH:mm:ss").toUtf8();
    // The whole file is compared byte for byte. A field with a comma or a quote is wrapped in
    // quotes, with inner quotes doubled, and an empty detail leaves its line ending in a bare
    // comma. The glyph column is not exported.
    const QByteArray expected = QByteArray("\xEF\xBB\xBF") +
                                QStringLiteral("Thời gian,Sự kiện,Chi tiết\r\n").toUtf8() +
                                first_time + QStringLiteral(",Đã kết nối,\"a,b\"\r\n").toUtf8() +
                                second_time + ",\"say \"\"hi\"\"\",\r\n";
    EXPECT_EQ(file.readAll(), expected);
}

TEST_F(DashboardPageTest, HeldRowsArriveOnResumeInTheirOrder) {
    page.add_log(NOW, LogLevel::INFO, QStringLiteral("A"), {});
    button("hold-log")->click();
    EXPECT_TRUE(page.log_paused());
    EXPECT_EQ(button("hold-log")->text(), QStringLiteral(" Tiếp tục"));
    for (const char* title : {"B", "C", "D"}) {
        page.add_log(NOW, LogLevel::INFO, QString::fromLatin1(title), {});
    }
    // Rows added during a hold do not touch the table; they wait inside the page.
    EXPECT_EQ(column(2), QStringList{"A"});

    button("hold-log")->click();
    EXPECT_EQ(button("hold-log")->text(), QStringLiteral(" Tạm dừng"));
    // The held rows are released in order of arrival, each going on top of the last, so B, C, D
    // read D, C, B from above, with A still at the bottom.
    EXPECT_EQ(column(2), (QStringList{"D", "C", "B", "A"}));
}

// A long hold keeps no more than the log can show; resuming shows the newest, in their order.
TEST_F(DashboardPageTest, HeldRowsStayBoundedToWhatTheLogShows) {
    page.add_log(NOW, LogLevel::INFO, QStringLiteral("before"), {});
    button("hold-log")->click();
    // With 500 rows in the log this is 1507 held rows, enough to overrun the limit several times
    // and not end on a multiple of it.
    constexpr int HELD = 3 * MAX_LOG_ROWS + 7;
    for (int i = 1; i <= HELD; ++i) {
        page.add_log(NOW + i, LogLevel::INFO, QStringLiteral("row %1").arg(i), {});
    }
    EXPECT_LE(page.held_rows(), static_cast<std::size_t>(MAX_LOG_ROWS));
    EXPECT_EQ(column(2), QStringList{"before"});

    button("hold-log")->click();
    EXPECT_EQ(page.held_rows(), 0u);
    const QStringList titles = column(2);
    ASSERT_EQ(titles.size(), MAX_LOG_ROWS);
    EXPECT_EQ(titles.front(), QStringLiteral("row %1").arg(HELD));
    // The oldest survivor is 1507 - 500 + 1 = row 1008. The row shown before the hold has been
    // pushed out as well, since the held rows fill the log by themselves.
    EXPECT_EQ(titles.back(), QStringLiteral("row %1").arg(HELD - MAX_LOG_ROWS + 1));
}

TEST_F(DashboardPageTest, ClearingDropsShownAndHeldRowsButKeepsHolding) {
    page.add_log(NOW, LogLevel::INFO, QStringLiteral("A"), {});
    button("hold-log")->click();
    page.add_log(NOW, LogLevel::INFO, QStringLiteral("B"), {});
    button("clear-log")->click();
    EXPECT_EQ(log_table()->rowCount(), 0);
    EXPECT_TRUE(page.log_paused());
    // Resuming is the real check for the held row: B would appear now if clearing had emptied only
    // the table.
    button("hold-log")->click();
    EXPECT_EQ(log_table()->rowCount(), 0);
}

TEST_F(DashboardPageTest, LayoutFollowsThePageSize) {
    // The right column is hidden on an unconfigured page, so a server has to be set before its
    // width can be measured.
    page.set_configured(true, QStringLiteral("Văn phòng"), QStringLiteral("srv01:3389"));
    page.show();
    // The sizes sit on both sides of each threshold: the right column widens at a width of 1180,
    // the flow panel needs a height of 680 and the statistics panel one of 640. The flow panel is
    // therefore the first to go as the page gets lower.
    const struct {
        QSize size;
        int right_width;
        bool flow, stats;
    } cases[] = {
        {{1179, 800}, RIGHT_NARROW, true, true}, {{1180, 800}, RIGHT_WIDE, true, true},
        {{1400, 680}, RIGHT_WIDE, true, true},   {{1400, 679}, RIGHT_WIDE, false, true},
        {{1400, 640}, RIGHT_WIDE, false, true},  {{1400, 639}, RIGHT_WIDE, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        page.resize(c.size);
        // Lets the resize and the layout that follows it take effect before the sizes are read.
        QApplication::processEvents();
        EXPECT_EQ(part("right-column")->width(), c.right_width);
        EXPECT_EQ(part("flow-panel")->isVisibleTo(&page), c.flow);
        EXPECT_EQ(part("stats-panel")->isVisibleTo(&page), c.stats);
    }
}

// Through an outage the tiles stay where they are at a given width: a longer text is elided
// in its tile and read whole in the tile's tooltip.
TEST_F(DashboardPageTest, TheTilesKeepOneLayoutAcrossStates) {
    page.set_configured(true, QStringLiteral("Văn phòng"), QStringLiteral("srv01:3389"));
    page.show();
    EngineStatus healthy =
        status(Phase::MONITORING, HealthState::CONNECTED, {client(4312, ClientPhase::CONNECTED)});
    healthy.network_up = true;
    healthy.server_reachable = true;
    // Same process as in the healthy status, now disconnected and with an error dialog. Together
    // with a second process it produces a long client text, which puts pressure on the tile's
    // width.
    auto dialog = client(4312, ClientPhase::DISCONNECTED);
    dialog.error_dialog = true;
    EngineStatus outage = status(Phase::NATIVE_RECONNECT_WAIT, HealthState::DISCONNECTED,
                                 {dialog, client(5678, ClientPhase::CONNECTING)});
    outage.network_up = false;
    outage.server_reachable = false;
    outage.incident_id = 1;
    const char* const tiles[] = {"network-tile", "service-tile", "client-tile", "session-tile"};
    const auto geometry = [&] {
        std::vector<QRect> boxes;
        for (const char* name : tiles) {
            boxes.push_back(part(name)->geometry());
        }
        return boxes;
    };
    // The page at the window's smallest size, its default one and a large screen's.
    for (const int width : {1032, 1340, 1700}) {
        SCOPED_TRACE(width);
        page.resize(width, 900);
        page.update_status(healthy);
        QApplication::processEvents();
        // The reference is taken anew for each width, because the tiles may differ between widths
        // but not between states at one width.
        const auto before = geometry();
        page.update_status(outage);
        QApplication::processEvents();
        EXPECT_EQ(geometry(), before) << "the tiles moved";
        for (const char* name : tiles) {
            const auto* tile = part<StatusTile>(name);
            // The labels must end inside the tile's contents, so a long text is cut within the
            // tile instead of running past its edge.
            EXPECT_LE(tile->value()->geometry().right(), tile->contentsRect().right()) << name;
            EXPECT_LE(tile->sub()->geometry().right(), tile->contentsRect().right()) << name;
            // The tooltip is compared with the full texts, which the tile keeps even when its
            // labels show shortened ones.
            EXPECT_TRUE(tile->toolTip().contains(tile->sub_text())) << name;
            EXPECT_TRUE(tile->toolTip().startsWith(tile->value_text())) << name;
        }
        EXPECT_EQ(part<StatusTile>("client-tile")->sub_text(),
                  QStringLiteral("PID 4312, 5678 · hộp thoại lỗi"));
        if (width >= 1340) { // the default window: every value whole
            for (const char* name : tiles) {
                const auto* tile = part<StatusTile>(name);
                // The label's own text is what is displayed, and it equals the full value only
                // when nothing was cut.
                EXPECT_EQ(tile->value()->text(), tile->value_text()) << name;
            }
        }
        page.update_status(healthy);
        QApplication::processEvents();
        EXPECT_EQ(geometry(), before) << "and back";
    }
}

TEST_F(DashboardPageTest, ConfiguredShowsTheSummaryAndUnconfiguredTheSetUpCard) {
    EXPECT_TRUE(part("setup-card")->isVisibleTo(&page));
    EXPECT_FALSE(part("summary")->isVisibleTo(&page));
    EXPECT_FALSE(part("right-column")->isVisibleTo(&page));

    // The name carries markup and the address an escape character: the first must appear as typed,
    // the second as the visible code \x1B.
    page.set_configured(true, QStringLiteral("Nhà <b>riêng</b>"), QStringLiteral("srv\x1b:3389"));
    EXPECT_FALSE(part("setup-card")->isVisibleTo(&page));
    EXPECT_TRUE(part("summary")->isVisibleTo(&page));
    EXPECT_TRUE(part("right-column")->isVisibleTo(&page));
    EXPECT_EQ(part<QLabel>("profile-label")->text(), QStringLiteral("Nhà <b>riêng</b>"));
    EXPECT_EQ(part<QLabel>("profile-label")->textFormat(), Qt::PlainText);
    EXPECT_EQ(part<QLabel>("server-label")->text(), QStringLiteral("srv\\x1B:3389"));

    page.set_configured(false);
    EXPECT_TRUE(part("setup-card")->isVisibleTo(&page));
    EXPECT_FALSE(part("summary")->isVisibleTo(&page));
    EXPECT_TRUE(test::wait_until([this] { return hint() != INITIAL_HINT; }));
}

class SetupCardTest : public ::testing::Test {
protected:
    test::StandinRoot root;
};

TEST_F(SetupCardTest, SubmittingSplitsOneColonOnly) {
    SetupCard card;
    QSignalSpy submitted(&card, &SetupCard::submitted);
    // With exactly one colon, the part before it is the host, and the part after it replaces the
    // spin box's port only if it is all digits: "srv01:3390" gives 3390, while "srv01:rdp" and
    // "srv01:+33" keep the spin box's value. Two or more colons leave the text whole, so IPv6
    // addresses survive. Spaces around the text are trimmed.
    const struct {
        QString typed;
        int spin;
        QString host;
        int port;
    } cases[] = {
        {"srv01", 3389, "srv01", 3389},
        {"  srv01  ", 3390, "srv01", 3390},
        {"srv01:3390", 3389, "srv01", 3390},
        {"srv01:rdp", 3391, "srv01", 3391},
        {"srv01:", 3392, "srv01", 3392},
        {"srv01:99999", 3389, "srv01", 99999}, // the configuration's validation rejects it
        {"srv01:+33", 3389, "srv01", 3389},
        {":3390", 3389, "", 3390},
        {"fe80::1", 3389, "fe80::1", 3389},
        {"::1", 3395, "::1", 3395},
        {"[2001:db8::5]:3390", 3389, "[2001:db8::5]:3390", 3389},
        {"a:b:c", 3389, "a:b:c", 3389},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Empties the spy so that the count of one, and index 0, belong to this case alone.
        submitted.clear();
        setup_host(card)->setEditText(c.typed);
        setup_port(card)->setValue(c.spin);
        setup_submit(card)->click();
        ASSERT_EQ(submitted.count(), 1);
        EXPECT_EQ(submitted.at(0).at(0).toString(), c.host);
        EXPECT_EQ(submitted.at(0).at(1).toInt(), c.port);
    }
}

TEST_F(SetupCardTest, EnterSubmitsAndAnEmptyHostOnlyWarns) {
    // A whole page is used rather than a bare card, so the test also covers the page passing the
    // card's request on through setup_requested.
    DashboardPage page;
    QSignalSpy requested(&page, &DashboardPage::setup_requested);
    // Detection has to finish first: its result writes to the same hint and could replace the
    // warning checked below.
    ASSERT_TRUE(test::wait_until([&] { return setup_hint(page)->text() != INITIAL_HINT; }));

    setup_host(page)->setEditText(QStringLiteral("   "));
    setup_submit(page)->click();
    EXPECT_EQ(requested.count(), 0);
    EXPECT_EQ(setup_hint(page)->text(), QStringLiteral("⚠ Vui lòng nhập địa chỉ máy chủ."));
    EXPECT_EQ(setup_hint(page)->styleSheet(), QStringLiteral("color: %1;").arg(RED));

    setup_host(page)->setEditText(QStringLiteral("10.0.0.5:3390"));
    // The key goes to the line edit inside the combo box, where the focus is when a user types an
    // address.
    QTest::keyClick(setup_host(page)->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(requested.at(0).at(1).toInt(), 3390);
}

void write_connecting(const std::string& server) {
    platform::standin::write_event({.channel = std::string(CHANNEL),
                                    .event_id = EVT_CONNECTING,
                                    .time = NOW,
                                    .pid = 4120,
                                    .activity_id = std::nullopt,
                                    .data = {{"Value", server}}});
}

// All three events carry the time NOW, so "newest first" is decided by the order of writing: the
// last one written leads both the hint and the list.
TEST_F(SetupCardTest, DetectionOffersRecentServersNewestFirst) {
    write_connecting("old.example.vn");
    // A right-to-left override would turn the rest of the line around.
    write_connecting("srv\u202e02:3390");
    write_connecting("new.example.vn");
    SetupCard card;
    card.detect();
    ASSERT_TRUE(test::wait_until([&] { return setup_hint(card)->text() != INITIAL_HINT; }));
    const QString hostile = QStringLiteral("srv\\u202E02:3390");
    EXPECT_EQ(setup_hint(card)->text(),
              QStringLiteral("Đã phát hiện kết nối gần đây: new.example.vn, %1, old.example.vn – "
                             "chọn trong danh sách hoặc nhập địa chỉ khác.")
                  .arg(hostile));
    ASSERT_EQ(setup_host(card)->count(), 3);
    EXPECT_EQ(setup_host(card)->itemText(1), hostile);
    // The field was empty: the most recent server is now its text.
    EXPECT_EQ(setup_host(card)->currentText(), QStringLiteral("new.example.vn"));

    // What the user typed meanwhile stays.
    setup_host(card)->setEditText(QStringLiteral("typed.example.vn"));
    card.detect();
    QSignalSpy detected(&card, &SetupCard::_detected);
    ASSERT_TRUE(detected.wait(15000));
    // Still three entries after a second detection: the list is not extended with the same servers
    // again.
    EXPECT_EQ(setup_host(card)->count(), 3);
    EXPECT_EQ(setup_host(card)->currentText(), QStringLiteral("typed.example.vn"));
}

// Told at once that a server is configured (as the main window does right after building it),
// the dashboard looks for no recent servers; one left unconfigured does.
TEST_F(SetupCardTest, AConfiguredDashboardDetectsNothing) {
    write_connecting("srv01.example.vn");
    DashboardPage configured;
    configured.set_configured(true, QStringLiteral("Văn phòng"), QStringLiteral("srv01:3389"));
    DashboardPage unconfigured;
    // The second page finding the server proves there was something to detect, so an empty list on
    // the configured page is not just an empty log.
    ASSERT_TRUE(test::wait_until([&] { return setup_host(unconfigured)->count() == 1; }));
    // Leaves extra time with the event loop running, so that a late result for the configured page
    // would show up before the checks.
    QTest::qWait(300);
    EXPECT_EQ(setup_host(configured)->count(), 0);
    EXPECT_EQ(setup_hint(configured)->text(), INITIAL_HINT);

    // Unconfigured later (the server removed): it looks then.
    configured.set_configured(false);
    EXPECT_TRUE(test::wait_until([&] { return setup_host(configured)->count() == 1; }));
}

// No event is written, so the log under the root offers no server. The signal must still come,
// since it is what lets the card replace its first hint.
TEST_F(SetupCardTest, NothingDetectedAsksForTheAddress) {
    SetupCard card;
    QSignalSpy detected(&card, &SetupCard::_detected);
    card.detect();
    ASSERT_TRUE(detected.wait(15000));
    EXPECT_EQ(
        setup_hint(card)->text(),
        QStringLiteral("Chưa thấy kết nối Remote Desktop nào gần đây – hãy nhập địa chỉ máy chủ."));
    EXPECT_EQ(setup_host(card)->count(), 0);
}

TEST_F(SetupCardTest, AResultForACardThatIsGoneIsDropped) {
    write_connecting("srv01");
    auto card = std::make_unique<SetupCard>();
    card->detect();
    // The card goes before the event loop has run again, so a result handed over through the loop
    // cannot have been delivered yet.
    card.reset();
    // The worker ends and its result finds no card: nothing happens.
    QTest::qWait(300);
}

class OpenFolderTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(OpenFolderTest, CreatesTheFolderAndSaysSoWhenNothingCanOpenIt) {
    // Neither "a" nor "logs" exists yet, so open_folder has to create both levels.
    const auto folder = dir.path() / "a" / "logs";
    // The offscreen platform has no desktop services: the notice is the only way out.
    test::DialogAnswerer answer(false);
    EXPECT_FALSE(open_folder(folder));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    ASSERT_EQ(answer.seen().size(), 1u);
    EXPECT_TRUE(answer.seen()[0].shows(QStringLiteral("Không mở được thư mục")));
    // The notice only informs, so it offers no cancel button.
    EXPECT_FALSE(answer.seen()[0].had_cancel);
}

// Stands in for the desktop by recording the addresses it is given. QDesktopServices finds the
// slot by its name at run time, so the class needs Q_OBJECT and, being defined in a .cpp file, the
// .moc include at the end.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

TEST_F(OpenFolderTest, HandsTheFolderToTheDesktop) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    const auto folder = dir.path() / "logs";
    EXPECT_TRUE(open_folder(folder));
    // The handler is global to the program and refers to a local object. It is removed before the
    // ASSERT below, which could otherwise return early and leave it pointing at a destroyed
    // catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(catcher.urls.size(), 1);
    // Compared as a local path, so the test does not depend on how the URL encodes the folder's
    // characters.
    EXPECT_EQ(catcher.urls.front().toLocalFile(),
              QString::fromStdString(platform::path_to_utf8(folder)));
}

} // namespace
} // namespace halvex::ui

#include "test_dashboard_page.moc"
