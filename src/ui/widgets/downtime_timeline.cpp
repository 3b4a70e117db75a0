/*
 * Draws a connection history as one coloured band and puts it into words: a summary above, the
 * period's ends below, a legend and tooltips. A new record enters through set(), which keeps it in
 * downtime_, rewrites the labels and asks for a repaint. paintEvent() then maps times to pixels
 * across band_rect(), and segment_at() maps a pixel back to a time with the same scale, so the two
 * must change together. The free functions hold the wording and colours and touch no widget.
 */
#include "ui/widgets/downtime_timeline.hpp"

#include "ui/texts.hpp"
#include "ui/theme.hpp"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace halvex::ui {

namespace {

// Legend order: the calm states first, then the outage's stages as they usually follow.
constexpr std::array<DowntimeKind, 6> LEGEND{
    DowntimeKind::CONNECTED,       DowntimeKind::NATIVE_RECONNECT, DowntimeKind::RECOVERING,
    DowntimeKind::WAITING_NETWORK, DowntimeKind::WAITING_USER,     DowntimeKind::MONITORING_OFF,
};

// Down stretches shorter than this many pixels are widened so that a short outage in a long
// period still shows.
constexpr double MIN_DOWN_WIDTH = 2.0;

// Entries fill the grid row by row: the six of LEGEND take indices 0 to 5, and the "no data" entry
// lands at index 6, row 1, column 2.
constexpr int LEGEND_COLUMNS = 4;

} // namespace

// Without a default case, a compiler that checks enum switches can point out a kind added later.
// NO_DATA leaves the switch and gets the neutral border colour, which is also the band's base
// coat.
QString downtime_color(DowntimeKind kind) {
    switch (kind) {
    case DowntimeKind::CONNECTED:
        return GREEN;
    case DowntimeKind::NATIVE_RECONNECT:
        return AMBER;
    case DowntimeKind::RECOVERING:
        return PURPLE;
    case DowntimeKind::WAITING_NETWORK:
        return RED;
    case DowntimeKind::WAITING_USER:
        return NAVY;
    case DowntimeKind::MONITORING_OFF:
        return GRAY;
    case DowntimeKind::NO_DATA:
        break;
    }
    return BORDER;
}

// The fallback text also serves segment_tooltip() for a segment that has no phase.
QString downtime_label(DowntimeKind kind) {
    switch (kind) {
    case DowntimeKind::CONNECTED:
        return QStringLiteral("Đã kết nối");
    case DowntimeKind::NATIVE_RECONNECT:
        return QStringLiteral("Windows tự kết nối lại");
    case DowntimeKind::RECOVERING:
        return QStringLiteral("Halvex đang khôi phục");
    case DowntimeKind::WAITING_NETWORK:
        return QStringLiteral("Chờ có mạng / server");
    case DowntimeKind::WAITING_USER:
        return QStringLiteral("Chờ bạn thao tác");
    case DowntimeKind::MONITORING_OFF:
        return QStringLiteral("Giám sát tắt");
    case DowntimeKind::NO_DATA:
        break;
    }
    return QStringLiteral("Chưa có dữ liệu");
}

// Walks the units from days down to seconds, dividing and keeping the remainder, and stops after
// two parts. What remains is cut, not rounded: 3905 seconds give "1 giờ 5 phút" and the last 5
// seconds are dropped.
QString duration_words(double seconds) {
    // Written as a negation so that NaN ends here too, before the conversion to an integer.
    if (!(seconds > 0)) {
        return QStringLiteral("0 giây");
    }
    // Such a value would floor to 0, fill no unit and come out as an empty string.
    if (seconds < 1) {
        return QStringLiteral("dưới 1 giây");
    }
    auto left = static_cast<long long>(std::floor(seconds));
    const std::array<std::pair<long long, QString>, 4> units{{
        {86400, QStringLiteral("ngày")},
        {3600, QStringLiteral("giờ")},
        {60, QStringLiteral("phút")},
        {1, QStringLiteral("giây")},
    }};
    QStringList parts;
    for (const auto& [size, name] : units) {
        const long long count = left / size;
        left %= size;
        // Zero units before the first part are skipped, while a zero after it ends the text: 86460
        // seconds read "1 ngày", without the minute.
        if (count > 0) {
            parts.push_back(QString::number(count) + QLatin1Char(' ') + name);
        } else if (!parts.isEmpty()) {
            break; // "1 giờ 0 phút 5 giây" reads better as "1 giờ"
        }
        if (parts.size() == 2) {
            break;
        }
    }
    return parts.join(QLatin1Char(' '));
}

