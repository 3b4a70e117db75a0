#pragma once

#include <QScrollArea>

class QShowEvent;

namespace halvex::ui {

// A frameless scroll area that resizes its page, for a window smaller than the page wants. The
// page is laid out the first time the area shows: a page nobody opened costs nothing on the way
// to the window's first frame. A page is best made a child of viewport() from the start: moving
// a finished page under another parent restyles every widget in it.
class PageScroll final : public QScrollArea {
    Q_OBJECT
public:
    explicit PageScroll(QWidget* parent = nullptr);

    // The page to show (taken as a child of the viewport when it is not one yet).
    void set_page(QWidget* page);

    // The page, laid out in the area or still waiting for its first showing.
    [[nodiscard]] QWidget* page() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* waiting_ = nullptr;
};

} // namespace halvex::ui
