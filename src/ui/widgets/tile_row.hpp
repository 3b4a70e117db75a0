#pragma once

#include <QWidget>
#include <vector>

class QGridLayout;

namespace halvex::ui {

class StatusTile;

// The dashboard's status tiles: one row when each tile can show its title and value on one
// line, else two by two, so that a narrow window wraps the row rather than every word.
class TileRow : public QWidget {
    Q_OBJECT
public:
    explicit TileRow(QWidget* parent = nullptr);

    // Adds a tile (taking it as a child) at the end of the row.
    void add(StatusTile* tile);

    // The number of tiles side by side at the moment: all of them, or half.
    [[nodiscard]] int columns() const { return columns_; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] int columns_for(int width) const;
    void arrange(int columns);

    QGridLayout* grid_ = nullptr;
    std::vector<StatusTile*> tiles_;
    int columns_ = 0;
};

} // namespace halvex::ui
