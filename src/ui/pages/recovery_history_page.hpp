#pragma once

#include "ui/pages/table_page.hpp"

namespace halvex::ui {

class DowntimeTimeline;

// "Lịch sử khôi phục": the executed close and launch actions, with a downtime band of the
// selected period above the table.
class RecoveryHistoryPage : public TablePage {
    Q_OBJECT
public:
    static constexpr int MAX_ROWS = 2000;

    explicit RecoveryHistoryPage(Database& db, Clock clock = {}, QWidget* parent = nullptr);

    // The latest 2000 actions, then the period, then the filter.
    std::vector<QStringList> rows() override;

    DowntimeTimeline* timeline() const { return timeline_; }

protected:
    void refreshed() override;

private:
    DowntimeTimeline* timeline_ = nullptr;
};

} // namespace halvex::ui
