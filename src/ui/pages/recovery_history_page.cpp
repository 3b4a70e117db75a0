/*
 * Lists the stored recovery actions as table rows and feeds the downtime band above them. rows()
 * reads and filters on the calling thread, while refreshed() queues the band's computation on a
 * single worker thread and gets the result back through a queued call. A ticket number ties the
 * two ends together: a result is drawn only while its ticket is still the latest. The destructor
 * waits for the worker, which uses both the page and its database.
 */
#include "ui/pages/recovery_history_page.hpp"

#include "core/log.hpp"
#include "storage/database.hpp"
#include "storage/downtime.hpp"
#include "ui/widgets/downtime_timeline.hpp"
#include "ui/widgets/panel.hpp"

#include <QMetaObject>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace halvex::ui {

namespace {

// A missing id and an id of 0 both give an empty cell.
QString id_text(const std::optional<std::int64_t>& id) {
    return id && *id != 0 ? QString::number(*id) : QString();
}

QString optional_text(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

} // namespace

RecoveryHistoryPage::RecoveryHistoryPage(Database& database, Clock clock, QWidget* parent)
    : TablePage(database, QStringLiteral("Lịch sử khôi phục"),
                {QStringLiteral("Thời gian"), QStringLiteral("Sự cố"), QStringLiteral("Hành động"),
                 QStringLiteral("PID"), QStringLiteral("Kết quả"), QStringLiteral("Ghi chú")},
                std::move(clock), parent) {
    // With one thread the jobs run in the order they were queued, so outdated ones reach the
    // ticket check and return before the latest starts.
    worker_.setMaxThreadCount(1);
    auto* panel = new Panel(QStringLiteral("Thời gian mất kết nối"), QStringLiteral("clock"), this);
    timeline_ = new DowntimeTimeline(panel);
    timeline_->setObjectName(QStringLiteral("downtime-timeline"));
    panel->body()->addWidget(timeline_);
    add_above_table(panel);
}

std::vector<QStringList> RecoveryHistoryPage::rows() {
    const double earliest = since();
    const QString filter = filter_text().toLower();
    std::vector<QStringList> rows;
    for (const auto& action : db.recovery_history(MAX_ROWS)) {
        // The row limit was applied by the query already, so the period and the filter can only
        // shorten the list.
        if (action.time < earliest) {
            continue;
        }
        QStringList row{
            _ts(action.time),    id_text(action.incident_id),  QString::fromStdString(action.kind),
            id_text(action.pid), optional_text(action.result), optional_text(action.message)};
        // The filter is matched against the whole row joined by spaces, ignoring case, so a phrase
        // may also match across two neighbouring columns.
        if (!filter.isEmpty() && !row.join(QLatin1Char(' ')).toLower().contains(filter)) {
            continue;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

RecoveryHistoryPage::~RecoveryHistoryPage() {
    // The worker reads the shared history and posts back here: let it finish first.
    ticket_ = -1;
    // Jobs still queued see ticket -1 and return at once; one already past the check runs to its
    // end.
    worker_.waitForDone();
}

// The period's bounds are read here, on the calling thread, and copied into the job, so the worker
// never calls since() or now() itself.
void RecoveryHistoryPage::refreshed() {
    const int ticket = ++ticket_;
    const double from = since();
    const double until = now();
    Database& history = db;
    worker_.start([this, ticket, from, until, &history] {
        if (ticket != ticket_) {
            return; // a newer refresh is queued behind this one
        }
        try {
            auto downtime = downtime_since(history, from, until);
            QMetaObject::invokeMethod(
                this, [this, ticket, downtime = std::move(downtime)] { _draw(ticket, downtime); },
                Qt::QueuedConnection);
        } catch (const std::exception& error) {
            static const Logger logger("halvex.ui.pages");
            logger.failure(spdlog::level::err, error, "downtime timeline refresh failed");
            // A failed refresh counts as drawn, or timeline_pending() would stay true. The band
            // keeps its earlier picture, and max() keeps the number from going back.
            QMetaObject::invokeMethod(
                this, [this, ticket] { drawn_ticket_ = std::max(drawn_ticket_, ticket); },
                Qt::QueuedConnection);
        }
    });
}

void RecoveryHistoryPage::_draw(int ticket, const Downtime& downtime) {
    // The ticket is checked again because a refresh may have started while this result waited in
    // the event queue: result 3 is dropped once ticket_ is 4.
    if (ticket < drawn_ticket_ || ticket != ticket_) {
        return;
    }
    drawn_ticket_ = ticket;
    timeline_->set(downtime);
}

} // namespace halvex::ui
