#pragma once

#include "ui/pages/table_page.hpp"

namespace halvex::ui {

// "Nhật ký hoạt động": phase changes, actions and client events in one feed, newest first.
class ActivityLogPage : public TablePage {
    Q_OBJECT
public:
    static constexpr int MAX_ROWS = 2000;

    explicit ActivityLogPage(Database& db, QWidget* parent = nullptr)
        : ActivityLogPage(db, Clock{}, parent) {}
    // With a clock of its own (tests, gallery); an empty one reads the wall clock.
    ActivityLogPage(Database& db, Clock clock, QWidget* parent = nullptr);

    std::vector<QStringList> rows() override;
};

// A disconnect event's detail with "  → " and the reason's description appended when its data
// carries a numeric "Value"; any other detail unchanged.
QString with_reason_description(const QString& kind, const QString& detail);

} // namespace halvex::ui
