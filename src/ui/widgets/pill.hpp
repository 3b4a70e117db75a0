#pragma once

#include <QLabel>
#include <QString>
#include <optional>

namespace halvex::ui {

// A rounded label tinted in the colour of the state it names.
class Pill : public QLabel {
    Q_OBJECT
public:
    explicit Pill(const QString& text = {}, QWidget* parent = nullptr);

    // Shows `text` (plain, never markup) in `color` on a faint background of the same colour,
    // preceded by the glyph and two non-breaking spaces when a glyph name is given.
    void set(const QString& text, const QString& color,
             const std::optional<QString>& glyph = std::nullopt);
};

} // namespace halvex::ui
