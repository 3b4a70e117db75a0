#pragma once
// Fonts for systems without the Windows ones. Call once after the QGuiApplication exists and
// before any widget is built: the gallery, the gui tests and the desktop application do.

#include <QString>

namespace halvex::ui {

// The stand-in icon font's family: one symbol at each glyph code point of the theme.
inline const QString STANDIN_ICON_FAMILY = QStringLiteral("Halvex Icons");

// The stand-in icon font file, "fonts/halvex-icons.ttf" beside the running program.
QString standin_icon_font_path();

// Registers the stand-in icon font with Qt (when its file is there) and maps "Segoe UI" to
// Noto Sans, so text keeps its Vietnamese letters. The Windows families, when installed, stay
// first. Safe to call more than once.
void install_fonts();

} // namespace halvex::ui
