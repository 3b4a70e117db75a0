/*
 * Feeds the activity table: rows() queries the database with the page's filter text and start
 * time, at most MAX_ROWS entries, and turns each into time, kind and detail. On the way,
 * with_reason_description looks for a numeric code in a disconnect event's detail and appends its
 * meaning.
 */
#include "ui/pages/activity_log_page.hpp"

#include "core/rdp_events.hpp"
#include "storage/database.hpp"

#include <charconv>

namespace halvex::ui {

namespace {

// The form in which the history writes an event's data item named Value.
const QString VALUE_MARKER = QStringLiteral("\"Value\": \"");

// The whole text must be a number: "+12" gives 12, while "", "+" and "12a" give nothing. A
// character outside Latin-1 becomes "?" and fails too.
std::optional<int> decimal(const QString& text) {
    const QByteArray digits = text.toLatin1();
    int value = 0;
    const char* first = digits.constData();
    const char* last = first + digits.size();
    // std::from_chars accepts a minus sign but no plus, so the plus is skipped here.
    if (first != last && *first == '+') {
        ++first;
    }
    const auto [end, error] = std::from_chars(first, last, value);
    if (first == last || error != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

} // namespace

QString with_reason_description(const QString& kind, const QString& detail) {
    if (kind != QStringLiteral("EVENT") || !detail.contains(QStringLiteral("Disconnect Reason"))) {
        return detail;
    }
    const qsizetype at = detail.indexOf(VALUE_MARKER);
    if (at < 0) {
        return detail;
    }
    // For a detail holding "Value": "12", start is just past the 10-character marker and end is
    // the closing quote, so mid() yields 12.
    const qsizetype start = at + VALUE_MARKER.size();
    const qsizetype end = detail.indexOf(QLatin1Char('"'), start);
    if (end < 0) {
        return detail;
    }
    const auto code = decimal(detail.mid(start, end - start));
    if (!code) {
        return detail;
    }
    return detail + QStringLiteral("  → ") + QString::fromStdString(describe_reason(*code));
}

ActivityLogPage::ActivityLogPage(Database& database, Clock clock, QWidget* parent)
    : TablePage(database, QStringLiteral("Nhật ký hoạt động"),
                {QStringLiteral("Thời gian"), QStringLiteral("Loại"), QStringLiteral("Chi tiết")},
                std::move(clock), parent) {}

std::vector<QStringList> ActivityLogPage::rows() {
    const auto found = db.query_activity(filter_text().toStdString(), since(), MAX_ROWS);
    std::vector<QStringList> rows;
    rows.reserve(found.size());
    for (const auto& row : found) {
        const QString kind = QString::fromStdString(row.kind);
        rows.push_back({_ts(row.time), kind,
                        with_reason_description(kind, QString::fromStdString(row.detail))});
    }
    return rows;
}

} // namespace halvex::ui
