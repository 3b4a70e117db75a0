#pragma once

#include <QString>
#include <QStringView>

namespace halvex::ui {

// What a dialog is about; selects its glyph and accent colour.
enum class DialogKind { QUESTION, WARNING, DANGER, INFO, OK };

struct DialogLook {
    QString glyph;  // glyph name
    QString accent; // "#RRGGBB"
};

// The glyph and accent of a kind; a value outside the enumeration looks like QUESTION.
DialogLook dialog_look(DialogKind kind);

// "#RRGGBB" -> "rgba(R,G,B,0.12)", the faint background behind a dialog's icon and note.
// Throws std::invalid_argument for any other form.
QString tint(QStringView color);

} // namespace halvex::ui
