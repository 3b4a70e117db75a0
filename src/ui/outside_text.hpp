#pragma once
// Text from outside (a server's certificate names, host names, event fields) is shown as plain
// text with every character that could break, hide or reorder it made visible (visible_text),
// never interpreted.

#include <QString>
#include <string>

namespace halvex::ui {

// The text with its controls, format characters, line and paragraph separators and
// noncharacters written as escapes.
QString shown(const std::string& outside);
QString shown(const QString& outside);
QString shown(const char* outside);

// A tooltip that Qt would take for rich text is escaped and kept on its lines.
QString plain_tooltip(const QString& text);

} // namespace halvex::ui
