#include "ui/widgets/status_tile.hpp"

#include "ui/theme.hpp"
#include "ui/widgets/glyph_label.hpp"

#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QSizePolicy>
#include <algorithm>

namespace halvex::ui {

namespace {

const QString& level_color(TileLevel level) {
    switch (level) {
    case TileLevel::OK:
        return GREEN;
    case TileLevel::BAD:
        return RED;
    case TileLevel::WARN:
        return AMBER;
    case TileLevel::NONE:
        break;
    }
    return GRAY;
}

std::optional<QString> badge_glyph(TileLevel level) {
    switch (level) {
    case TileLevel::OK:
        return QStringLiteral("check");
    case TileLevel::BAD:
        return QStringLiteral("cancel");
    case TileLevel::WARN:
        return QStringLiteral("warning");
    case TileLevel::NONE:
        break;
    }
    return std::nullopt;
}

// A plain-text label that never widens the tile, however long its text: at a narrow width the
// text wraps onto further lines and the tile grows taller, so a value is always read whole.
QLabel* text_label(const QString& text, QStringView role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    set_style_role(*label, role);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

// Wrapping breaks between words only, so the label is never narrower than its longest word.
void fit_longest_word(QLabel* label) {
    label->ensurePolished();
    const QFontMetrics metrics(label->font());
    int widest = 0;
    for (const QString& word : label->text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        widest = std::max(widest, metrics.horizontalAdvance(word));
    }
    label->setMinimumWidth(widest + 2 * label->margin());
}

} // namespace

StatusTile::StatusTile(const QString& title, const QString& glyph, QWidget* parent)
    : QFrame(parent) {
    set_style_role(*this, u"Card");
    setMinimumWidth(150);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 8, 12, 8);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(0);

    icon_ = glyph_label(glyph, 28, BLUE, this);
    icon_->setFixedWidth(34);
    grid->addWidget(icon_, 0, 0, 3, 1);

    title_ = text_label(title, u"Muted", this);
    value_ = text_label(QStringLiteral("—"), u"TileValue", this);
    sub_ = text_label(QString(), u"Muted", this);
    sub_->setStyleSheet(QStringLiteral("font-size: 8.5pt;"));
    fit_longest_word(title_);
    grid->addWidget(title_, 0, 1);
    grid->addWidget(value_, 1, 1);
    grid->addWidget(sub_, 2, 1);

    badge_ = new QLabel(this);
    badge_->setFixedSize(24, 24);
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setTextFormat(Qt::PlainText);
    grid->addWidget(badge_, 0, 2, 3, 1, Qt::AlignVCenter);
    grid->setColumnStretch(1, 1);
}

int StatusTile::one_line_width() const {
    int text = 0;
    for (const QLabel* label : {title_, value_}) {
        label->ensurePolished();
        text = std::max(text, QFontMetrics(label->font()).horizontalAdvance(label->text()));
    }
    const QMargins margins = layout()->contentsMargins();
    const int spacing = static_cast<const QGridLayout*>(layout())->horizontalSpacing();
    return margins.left() + icon_->width() + spacing + text + 1 + spacing + badge_->width() +
           margins.right();
}

void StatusTile::set(const QString& value, const QString& sub, TileLevel level) {
    setToolTip((value + QLatin1Char('\n') + sub).trimmed());
    const QString& color = level_color(level);
    value_->setText(value);
    fit_longest_word(value_);
    value_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    sub_->setText(sub);
    fit_longest_word(sub_);

    if (const auto name = badge_glyph(level)) {
        badge_->setText(QString(glyph(*name)));
        badge_->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 12px; "
                                             "font-family: '%2'; font-size: 12px;")
                                  .arg(color, icon_font(12).family()));
    } else {
        badge_->clear();
        badge_->setStyleSheet(QStringLiteral("background: transparent;"));
    }
}

} // namespace halvex::ui
