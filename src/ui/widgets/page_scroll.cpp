/*
 * Holds a page back in waiting_ until the first show event, then hands it to the scroll area,
 * which owns and resizes it from there.
 */
#include "ui/widgets/page_scroll.hpp"

#include <QScrollBar>
#include <QShowEvent>
#include <utility>

namespace halvex::ui {

PageScroll::PageScroll(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}

void PageScroll::set_page(QWidget* page) {
    if (page->parentWidget() != viewport()) {
        page->setParent(viewport());
    }
    waiting_ = page;
}

QWidget* PageScroll::page() const {
    return waiting_ != nullptr ? waiting_ : widget();
}

void PageScroll::showEvent(QShowEvent* event) {
    if (waiting_ != nullptr) {
        // Cleared as it is taken, so later showings skip this step.
        QWidget* page = std::exchange(waiting_, nullptr);
        page->resize(viewport()->size()); // laid out once, at the size it shows at
        setWidget(page);
    }
    QScrollArea::showEvent(event);
}

} // namespace halvex::ui
