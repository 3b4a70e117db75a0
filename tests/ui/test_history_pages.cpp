/*
 * Drives the activity log and recovery history pages over a test history with a fixed clock, and
 * checks their rows, periods, filters, CSV export and downtime band. A test writes events, actions
 * or phase changes into the fixture's history, and a page on the same database picks them up when
 * it is refreshed, shown or given another period. Typed filters and scheduled refreshes pass
 * through a debounce timer, and the band is computed on a worker thread, so those tests wait for
 * the result. CSV quoting, duration wording and timestamps are also tested without a page.
 */
#include "core/rdp_events.hpp"
#include "support/gui_environment.hpp"
#include "support/history_support.hpp"
#include "ui/named_child.hpp"
#include "ui/pages/activity_log_page.hpp"
#include "ui/pages/recovery_history_page.hpp"
#include "ui/widgets/downtime_timeline.hpp"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <ctime>
#include <gtest/gtest.h>

namespace halvex::ui {
namespace {

const auto* const qt_environment = test::gui_environment();

// Half past midnight, local time: the last hour reaches back into yesterday.
double half_past_midnight() {
    // Built from a local date and time, so expected texts such as "2027-01-14 23:50:00" hold in
    // whatever zone the tests run.
    return static_cast<double>(QDateTime(QDate(2027, 1, 15), QTime(0, 30)).toSecsSinceEpoch());
}

// A file that cannot be opened yields a marker rather than empty bytes, so a failed comparison
// tells a missing file from an empty one.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A part of a page by its object name.
template <class T> T* part(const TablePage& page, const char* name) {
    // Takes a const page yet returns a mutable child, so a test can click, type and select through
    // it.
    return named_child<T>(page, QString::fromLatin1(name));
}

QStringList column(const std::vector<QStringList>& rows, int index) {
    QStringList cells;
    // QStringList::value() gives an empty string for an index past the end, so a short row shows
    // up as a failed comparison instead of an assertion inside Qt.
    for (const auto& row : rows) {
        cells.push_back(row.value(index));
    }
    return cells;
}

// Builds the event that carries a disconnect reason. The value stays a string so that tests can
// also store one that is not a number, and the "Disconnect Reason" name marks it as a reason.
RdpEvent disconnect_event(std::int64_t record, double time, std::string value) {
    RdpEvent e;
    e.record_id = record;
    e.event_id = EVT_DISCONNECTED;
    e.time = time;
    e.pid = 4312;
    e.data = {{"Value", std::move(value)}, {"Name", "Disconnect Reason"}};
    return e;
}

// GoogleTest constructs a new fixture for each test, so every test has its own history and export
// directory and starts at the same moment.
class HistoryPages : public ::testing::Test {
protected:
    HistoryPages() { history.now = half_past_midnight(); }

    TablePage::Clock clock() {
        // Reads history.now on each call instead of copying it, so a page follows a changed clock.
        // The lambda holds the fixture's address; pages are locals of the test bodies and go away
        // first.
        return [this] { return history.now; };
    }

