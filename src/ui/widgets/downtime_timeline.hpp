#pragma once

#include "storage/downtime.hpp"

#include <QString>
#include <QWidget>

class QLabel;
class QSpacerItem;
class QGridLayout;

namespace halvex::ui {

// Band colour and legend text of a kind.
QString downtime_color(DowntimeKind kind);
QString downtime_label(DowntimeKind kind);
// "2 giờ 5 phút", "45 giây", "3 ngày 4 giờ": the two largest units that are not zero.
QString duration_words(double seconds);
// Local time as "yyyy-MM-dd HH:mm:ss", whole seconds.
QString timestamp_text(double t);
// One segment's tooltip: phase, start, end (or "bây giờ" for an open one), duration.
QString segment_tooltip(const DowntimeSegment& segment);
// "Mất kết nối 2 lần, tổng cộng 5 phút 10 giây." and its variants.
QString downtime_summary(const Downtime& downtime);

// One horizontal band coloured by what the connection was doing over a period, with the total
// time disconnected and the number of outages in words above it, the period's ends under it,
// a legend, and a tooltip per segment.
class DowntimeTimeline : public QWidget {
    Q_OBJECT
public:
    static constexpr int BAND_HEIGHT = 22;

    explicit DowntimeTimeline(QWidget* parent = nullptr);

    void set(Downtime downtime);
    const Downtime& downtime() const { return downtime_; }

    QLabel* summary_label() const { return summary_; }
    // The band's rectangle in this widget's coordinates.
    QRect band_rect() const;
    // The segment under a point of the band, if any.
    const DowntimeSegment* segment_at(QPoint pos) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void _add_legend_entry(DowntimeKind kind);

    Downtime downtime_;
    QLabel* summary_ = nullptr;
    QSpacerItem* band_space_ = nullptr;
    QLabel* start_label_ = nullptr;
    QLabel* end_label_ = nullptr;
    QGridLayout* legend_ = nullptr;
    QWidget* no_data_entry_ = nullptr;
};

} // namespace halvex::ui
