#include "ui/widgets/page_scroll.hpp"

#include <QScrollBar>
#include <QShowEvent>
#include <utility>

namespace halvex::ui {

PageScroll::PageScroll(QWidget* page, QWidget* parent) : QScrollArea(parent), waiting_(page) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    page->setParent(this);
}

QWidget* PageScroll::page() const {
    return waiting_ != nullptr ? waiting_ : widget();
}

void PageScroll::showEvent(QShowEvent* event) {
    if (waiting_ != nullptr) {
        QWidget* page = std::exchange(waiting_, nullptr);
        page->resize(viewport()->size()); // laid out once, at the size it shows at
        setWidget(page);
    }
    QScrollArea::showEvent(event);
}

} // namespace halvex::ui
