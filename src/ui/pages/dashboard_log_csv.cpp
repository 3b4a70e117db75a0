/*
 * Turns rows of cells into one CSV byte array: field() quotes a cell where needed, and
 * dashboard_log_csv() joins and encodes the lines, leaving the file to its caller.
 */
#include "ui/pages/dashboard_log_csv.hpp"

namespace halvex::ui {

namespace {

QString field(const QString& text) {
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    if (!quote) {
        return text;
    }
    QString doubled = text;
    // The cell a"b becomes "a""b" once the outer quotes are added.
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

} // namespace

QByteArray dashboard_log_csv(const std::vector<QStringList>& lines) {
    // With no lines, the result is just this three-byte mark.
    QByteArray out("\xEF\xBB\xBF");
    for (const QStringList& line : lines) {
        QStringList fields;
        fields.reserve(line.size());
        for (const QString& text : line) {
            fields.append(field(text));
        }
        out += fields.join(QLatin1Char(',')).toUtf8();
        out += "\r\n";
    }
    return out;
}

} // namespace halvex::ui
