#include "ui/pages/recovery_history_page.hpp"

#include "storage/database.hpp"
#include "ui/downtime.hpp"
#include "ui/widgets/downtime_timeline.hpp"
#include "ui/widgets/panel.hpp"

#include <QVBoxLayout>
#include <exception>

namespace halvex::ui {

namespace {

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
    auto* panel = new Panel(QStringLiteral("Thời gian mất kết nối"), QStringLiteral("clock"), this);
    timeline_ = new DowntimeTimeline(panel);
    panel->body()->addWidget(timeline_);
    add_above_table(panel);
}

std::vector<QStringList> RecoveryHistoryPage::rows() {
    const double earliest = since();
    const QString filter = filter_text().toLower();
    std::vector<QStringList> rows;
    for (const auto& action : db.recovery_history(MAX_ROWS)) {
        if (action.time < earliest) {
            continue;
        }
        QStringList row{
            _ts(action.time),    id_text(action.incident_id),  QString::fromStdString(action.kind),
            id_text(action.pid), optional_text(action.result), optional_text(action.message)};
        if (!filter.isEmpty() && !row.join(QLatin1Char(' ')).toLower().contains(filter)) {
            continue;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void RecoveryHistoryPage::refreshed() {
    try {
        timeline_->set(downtime_since(db, since(), now()));
    } catch (const std::exception& error) {
        static const Logger logger("halvex.ui.pages");
        logger.failure(spdlog::level::err, error, "downtime timeline refresh failed");
    }
}

} // namespace halvex::ui
