#include "ui/widgets/steady_text.hpp"

#include <QLabel>
#include <QSize>

namespace halvex::ui {

namespace {
// Less room than this going spare is kept: digits of a clock differ by a few pixels.
constexpr int SPARE_KEPT = 40;
} // namespace

void set_steady_text(QLabel& label, const QString& text) {
    if (label.text() == text) {
        return;
    }
    label.setText(text);
    const QSize wanted = label.sizeHint();
    const QSize fixed = label.minimumSize();
    const bool is_fixed = label.minimumSize() == label.maximumSize();
    if (!is_fixed || wanted.width() > fixed.width() ||
        wanted.width() < fixed.width() - SPARE_KEPT || wanted.height() != fixed.height()) {
        label.setFixedSize(wanted);
    }
}

} // namespace halvex::ui