QString timestamp_text(double t) {
    // Pages format thousands of times per refresh, and asking the zone is the slow part: its
    // offset is looked up once per quarter hour (zones change their offset on quarter hours).
    constexpr qint64 QUARTER = 900;
    constexpr qint64 DAY = 86400;
    constexpr qint64 UNIX_EPOCH_JULIAN_DAY = 2440588;
    // One cache per thread, so no lock is needed. The starting value matches no ordinary time,
    // which forces a lookup on the first call.
    thread_local qint64 cached_quarter = std::numeric_limits<qint64>::min();
    thread_local qint64 cached_offset = 0;
    const auto seconds = static_cast<qint64>(std::floor(t));
    // Integer division rounds toward zero, so times before 1970 need the shift to round down:
    // second -1 gives (-1 - 900 + 1) / 900 = -1, where plain division would put it in quarter 0.
    const qint64 quarter = seconds >= 0 ? seconds / QUARTER : (seconds - QUARTER + 1) / QUARTER;
    if (quarter != cached_quarter) {
        cached_offset = QDateTime::fromSecsSinceEpoch(quarter * QUARTER).offsetFromUtc();
        cached_quarter = quarter;
    }
    const qint64 local = seconds + cached_offset;
    // Rounded down like the quarter, which keeps in_day within 0 to 86399. With an offset of
    // 25200, t = 0 becomes day 0 and 25200 seconds into it, shown as "1970-01-01 07:00:00".
    const qint64 day = local >= 0 ? local / DAY : (local - DAY + 1) / DAY;
    const qint64 in_day = local - day * DAY;
    const QDate date = QDate::fromJulianDay(day + UNIX_EPOCH_JULIAN_DAY);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02d %02d:%02d:%02d", date.year(),
                  date.month(), date.day(), static_cast<int>(in_day / 3600),
                  static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
    return QString::fromLatin1(text.data());
}

QString segment_tooltip(const DowntimeSegment& segment) {
    // A phase missing from the label table is shown by its to_text() name. A segment without a
    // phase reads as "no data", whatever its kind.
    const QString phase =
        segment.phase
            ? PHASE_LABELS.value(*segment.phase, QString::fromUtf8(to_text(*segment.phase)))
            : downtime_label(DowntimeKind::NO_DATA);
    const QString end =
        segment.open ? QStringLiteral("bây giờ (vẫn đang diễn ra)") : timestamp_text(segment.end);
    return phase + QStringLiteral("\nTừ: ") + timestamp_text(segment.start) +
           QStringLiteral("\nĐến: ") + end + QStringLiteral("\nThời lượng: ") +
           duration_words(segment.duration());
}

QString downtime_summary(const Downtime& downtime) {
    // Tested before the outage count: a period without data has no outages either, and must not be
    // reported as free of disconnections. An empty list counts as no data.
    const bool any_data = std::any_of(
        downtime.segments.begin(), downtime.segments.end(),
        [](const DowntimeSegment& segment) { return segment.kind != DowntimeKind::NO_DATA; });
    if (!any_data) {
        return QStringLiteral("Chưa có dữ liệu trong khoảng thời gian này.");
    }
    if (downtime.outages == 0) {
        return QStringLiteral("Không mất kết nối lần nào trong khoảng thời gian này.");
    }
    QString text = QStringLiteral("Mất kết nối ") + QString::number(downtime.outages) +
                   QStringLiteral(" lần, tổng cộng ") + duration_words(downtime.down_seconds);
    if (downtime.outage_open) {
        text += QStringLiteral(" – lần gần nhất vẫn đang diễn ra");
    }
    return text + QLatin1Char('.');
}

