#pragma once

#include "ui/widgets/tile_level.hpp"

#include <QFrame>
#include <QString>

class QLabel;

namespace halvex::ui {

class ElidedLabel;

// A card with an icon, a title, a value, a sub-line and a round check/cross/warning badge.
class StatusTile : public QFrame {
    Q_OBJECT
public:
    StatusTile(const QString& title, const QString& glyph, QWidget* parent = nullptr);

    // Shows the value in the level's colour, the sub-line, the level's badge, and both texts as
    // the tile's tooltip.
    void set(const QString& value, const QString& sub, TileLevel level);

    // The width at which the title and a value of the usual length fit on one line; it does
    // not depend on the value shown.
    [[nodiscard]] int one_line_width() const;
    // The whole texts, which the labels elide when the tile is narrower.
    [[nodiscard]] QString value_text() const;
    [[nodiscard]] QString sub_text() const;

    [[nodiscard]] QLabel* icon() const { return icon_; }
    [[nodiscard]] QLabel* title() const { return title_; }
    // The labels show the texts elided to the tile's width.
    [[nodiscard]] QLabel* value() const;
    [[nodiscard]] QLabel* sub() const;
    [[nodiscard]] QLabel* badge() const { return badge_; }

private:
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    ElidedLabel* value_ = nullptr;
    ElidedLabel* sub_ = nullptr;
    QLabel* badge_ = nullptr;
};

} // namespace halvex::ui
