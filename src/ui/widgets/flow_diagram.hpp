#pragma once

#include <QLineF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <array>

namespace halvex::ui {

// One step of the recovery flow.
struct FlowStep {
    QString label;
    QString color;
};

// Where everything of the diagram goes for one widget size.
struct FlowGeometry {
    static constexpr int STEP_COUNT = 5;

    double box_width = 0;
    double top = 0;      // top edge of every box
    double return_y = 0; // height of the return line's top segment
    std::array<QRectF, STEP_COUNT> boxes;
    QPolygonF return_line;                             // four points, first box to last
    std::array<QLineF, STEP_COUNT - 1> arrow_shafts;   // between box i and box i + 1
    std::array<QPolygonF, STEP_COUNT - 1> arrow_heads; // triangles at the shafts' ends
    std::array<QRectF, STEP_COUNT> label_rects;        // boxes narrowed for the labels

    static FlowGeometry compute(QSizeF size);
};

// The five recovery steps in a row, one of them highlighted.
class FlowDiagram : public QWidget {
    Q_OBJECT
public:
    explicit FlowDiagram(QWidget* parent = nullptr);

    // The steps in order: watching, lost, Windows reconnects, we recover, connected.
    static const std::array<FlowStep, FlowGeometry::STEP_COUNT>& steps();

    [[nodiscard]] int active() const { return active_; }
    // Highlights step `index` (none when outside 0..4); repaints only when the index changes.
    void set_active(int index);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int active_ = 0;
};

} // namespace halvex::ui