    test::HistoryFile history;
    test::TempDir out;
};

TEST_F(HistoryPages, PeriodsReachBackFromNowAcrossMidnight) {
    const double now = history.now;
    // The four changes lie 40 minutes, 70 minutes, 2 days and 10 days back, so each longer period
    // takes in exactly one more row.
    history.phase_change(now - 40 * 60, Phase::MONITORING, Phase::NATIVE_RECONNECT_WAIT); // 23:50
    history.phase_change(now - 70 * 60, Phase::STOPPED, Phase::MONITORING);               // 23:20
    history.phase_change(now - 2 * 86400, Phase::STOPPED, Phase::PAUSED);
    history.phase_change(now - 10 * 86400, Phase::PAUSED, Phase::STOPPED);

    ActivityLogPage page(history.db(), clock());
    EXPECT_EQ(part<QComboBox>(page, "period")->currentText(), QStringLiteral("24 giờ qua"));
    // Index 0 is the last hour, 1 the last day, 2 the last seven days (604800 = 7 * 86400), and 3
    // has no lower limit, given as 0.0.
    const struct {
        int index;
        double since;
        int rows;
    } cases[] = {{0, now - 3600, 1}, {1, now - 86400, 2}, {2, now - 604800, 3}, {3, 0.0, 4}};
    for (const auto& c : cases) {
        part<QComboBox>(page, "period")->setCurrentIndex(c.index); // refreshes at once
        EXPECT_DOUBLE_EQ(page.since(), c.since) << c.index;
        EXPECT_EQ(page.shown_rows().size(), static_cast<std::size_t>(c.rows)) << c.index;
        EXPECT_EQ(part<QTableWidget>(page, "history-table")->rowCount(), c.rows) << c.index;
        EXPECT_EQ(part<QLabel>(page, "row-count")->text(),
                  QString::number(c.rows) + QStringLiteral(" dòng"));
    }
    // Newest first, stamped with yesterday's date.
    EXPECT_EQ(page.shown_rows().front().value(0), QStringLiteral("2027-01-14 23:50:00"));
    EXPECT_EQ(part<QTableWidget>(page, "history-table")->item(0, 1)->text(),
              QStringLiteral("STATE"));

    // The actions are added after the page is built; changing the period makes it query again.
    // They go in oldest first, so the order a, b, c below comes from the page's sorting.
    RecoveryHistoryPage recovery(history.db(), clock());
    history.action(now - 3 * 86400, "LAUNCH_CLIENT", 9, 2, "failed", "c");
    history.action(now - 70 * 60, "CLOSE_CLIENT", 10, 1, "ok", "b");
    history.action(now - 40 * 60, "LAUNCH_CLIENT", 11, 1, "launched", "a");
    part<QComboBox>(recovery, "period")->setCurrentIndex(0);
    EXPECT_EQ(column(recovery.shown_rows(), 5), QStringList{QStringLiteral("a")});
    part<QComboBox>(recovery, "period")->setCurrentIndex(3);
    // The outer parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(column(recovery.shown_rows(), 5), (QStringList{"a", "b", "c"}));
}

TEST_F(HistoryPages, ADisconnectValueGetsTheReasonDescription) {
    const double now = history.now;
    // The "soon" event is ten seconds newer, so it takes row 0 and the numeric one row 1.
    history.db().add_events(
        "home", {disconnect_event(1, now - 30, "2308"), disconnect_event(2, now - 20, "soon")});
    ActivityLogPage page(history.db(), clock());
    page.refresh();
    ASSERT_EQ(page.shown_rows().size(), 2u);
    const QString numeric = page.shown_rows()[1].value(2);
    EXPECT_TRUE(
        numeric.endsWith(QStringLiteral("  → ") + QString::fromStdString(describe_reason(2308))))
        << numeric.toStdString();
    EXPECT_TRUE(numeric.startsWith(QStringLiteral("id=1026 pid=4312 rec=1 {")));
    EXPECT_FALSE(page.shown_rows()[0].value(2).contains(QStringLiteral("→")));

    // Each case replaces %1 with its own value, leaving the rest of the detail text the same.
    const QString data = QStringLiteral("id=1026 pid=1 rec=3 {\"Value\": \"%1\", \"Name\": "
                                        "\"Disconnect Reason\"}");
    // A description is added only when the kind is EVENT, the text has the reason marker and the
    // whole value is a number. "3x" must not pass as 3, and a detail that fails a condition comes
    // back unchanged.
    const struct {
        QString kind;
        QString detail;
        bool described;
    } cases[] = {
        {"EVENT", data.arg("3"), true},
        {"EVENT", data.arg("-"), false},
        {"EVENT", data.arg(""), false},
        {"EVENT", data.arg("3x"), false},
        {"STATE", data.arg("3"), false},                                // only events
        {"EVENT", QStringLiteral("id=1026 {\"Value\": \"3\"}"), false}, // no reason marker
    };
    for (const auto& c : cases) {
        const QString shown = with_reason_description(c.kind, c.detail);
        EXPECT_EQ(shown != c.detail, c.described) << c.detail.toStdString();
        if (c.described) {
            EXPECT_EQ(shown, c.detail + QStringLiteral("  → ") +
                                 QString::fromStdString(describe_reason(3)));
        }
    }
}

TEST_F(HistoryPages, FiltersIgnoreCaseIncludingVietnameseLetters) {
    const double now = history.now;
    // One row has its Vietnamese words in mixed case and the filters below use other cases, so
    // folding only ASCII letters would miss "đã mở" and "ĐÃ".
    history.action(now - 50, "CLOSE_CLIENT", 7, 3, "ok", "Đã đóng cửa sổ");
    history.action(now - 40, "LAUNCH_CLIENT", 8, 3, "launched", "Đã MỞ lại Remote Desktop");

    RecoveryHistoryPage recovery(history.db(), clock());
    ActivityLogPage activity(history.db(), clock());
    for (TablePage* page : std::initializer_list<TablePage*>{&recovery, &activity}) {
        // Showing a page loads its rows at once, and the debounce starts only for a visible page,
        // so this has to come before typing.
        page->show();
        ASSERT_EQ(page->shown_rows().size(), 2u);
        // "launch" matches the action name rather than the message, the blanks around "đã mở" are
        // trimmed, and an empty filter brings back both rows.
        const struct {
            QString filter;
            int rows;
        } cases[] = {{"launch", 1}, {"  đã mở  ", 1}, {"ĐÃ", 2}, {"xyz", 0}, {"", 2}};
        for (const auto& c : cases) {
            part<QLineEdit>(*page, "filter")->setText(c.filter);
            // Typing waits for the debounce; a refresh right away would show the old rows.
            EXPECT_TRUE(page->debounce().isActive());
            QTRY_COMPARE_WITH_TIMEOUT(page->shown_rows().size(), static_cast<std::size_t>(c.rows),
                                      2000);
        }
        page->hide();
    }
}

// Both std::nullopt and 0 mean that there is no number to show, so neither may appear as "0". The
// newest action, with real numbers, comes first in the expected columns.
TEST_F(HistoryPages, AbsentOrZeroIdsShowEmptyCells) {
    const double now = history.now;
    history.action(now - 30, "LAUNCH_CLIENT", std::nullopt, std::nullopt, "blocked", "x");
    history.action(now - 20, "CLOSE_CLIENT", 0, 0, "ok", "y");
    history.action(now - 10, "LAUNCH_CLIENT", 4120, 12, "launched", "z");
    RecoveryHistoryPage page(history.db(), clock());
    page.refresh();
    ASSERT_EQ(page.shown_rows().size(), 3u);
    EXPECT_EQ(column(page.shown_rows(), 1), (QStringList{"12", "", ""}));
    EXPECT_EQ(column(page.shown_rows(), 3), (QStringList{"4120", "", ""}));
    EXPECT_EQ(page.shown_rows()[2].value(2), QStringLiteral("LAUNCH_CLIENT"));
    EXPECT_EQ(part<QTableWidget>(page, "history-table")->columnCount(), 6);
}

TEST_F(HistoryPages, ExportWritesTheShownRowsAsCsv) {
    const QString target = QString::fromStdString((out.path() / "out.csv").string());
    ActivityLogPage page(history.db(), clock());
    QString proposed;
    // Stands in for the save dialog, which would otherwise block the test, and records the file
    // name the page proposes.
    page.set_file_chooser([&](QWidget*, const QString& name) {
        proposed = name;
        return target;
    });

    // Nothing shown yet: the header alone, with the byte-order mark and CR LF.
    part<QPushButton>(page, "export-csv")->click();
    // The name comes from the page's clock, 00:30 on the fixed day, not from the real time.
    EXPECT_EQ(proposed, QStringLiteral("halvex-20270115-0030.csv"));
    EXPECT_EQ(read_file(target),
              QByteArray("\xEF\xBB\xBF") + QStringLiteral("Thời gian,Loại,Chi tiết\r\n").toUtf8());

    // The rows as last shown, not a new query; quotes only where needed.
    history.phase_change(history.now - 5, Phase::MONITORING, Phase::RETRY_WAIT,
                         "new client failed (x, \"y\"); retry in 5s");
    page.refresh();
    // Stored after the refresh, so it must be absent from the file: the export takes the rows on
    // display.
    history.phase_change(history.now - 1, Phase::RETRY_WAIT, Phase::CHECKING);
    part<QPushButton>(page, "export-csv")->click();
    // The clock minus 5 seconds gives 00:29:55. The detail contains a comma and quotes, so it is
    // enclosed in quotes and each inner quote is doubled; the time and kind stay bare.
    EXPECT_EQ(
        read_file(target),
        QByteArray("\xEF\xBB\xBF") +
            QStringLiteral("Thời gian,Loại,Chi tiết\r\n2027-01-15 00:29:55,STATE,\"MONITORING "
                           "-> RETRY_WAIT | UNKNOWN | new client failed (x, \"\"y\"\"); "
                           "retry in 5s\"\r\n")
                .toUtf8());

    // Cancelling writes nothing.
    QFile::remove(target);
    // An empty path is how the chooser reports a cancelled dialog.
    page.set_file_chooser([](QWidget*, const QString&) { return QString(); });
    part<QPushButton>(page, "export-csv")->click();
    EXPECT_FALSE(QFile::exists(target));
}

TEST(Csv, QuotesOnlyFieldsThatNeedIt) {
    // A comma, a quote, a line feed or a carriage return each force quotes. A semicolon, non-ASCII
    // letters and an empty field do not.
    const struct {
        const char* field;
        const char* written;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"Sự cố; Kết quả", "Sự cố; Kết quả"},
    };
    for (const auto& c : cases) {
        // One column and one row keep the field as the only variable. The header is "h" for a
        // reason: a letter from a to f right after \xBF would be read as part of the hex escape.
        EXPECT_EQ(csv_bytes({QStringLiteral("h")}, {{QString::fromUtf8(c.field)}}),
                  QByteArray("\xEF\xBB\xBFh\r\n") + QByteArray(c.written) + "\r\n")
            << c.field;
    }
}

TEST_F(HistoryPages, AFailedExportIsReportedAndThePageStaysUsable) {
    RecoveryHistoryPage page(history.db(), clock());
    // The directory "missing" is never created, so the file cannot be opened for writing.
    const QString nowhere = QString::fromStdString((out.path() / "missing" / "x.csv").string());
    page.set_file_chooser([&](QWidget*, const QString&) { return nowhere; });
    // Must exist before the click, because the error dialog is modal and click() does not return
    // until it has been answered.
    test::DialogAnswerer answerer(true);
    part<QPushButton>(page, "export-csv")->click();
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("Xuất CSV"));
    EXPECT_EQ(answerer.seen()[0].heading, QStringLiteral("Không xuất được tệp CSV"));
    EXPECT_TRUE(answerer.seen()[0].message.startsWith(nowhere));
    EXPECT_FALSE(QFile::exists(nowhere));

