#pragma once

#include "ui/pages/table_page.hpp"

#include <QThreadPool>
#include <atomic>

namespace halvex {
struct Downtime;
}

namespace halvex::ui {

class DowntimeTimeline;

// "Lịch sử khôi phục": the executed close and launch actions, with a downtime band of the
// selected period above the table. The band reads every phase change of the period, which on a
// long history is too much for the GUI thread: it is computed on a worker and drawn when done.
// The band is named "downtime-timeline".
class RecoveryHistoryPage : public TablePage {
    Q_OBJECT
public:
    static constexpr int MAX_ROWS = 2000;

    explicit RecoveryHistoryPage(Database& db, QWidget* parent = nullptr)
        : RecoveryHistoryPage(db, Clock{}, parent) {}
    // With a clock of its own (tests, gallery); an empty one reads the wall clock.
    RecoveryHistoryPage(Database& db, Clock clock, QWidget* parent = nullptr);

    // The latest 2000 actions, then the period, then the filter.
    std::vector<QStringList> rows() override;

    ~RecoveryHistoryPage() override;

    // True from a refresh until its band is drawn.
    bool timeline_pending() const { return drawn_ticket_ != ticket_; }

protected:
    void refreshed() override;

private:
    void _draw(int ticket, const Downtime& downtime);

    DowntimeTimeline* timeline_ = nullptr;
    QThreadPool worker_;         // one computation at a time
    std::atomic<int> ticket_{0}; // the latest request; older ones are dropped
    int drawn_ticket_ = 0;
};

} // namespace halvex::ui
