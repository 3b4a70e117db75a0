/*
 * Builds a two-column grid of captions and values, and finds a row again by its key. The
 * constructor creates the labels and records them in values_; set() and text() go through value(),
 * so an unknown key fails alike in each. The unmodified text is kept in texts_, apart from what
 * the label displays.
 */
#include "ui/widgets/key_value_list.hpp"

#include "ui/theme.hpp"

#include <QGridLayout>
#include <QLabel>
#include <stdexcept>

namespace halvex::ui {

namespace {

constexpr QChar NO_BREAK_SPACE(0x00A0);

// "Chờ Windows tự kết nối lại" wraps as "… kết nối" / "lại" in a narrow panel; binding the last
// two words moves "nối lại" down together instead.
QString without_orphan(QString text) {
    const qsizetype last = text.lastIndexOf(QLatin1Char(' '));
    // Needs two different spaces, hence three words or so: binding a two-word value would leave it
    // no place to wrap.
    if (last > 0 && text.indexOf(QLatin1Char(' ')) < last) {
        text[last] = NO_BREAK_SPACE;
    }
    return text;
}

} // namespace

KeyValueList::KeyValueList(const std::vector<std::pair<QString, QString>>& rows, QWidget* parent)
    : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(5);
    int row = 0;
    for (const auto& [key, caption] : rows) {
        auto* caption_label = new QLabel(caption, this);
        set_style_role(*caption_label, u"KeyLabel");
        caption_label->setTextFormat(Qt::PlainText);
        auto* value_label = new QLabel(QStringLiteral("—"), this);
        set_style_role(*value_label, u"KeyValue");
        value_label->setTextFormat(Qt::PlainText);
        value_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value_label->setWordWrap(true);
        grid->addWidget(caption_label, row, 0);
        grid->addWidget(value_label, row, 1);
        // With a repeated key the later label would replace the earlier one here, leaving that row
        // out of reach.
        values_[key] = value_label;
        ++row;
    }
    grid->setColumnStretch(1, 1);
}

QLabel* KeyValueList::value(const QString& key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) {
        throw std::out_of_range("unknown key-value key: " + key.toStdString());
    }
    return found->second;
}

QString KeyValueList::text(const QString& key) const {
    static_cast<void>(value(key)); // unknown keys throw here as everywhere
    const auto found = texts_.find(key);
    // Read from the stored copy, because the label's text may contain the no-break space.
    return found == texts_.end() ? QStringLiteral("—") : found->second;
}

void KeyValueList::set(const QString& key, const QString& text,
                       const std::optional<QString>& color) {
    // Looked up first, so an unknown key throws before anything is changed.
    QLabel* label = value(key);
    label->setText(without_orphan(text));
    texts_[key] = text;
    // An empty style sheet removes the colour of an earlier call.
    label->setStyleSheet(color ? QStringLiteral("color: %1;").arg(*color) : QString());
}

} // namespace halvex::ui