    // A new row loaded through the refresh button shows that the page still works after the error.
    history.action(history.now - 1, "LAUNCH_CLIENT", 5, 1, "launched", "ok");
    part<QPushButton>(page, "refresh")->click();
    EXPECT_EQ(page.shown_rows().size(), 1u);
}

TEST_F(HistoryPages, AHiddenPageIgnoresScheduledRefreshesAndShowingRefreshes) {
    history.phase_change(history.now - 5, Phase::STOPPED, Phase::MONITORING);
    ActivityLogPage page(history.db(), clock());
    // A hidden page does not even start the timer; it can skip the request because showing it
    // reloads the rows anyway.
    page.schedule_refresh();
    EXPECT_FALSE(page.debounce().isActive());
    // Waits past the full debounce time, so a refresh that was merely late would be caught too.
    QTest::qWait(TablePage::DEBOUNCE_MS + 100);
    EXPECT_TRUE(page.shown_rows().empty());

    page.show();
    EXPECT_EQ(page.shown_rows().size(), 1u);

    // Visible: a phase change refreshes once the debounce runs out.
    history.phase_change(history.now - 1, Phase::MONITORING, Phase::NATIVE_RECONNECT_WAIT);
    page.schedule_refresh();
    // Still the old count: the new row may appear only after the debounce.
    EXPECT_EQ(page.shown_rows().size(), 1u);
    QTRY_COMPARE_WITH_TIMEOUT(page.shown_rows().size(), std::size_t{2}, 2000);
}

