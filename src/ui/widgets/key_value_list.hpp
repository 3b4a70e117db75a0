#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QLabel;

namespace halvex::ui {

// Captions on the left, values on the right, one row per key in the given order.
class KeyValueList : public QWidget {
    Q_OBJECT
public:
    // (key, caption) pairs; keys must be unique.
    explicit KeyValueList(const std::vector<std::pair<QString, QString>>& rows,
                          QWidget* parent = nullptr);

    // Writes a value as plain text, in `color` when given, else in the default value look. When
    // the value wraps, its last two words stay together so that no word is left alone on a line.
    // Throws std::out_of_range for a key that was not given at construction.
    void set(const QString& key, const QString& text,
             const std::optional<QString>& color = std::nullopt);

    // The value label of a key (for a tooltip, say); throws std::out_of_range for an unknown key.
    [[nodiscard]] QLabel* value(const QString& key) const;
    [[nodiscard]] const std::map<QString, QLabel*>& values() const { return values_; }
    // The value of a key exactly as it was last set ("—" before that).
    [[nodiscard]] QString text(const QString& key) const;

private:
    std::map<QString, QLabel*> values_;
    std::map<QString, QString> texts_;
};

} // namespace halvex::ui
