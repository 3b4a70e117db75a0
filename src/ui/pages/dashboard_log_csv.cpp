#include "ui/pages/dashboard_log_csv.hpp"

#include "ui/pages/table_page.hpp"

namespace halvex::ui {

QByteArray dashboard_log_csv(const std::vector<QStringList>& lines) {
    if (lines.empty()) {
        return QByteArray("\xEF\xBB\xBF");
    }
    return csv_bytes(lines.front(), std::vector<QStringList>(lines.begin() + 1, lines.end()));
}

} // namespace halvex::ui
