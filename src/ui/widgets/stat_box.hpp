#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace halvex::ui {

// One count with a glyph above it and a caption below.
class StatBox : public QFrame {
    Q_OBJECT
public:
    StatBox(const QString& caption, const QString& glyph, const QString& color,
            QWidget* parent = nullptr);

    // Owners write the count by setting this label's text.
    [[nodiscard]] QLabel* number() const { return number_; }

private:
    QLabel* number_ = nullptr;
};

} // namespace halvex::ui
