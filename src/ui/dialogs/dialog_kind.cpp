/*
 * Maps a dialog kind to its glyph and accent, and turns such an accent into a faint translucent
 * background string for style sheets.
 */
#include "ui/dialogs/dialog_kind.hpp"

#include "ui/theme.hpp"

#include <algorithm>
#include <stdexcept>

namespace halvex::ui {

DialogLook dialog_look(DialogKind kind) {
    switch (kind) {
    case DialogKind::QUESTION:
        break;
    case DialogKind::WARNING:
        return {QStringLiteral("warning"), AMBER};
    case DialogKind::DANGER:
        return {QStringLiteral("warning"), RED};
    case DialogKind::INFO:
        return {QStringLiteral("info"), BLUE};
    case DialogKind::OK:
        return {QStringLiteral("check"), GREEN};
    }
    return {QStringLiteral("shield"), BLUE};
}

QString tint(QStringView color) {
    const auto is_hex = [](QChar ch) {
        return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') ||
               (ch >= u'A' && ch <= u'F');
    };
    // The size test comes first, so front() is never called on an empty view.
    if (color.size() != 7 || color.front() != u'#' ||
        !std::all_of(color.begin() + 1, color.end(), is_hex)) {
        throw std::invalid_argument("tint needs #RRGGBB, got: " + color.toString().toStdString());
    }
    // Channel i sits at offset 1 + 2 * i: "#F59E0B" gives F5 = 245, 9E = 158 and 0B = 11.
    const auto channel = [&](int i) { return color.mid(1 + 2 * i, 2).toInt(nullptr, 16); };
    return QStringLiteral("rgba(%1,%2,%3,0.12)").arg(channel(0)).arg(channel(1)).arg(channel(2));
}

} // namespace halvex::ui