DowntimeTimeline::DowntimeTimeline(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    summary_ = new QLabel(this);
    set_style_role(*summary_, u"KeyValue");
    summary_->setTextFormat(Qt::PlainText);
    summary_->setWordWrap(true);
    layout->addWidget(summary_);

    // The spacer only reserves room in the layout; the band is painted there by this widget
    // itself. The layout owns it, and band_space_ is kept to read its position.
    band_space_ = new QSpacerItem(10, BAND_HEIGHT, QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addSpacerItem(band_space_);

    auto* ends = new QHBoxLayout();
    start_label_ = new QLabel(this);
    set_style_role(*start_label_, u"Muted");
    end_label_ = new QLabel(this);
    set_style_role(*end_label_, u"Muted");
    ends->addWidget(start_label_);
    ends->addStretch(1);
    ends->addWidget(end_label_);
    layout->addLayout(ends);

    // Two rows of four, so that a narrow window does not clip the legend.
    legend_ = new QGridLayout();
    legend_->setHorizontalSpacing(14);
    legend_->setVerticalSpacing(4);
    for (const auto kind : LEGEND) {
        _add_legend_entry(kind);
    }
    // Added last, so hiding it leaves no gap between the others. It also fills no_data_entry_,
    // which set() dereferences, so it must exist before the first set().
    _add_legend_entry(DowntimeKind::NO_DATA);
    // The column after the last used one takes the spare width, which keeps the entries packed to
    // the left.
    legend_->setColumnStretch(LEGEND_COLUMNS, 1);
    layout->addLayout(legend_);

    set(Downtime{});
}

// Replaces the whole record, so pointers obtained from segment_at() are no longer valid
// afterwards.
void DowntimeTimeline::set(Downtime downtime) {
    downtime_ = std::move(downtime);
    summary_->setText(downtime_summary(downtime_));
    const bool empty = downtime_.segments.empty();
    start_label_->setText(empty ? QString() : timestamp_text(downtime_.start));
    end_label_->setText(empty ? QString() : QStringLiteral("bây giờ"));
    // The "no data" entry only when the band has such a stretch.
    no_data_entry_->setVisible(std::any_of(
        downtime_.segments.begin(), downtime_.segments.end(),
        [](const DowntimeSegment& segment) { return segment.kind == DowntimeKind::NO_DATA; }));
    // The labels repaint by themselves when their text changes; the band belongs to this widget
    // and needs its own request.
    update();
}

void DowntimeTimeline::_add_legend_entry(DowntimeKind kind) {
    auto* holder = new QWidget(this);
    auto* entry = new QHBoxLayout(holder);
    entry->setContentsMargins(0, 0, 0, 0);
    entry->setSpacing(5);
    auto* swatch = new QLabel(holder);
    swatch->setFixedSize(12, 12);
    swatch->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 3px;").arg(downtime_color(kind)));
    entry->addWidget(swatch);
    auto* text = new QLabel(downtime_label(kind), holder);
    set_style_role(*text, u"Muted");
    entry->addWidget(text);
    // The count before insertion is the new entry's index: 5 goes to row 1, column 1.
    const int index = legend_->count();
    legend_->addWidget(holder, index / LEGEND_COLUMNS, index % LEGEND_COLUMNS);
    if (kind == DowntimeKind::NO_DATA) {
        no_data_entry_ = holder;
    }
}

// Empty until the layout has placed the spacer, a case paintEvent() checks for.
QRect DowntimeTimeline::band_rect() const {
    return band_space_->geometry();
}

// Finds the segment in two steps: first a down stretch close enough to the point, then whichever
// segment covers its time. The pointer refers into downtime_; it is null outside the band, without
// segments or when the period has no positive length.
const DowntimeSegment* DowntimeTimeline::segment_at(QPoint pos) const {
    const QRect band = band_rect();
    const double span = downtime_.end - downtime_.start;
    if (!band.contains(pos) || downtime_.segments.empty() || !(span > 0)) {
        return nullptr;
    }
    // The half pixel aims at the pixel's centre: in a band 200 pixels wide covering 100 seconds,
    // the leftmost pixel stands for 0.25 seconds after the start.
    const double t = downtime_.start + (pos.x() - band.left() + 0.5) / band.width() * span;
    // Prefer a down stretch within the widened width, as drawn.
    const double slack = MIN_DOWN_WIDTH / band.width() * span;
    for (const auto& segment : downtime_.segments) {
        if (is_down(segment.kind) && t >= segment.start - slack / 2 &&
            t <= segment.end + slack / 2) {
            return &segment;
        }
    }
    // Picks the first segment that ends after t, so a shared boundary belongs to the later one.
    // The binary search relies on segments being ordered by their end.
    const auto found = std::upper_bound(
        downtime_.segments.begin(), downtime_.segments.end(), t,
        [](double time, const DowntimeSegment& segment) { return time < segment.end; });
    // A time at or past the last end still answers with the last segment.
    return found == downtime_.segments.end() ? &downtime_.segments.back() : &*found;
}

void DowntimeTimeline::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    const QRectF band = band_rect();
    if (band.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(band, 5, 5);
    // Clipping to the rounded outline keeps the square-cornered segment fills from covering the
    // corners.
    painter.setClipPath(outline);
    // The base coat stands for "no data", which is why such segments are skipped below.
    painter.fillRect(band, QColor(downtime_color(DowntimeKind::NO_DATA)));

    const double span = downtime_.end - downtime_.start;
    if (downtime_.segments.empty() || !(span > 0)) {
        return;
    }
    const auto x_of = [&](double t) {
        return band.left() + (t - downtime_.start) / span * band.width();
    };
    // Calm stretches first, then the down ones on top, widened to stay visible.
    for (const bool down_pass : {false, true}) {
        for (const auto& segment : downtime_.segments) {
            if (is_down(segment.kind) != down_pass || segment.kind == DowntimeKind::NO_DATA) {
                continue;
            }
            double x0 = x_of(segment.start);
            double x1 = x_of(segment.end);
            // Widened evenly around the middle: a stretch from 100.0 to 100.4 is painted from 99.2
            // to 101.2.
            if (down_pass && x1 - x0 < MIN_DOWN_WIDTH) {
                const double middle = (x0 + x1) / 2;
                x0 = middle - MIN_DOWN_WIDTH / 2;
                x1 = middle + MIN_DOWN_WIDTH / 2;
            }
            painter.fillRect(QRectF(x0, band.top(), x1 - x0, band.height()),
                             QColor(downtime_color(segment.kind)));
        }
    }
}

bool DowntimeTimeline::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (const DowntimeSegment* segment = segment_at(help->pos())) {
            // Passing the band's rectangle makes Qt hide the tip once the cursor leaves the band.
            QToolTip::showText(help->globalPos(), segment_tooltip(*segment), this, band_rect());
        } else {
            // Away from a segment the old tip is removed, and ignoring the event lets a parent
            // widget offer its own.
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

} // namespace halvex::ui