TEST_F(HistoryPages, TheRecoveryPageDrawsTheDowntimeOfItsPeriod) {
    const double now = history.now;
    // This change lies before the 24-hour period the page opens with. It adds no outage, but it
    // tells which state the period starts in, hence the connected first segment.
    history.phase_change(now - 3 * 86400, Phase::STOPPED, Phase::MONITORING);
    // The first outage runs from 600 to 540 seconds ago, 60 seconds in all. The one that begins
    // 120 seconds ago has no end and counts up to now, giving two outages and 180 seconds, the "3
    // phút" of the summary.
    history.phase_change(now - 600, Phase::MONITORING, Phase::NATIVE_RECONNECT_WAIT);
    history.phase_change(now - 540, Phase::NATIVE_RECONNECT_WAIT, Phase::MONITORING);
    history.phase_change(now - 120, Phase::MONITORING, Phase::WAITING_NETWORK);

    RecoveryHistoryPage page(history.db(), clock());
    page.show();
    // The band is worked out on a worker thread and drawn when it is done.
    EXPECT_TRUE(page.timeline_pending());
    QTRY_VERIFY_WITH_TIMEOUT(!page.timeline_pending(), 5000);
    const Downtime& day = part<DowntimeTimeline>(page, "downtime-timeline")->downtime();
    EXPECT_DOUBLE_EQ(day.start, now - 86400);
    EXPECT_EQ(day.segments.front().kind, DowntimeKind::CONNECTED); // carried in
    EXPECT_EQ(day.outages, 2);
    EXPECT_TRUE(day.outage_open);
    EXPECT_DOUBLE_EQ(day.down_seconds, 60 + 120);
    EXPECT_EQ(
        part<DowntimeTimeline>(page, "downtime-timeline")->summary_label()->text(),
        QStringLiteral("Mất kết nối 2 lần, tổng cộng 3 phút – lần gần nhất vẫn đang diễn ra."));

    // The band answers with the segment under the pointer.
    page.resize(900, 700);
    // Lets the layout settle at the new size before the band's rectangle is read.
    QTest::qWait(20);
    const QRect band = part<DowntimeTimeline>(page, "downtime-timeline")->band_rect();
    ASSERT_FALSE(band.isEmpty());
    // Two minutes out of a day is barely more than one pixel in a window 900 wide, so this also
    // checks that a very short segment at the end can be hit.
    const auto* last = part<DowntimeTimeline>(page, "downtime-timeline")
                           ->segment_at(QPoint(band.right() - 1, band.center().y()));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->phase, Phase::WAITING_NETWORK);
    // The start is 00:30 minus 120 seconds, 00:28:00. An open segment names the present as its end
    // instead of giving a time.
    EXPECT_EQ(segment_tooltip(*last),
              QStringLiteral("Chờ có mạng / server\nTừ: 2027-01-15 00:28:00\nĐến: bây giờ (vẫn "
                             "đang diễn ra)\nThời lượng: 2 phút"));
    const auto* first = part<DowntimeTimeline>(page, "downtime-timeline")
                            ->segment_at(QPoint(band.left() + 1, band.center().y()));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, DowntimeKind::CONNECTED);

    history.db().clear_history();
    page.refresh();
    // The refresh hands the band to the worker again, so the empty-history text can be read only
    // after it finishes.
    QTRY_VERIFY_WITH_TIMEOUT(!page.timeline_pending(), 5000);
    EXPECT_EQ(part<DowntimeTimeline>(page, "downtime-timeline")->summary_label()->text(),
              QStringLiteral("Chưa có dữ liệu trong khoảng thời gian này."));
    page.hide();
}

