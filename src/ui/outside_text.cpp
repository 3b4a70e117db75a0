/*
 * Turns outside strings into display text; the overloads all end in the std::string one, which
 * calls visible_text.
 */
#include "ui/outside_text.hpp"

#include "adapters/visible_text.hpp"

#include <QTextDocument>

namespace halvex::ui {

QString shown(const std::string& outside) {
    return QString::fromStdString(visible_text(outside));
}

QString shown(const QString& outside) {
    return shown(outside.toStdString());
}

// `outside` must not be null, since a std::string is built from it.
QString shown(const char* outside) {
    return shown(std::string(outside));
}

QString plain_tooltip(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace halvex::ui
