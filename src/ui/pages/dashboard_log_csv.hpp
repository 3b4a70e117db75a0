#pragma once

#include <QByteArray>
#include <QStringList>
#include <vector>

namespace halvex::ui {

// The live log's export format: UTF-8 with a byte-order mark, comma-separated, a field quoted
// only when it holds a comma, a double quote or a line break (inner quotes doubled), and every
// line ended by CR LF, so that a spreadsheet on Windows opens it with its accents intact.
QByteArray dashboard_log_csv(const std::vector<QStringList>& lines);

} // namespace halvex::ui
