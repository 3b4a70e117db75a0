/*
 * Styles a label as a tinted pill, switching between plain and rich text depending on whether a
 * glyph is wanted.
 */
#include "ui/widgets/pill.hpp"

#include "ui/theme.hpp"

#include <QColor>
#include <QFont>
#include <QSizePolicy>

namespace halvex::ui {

namespace {
// Out of 255, so the background is about 14 percent opaque.
constexpr int PILL_ALPHA = 36;
} // namespace

Pill::Pill(const QString& text, QWidget* parent) : QLabel(text, parent) {
    set_style_role(*this, u"Pill");
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void Pill::set(const QString& text, const QString& color, const std::optional<QString>& glyph) {
    if (glyph) {
        // Rich text only for the glyph's own font; the text itself is escaped.
        const QString nbsp2(2, QChar(0x00A0));
        // The format is set in both branches because an earlier call may have left the other one.
        // All four values are filled in by one arg() call, so a "%1" inside the text is not taken
        // for a placeholder.
        setTextFormat(Qt::RichText);
        setText(QStringLiteral("<span style=\"font-family: '%1';\">%2</span>%3%4")
                    .arg(icon_font(12).family(), QString(ui::glyph(*glyph)), nbsp2,
                         text.toHtmlEscaped()));
    } else {
        setTextFormat(Qt::PlainText);
        setText(text);
    }
    const QColor c(color);
    setStyleSheet(QStringLiteral("[role=\"Pill\"] { color: %1; background: rgba(%2, %3, %4, %5); "
                                 "border: 1px solid %1; }")
                      .arg(color)
                      .arg(c.red())
                      .arg(c.green())
                      .arg(c.blue())
                      .arg(PILL_ALPHA));
}

} // namespace halvex::ui
