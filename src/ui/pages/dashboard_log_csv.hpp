#pragma once

#include <QByteArray>
#include <QStringList>
#include <vector>

namespace halvex::ui {

// The live log's export, its first line the header: the history pages' CSV (csv_bytes), UTF-8
// with a byte-order mark and CR LF line ends, so that a spreadsheet on Windows opens it with its
// accents intact.
QByteArray dashboard_log_csv(const std::vector<QStringList>& lines);

} // namespace halvex::ui