TEST(DowntimeWords, TwoLargestUnits) {
    // Zero units and anything below the second unit are dropped: 3605 seconds is "1 giờ", since
    // the minutes are 0 and the 5 seconds come third. Fractions are cut, so 45.9 gives 45, but 0.4
    // reads "under 1 second" rather than 0. A negative length counts as 0.
    const struct {
        double seconds;
        const char* words;
    } cases[] = {{0, "0 giây"},       {0.4, "dưới 1 giây"},
                 {45.9, "45 giây"},   {90, "1 phút 30 giây"},
                 {3600 + 5, "1 giờ"}, {2 * 86400 + 3 * 3600 + 60, "2 ngày 3 giờ"},
                 {-3, "0 giây"}};
    for (const auto& c : cases) {
        EXPECT_EQ(duration_words(c.seconds), QString::fromUtf8(c.words)) << c.seconds;
    }
}

// The quick formatter agrees with the zone's own rules across daylight-saving changes, also in
// a zone whose offset is not a whole number of hours.
TEST(Timestamps, FollowTheLocalZoneAcrossClockChanges) {
    // TZ belongs to the whole process, so the old value is kept and put back for the tests that
    // follow.
    const QByteArray kept = qgetenv("TZ");
    const struct {
        const char* zone;
        qint64 change; // a clock change, UTC
    } cases[] = {{"Europe/Berlin", 1806195600}, {"America/St_Johns", 1805002200}};
    for (const auto& c : cases) {
        qputenv("TZ", c.zone);
        ::tzset();
        // Confirms that the offset really changes at this second. If the zone were not available,
        // the loop below would run over a constant offset and prove nothing.
        ASSERT_NE(QDateTime::fromSecsSinceEpoch(c.change - 1).offsetFromUtc(),
                  QDateTime::fromSecsSinceEpoch(c.change).offsetFromUtc())
            << c.zone;
        // Covers three hours on either side of the change in steps of 433 seconds; as that is not
        // a whole number of minutes, the seconds field varies as well.
        for (qint64 t = c.change - 3 * 3600; t < c.change + 3 * 3600; t += 7 * 60 + 13) {
            // The added 0.9 must be cut off: rounding would show the next second.
            EXPECT_EQ(TablePage::_ts(static_cast<double>(t) + 0.9),
                      QDateTime::fromSecsSinceEpoch(t).toString("yyyy-MM-dd HH:mm:ss"))
                << c.zone << " " << t;
        }
    }
    // qgetenv() returns a null array for an unset variable and an empty one for an empty variable.
    // The two differ for the C library, where an empty TZ means UTC and an unset one means the
    // system's zone, so each is restored as it was.
    if (kept.isNull()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", kept);
    }
    ::tzset();
}

} // namespace
} // namespace halvex::ui
