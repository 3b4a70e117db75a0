#pragma once

#include "ui/widgets/tile_level.hpp"

#include <QFrame>
#include <QString>

class QLabel;

namespace halvex::ui {

// A card with an icon, a title, a value, a sub-line and a round check/cross/warning badge.
class StatusTile : public QFrame {
    Q_OBJECT
public:
    StatusTile(const QString& title, const QString& glyph, QWidget* parent = nullptr);

    // Shows the value in the level's colour, the sub-line, the level's badge, and both texts as
    // the tile's tooltip.
    void set(const QString& value, const QString& sub, TileLevel level);

    // The width at which title and value each fit on one line.
    [[nodiscard]] int one_line_width() const;

    [[nodiscard]] QLabel* icon() const { return icon_; }
    [[nodiscard]] QLabel* title() const { return title_; }
    [[nodiscard]] QLabel* value() const { return value_; }
    [[nodiscard]] QLabel* sub() const { return sub_; }
    [[nodiscard]] QLabel* badge() const { return badge_; }

private:
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* value_ = nullptr;
    QLabel* sub_ = nullptr;
    QLabel* badge_ = nullptr;
};

} // namespace halvex::ui
