#pragma once

#include <QFrame>
#include <QString>

class QHBoxLayout;
class QVBoxLayout;

namespace halvex::ui {

// A white card whose title and glyph sit in a navy header strip; the owner fills `body`.
class Panel : public QFrame {
    Q_OBJECT
public:
    Panel(const QString& title, const QString& glyph, QWidget* parent = nullptr);

    // Appends a widget at the right end of the header strip, after any added before.
    void add_header_widget(QWidget* widget);

    [[nodiscard]] QHBoxLayout* head_layout() const { return head_layout_; }
    [[nodiscard]] QVBoxLayout* body() const { return body_; }

private:
    QHBoxLayout* head_layout_ = nullptr;
    QVBoxLayout* body_ = nullptr;
};

} // namespace halvex::ui
