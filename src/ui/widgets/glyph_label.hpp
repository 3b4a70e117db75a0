#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace halvex::ui {

// A centred label holding the one icon-font character of the glyph called `name`, drawn at `px`
// pixels in `color` on a transparent background. `name` must be a key of the glyph table.
QLabel* glyph_label(const QString& name, int px, const QString& color, QWidget* parent = nullptr);

} // namespace halvex::ui
