/*
 * Paints the recovery steps as a row of boxes joined by arrows, with a line leading from the last
 * box back over the top to the first. FlowGeometry::compute() turns a widget size into coordinates
 * without touching a painter, and paintEvent() calls it afresh each time, so a resize leaves
 * nothing stale. set_active() only records an index and requests a repaint; the highlight is
 * decided while drawing.
 */
#include "ui/widgets/flow_diagram.hpp"

#include "ui/theme.hpp"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace halvex::ui {

namespace {
constexpr double GAP = 22.0;
constexpr double BOX_HEIGHT = 40.0;
constexpr double RADIUS = 10.0;
constexpr int IDLE_ALPHA = 28;
// Leaves room for the return line: at 66 the boxes span y 20 to 60 and the line runs at y 8.
constexpr int MIN_HEIGHT = 66;
} // namespace

// Splits the width into equal boxes, less the gaps and a 2 pixel margin at each side. A width of
// 600 gives (600 - 88 - 4) / 5 = 101.6 per box, and the last box ends at 598.
FlowGeometry FlowGeometry::compute(QSizeF size) {
    constexpr int n = STEP_COUNT;
    const double width = size.width();
    FlowGeometry g;
    g.box_width = (width - GAP * (n - 1) - 4) / n;
    g.top = (size.height() - BOX_HEIGHT) / 2 + 7;
    g.return_y = g.top - 12;

    const double w = g.box_width;
    const double t = g.top;
    g.return_line =
        QPolygonF{{QPointF(w / 2 + 2, t), QPointF(w / 2 + 2, g.return_y),
                   QPointF(width - w / 2 - 2, g.return_y), QPointF(width - w / 2 - 2, t)}};
    for (int i = 0; i < n; ++i) {
        const double x = 2 + i * (w + GAP);
        g.boxes[i] = QRectF(x, t, w, BOX_HEIGHT);
        g.label_rects[i] = g.boxes[i].adjusted(4, 0, -4, 0);
        // There is one arrow fewer than boxes, so the last box must not write to the arrow arrays.
        if (i + 1 < n) {
            // Measured from the box's right edge, the shaft runs from 3 to 18 and the head from 15
            // to 21. They overlap so that the shaft's end is hidden in the head, whose tip stops 1
            // pixel before the next box.
            const double ax = x + w + 3;
            const double ay = t + BOX_HEIGHT / 2;
            g.arrow_shafts[i] = QLineF(ax, ay, ax + GAP - 7, ay);
            g.arrow_heads[i] = QPolygonF{{QPointF(ax + GAP - 4, ay), QPointF(ax + GAP - 10, ay - 4),
                                          QPointF(ax + GAP - 10, ay + 4)}};
        }
    }
    return g;
}

FlowDiagram::FlowDiagram(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(MIN_HEIGHT);
}

// Built once, on the first call. The position in this array is the index that set_active() takes.
const std::array<FlowStep, FlowGeometry::STEP_COUNT>& FlowDiagram::steps() {
    static const std::array<FlowStep, FlowGeometry::STEP_COUNT> all{{
        {QStringLiteral("Giám sát"), BLUE},
        {QStringLiteral("Mất kết nối"), RED},
        {QStringLiteral("Windows tự nối lại"), AMBER},
        {QStringLiteral("Halvex khôi phục"), PURPLE},
        {QStringLiteral("Đã kết nối"), GREEN},
    }};
    return all;
}

// The index is stored unchecked: one outside the row, such as -1, equals no box while painting, so
// nothing is highlighted.
void FlowDiagram::set_active(int index) {
    if (index == active_) {
        return;
    }
    active_ = index;
    update();
}

QSize FlowDiagram::sizeHint() const {
    return {600, MIN_HEIGHT};
}

void FlowDiagram::paintEvent(QPaintEvent* /*event*/) {
    const FlowGeometry g = FlowGeometry::compute(size());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(12);

    // The return line goes first so that the boxes cover its ends.
    painter.setPen(QPen(QColor(GREEN), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(g.return_line);

    const QColor navy(NAVY);
    for (int i = 0; i < FlowGeometry::STEP_COUNT; ++i) {
        const FlowStep& step = steps()[static_cast<std::size_t>(i)];
        const QColor color(step.color);
        const bool is_active = i == active_;
        QColor fill = color;
        // Only the fill is made faint; the border uses the untouched colour, so idle steps stay
        // recognisable.
        if (!is_active) {
            fill.setAlpha(IDLE_ALPHA);
        }
        painter.setPen(QPen(color, is_active ? 2 : 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(g.boxes[i], RADIUS, RADIUS);

        // The font is shared by the whole loop, so its weight is set anew for each box.
        font.setBold(is_active);
        painter.setFont(font);
        painter.setPen(is_active ? QColor(Qt::white) : navy);
        painter.drawText(g.label_rects[i], Qt::AlignCenter | Qt::TextWordWrap, step.label);

        if (i + 1 < FlowGeometry::STEP_COUNT) {
            painter.setPen(QPen(navy, 2));
            painter.drawLine(g.arrow_shafts[i]);
            // Without this the 2 pixel pen would outline the head and push its tip into the next
            // box.
            painter.setPen(Qt::NoPen);
            painter.setBrush(navy);
            painter.drawPolygon(g.arrow_heads[i]);
        }
    }
}

} // namespace halvex::ui
