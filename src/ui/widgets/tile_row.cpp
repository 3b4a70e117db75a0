/*
 * Lays status tiles out in a grid that switches between one row and a wrapped arrangement. Resizes
 * and layout requests both measure the tiles afresh, and the grid is rebuilt only when the
 * resulting column count differs from the current one.
 */
#include "ui/widgets/tile_row.hpp"

#include "ui/widgets/status_tile.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QResizeEvent>
#include <algorithm>

namespace halvex::ui {

namespace {
constexpr int SPACING = 10;
}

TileRow::TileRow(QWidget* parent) : QWidget(parent) {
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(SPACING);
}

void TileRow::add(StatusTile* tile) {
    tile->setParent(this);
    tiles_.push_back(tile);
    // The new count always exceeds the current column count, so arrange cannot return early and
    // leave the new tile out of the grid.
    arrange(static_cast<int>(tiles_.size()));
}

int TileRow::columns_for(int width) const {
    const int count = static_cast<int>(tiles_.size());
    int widest = 0;
    for (const StatusTile* tile : tiles_) {
        widest = std::max(widest, tile->one_line_width());
    }
    // Four tiles, the widest 150, need 4 * 150 + 3 * 10 = 630; at 629 they wrap to (4 + 1) / 2 = 2
    // columns.
    const bool one_row = count * widest + (count - 1) * SPACING <= width;
    return one_row || count < 4 ? count : (count + 1) / 2;
}

void TileRow::arrange(int columns) {
    // Placing tiles requests another layout, which comes back through event; stopping on an
    // unchanged count ends that cycle.
    if (columns == columns_ || columns <= 0) {
        return;
    }
    columns_ = columns;
    for (StatusTile* tile : tiles_) {
        grid_->removeWidget(tile);
    }
    // The grid does not drop emptied columns, and their old stretch would still take width from
    // the tiles.
    for (int c = 0; c < grid_->columnCount(); ++c) {
        grid_->setColumnStretch(c, 0);
    }
    for (int i = 0; i < static_cast<int>(tiles_.size()); ++i) {
        grid_->addWidget(tiles_[i], i / columns, i % columns);
    }
    for (int c = 0; c < columns; ++c) {
        grid_->setColumnStretch(c, 1);
    }
}

// A tile's new text asks for a new layout: it may now need the two-by-two arrangement, or fit
// one row again.
bool TileRow::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        arrange(columns_for(width()));
    }
    return QWidget::event(event);
}

void TileRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(columns_for(event->size().width()));
}

} // namespace halvex::ui
