/*
 * Makes a plain-text label for one glyph and styles it through a sheet of its own, so the icon
 * font's family and pixel size apply to this label.
 */
#include "ui/widgets/glyph_label.hpp"

#include "ui/theme.hpp"

#include <QFont>
#include <QLabel>

namespace halvex::ui {

QLabel* glyph_label(const QString& name, int px, const QString& color, QWidget* parent) {
    auto* label = new QLabel(QString(glyph(name)), parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    // The three-argument arg fills the places in one pass, so a percent sign inside `color` would
    // not be taken for a later placeholder.
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent; font-family: '%2'; font-size: %3px;")
            .arg(color, icon_font(px).family(), QString::number(px)));
    return label;
}

} // namespace halvex::ui
