#include "ui/widgets/status_tile.hpp"

#include "ui/theme.hpp"
#include "ui/widgets/glyph_label.hpp"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QSizePolicy>
#include <algorithm>

namespace halvex::ui {

namespace {

// The longest usual value: a row of four is chosen only where it reads whole. Longer values are
// elided, and whole in the tooltip.
const QString VALUE_ROOM = QStringLiteral("Không truy cập được");

// NONE leaves the switch for the gray at the end. Having no default case lets a compiler warn when
// a new level is not handled.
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

// An empty result means that the level has no badge.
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

// One line that never widens the tile: a text longer than the tile is elided, and read whole in
// the tile's tooltip. So a longer text in another state leaves the tiles where they are.
class ElidedLabel final : public QLabel {
public:
    ElidedLabel(QStringView role, QWidget* parent) : QLabel(parent) {
        set_style_role(*this, role);
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    void set_full(const QString& text) {
        if (text != full_) {
            full_ = text;
            _elide();
        }
    }
    [[nodiscard]] const QString& full() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        _elide();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            _elide();
        }
    }

private:
    void _elide() {
        const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, width());
        if (shown != text()) {
            setText(shown);
        }
    }

    QString full_;
};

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
    value_ = new ElidedLabel(u"TileValue", this);
    value_->set_full(QStringLiteral("—"));
    sub_ = new ElidedLabel(u"Muted", this);
    sub_->setStyleSheet(QStringLiteral("font-size: 8.5pt;"));
    fit_longest_word(title_);
    grid->addWidget(title_, 0, 1);
    // The value and its sub-line take the whole width beside the icon: the badge sits in the
    // title's row, so a value such as "Không truy cập được" reads whole in a row of four.
    grid->addWidget(value_, 1, 1, 1, 2);
    grid->addWidget(sub_, 2, 1, 1, 2);

    badge_ = new QLabel(this);
    badge_->setFixedSize(24, 24);
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setTextFormat(Qt::PlainText);
    grid->addWidget(badge_, 0, 2, Qt::AlignRight | Qt::AlignTop);
    grid->setColumnStretch(1, 1);
}

QLabel* StatusTile::value() const {
    return value_;
}

QLabel* StatusTile::sub() const {
    return sub_;
}

int StatusTile::one_line_width() const {
    // The title beside the badge, or the longest usual value: the same whatever the value says
    // now, so the row keeps its arrangement from one state to the next.
    title_->ensurePolished();
    value_->ensurePolished();
    const QMargins margins = layout()->contentsMargins();
    const int spacing = static_cast<const QGridLayout*>(layout())->horizontalSpacing();
    const int title = QFontMetrics(title_->font()).horizontalAdvance(title_->text()) + 1 + spacing +
                      badge_->width();
    const int value = QFontMetrics(value_->font()).horizontalAdvance(VALUE_ROOM) + 1;
    return margins.left() + icon_->width() + spacing + std::max(title, value) + margins.right();
}

QString StatusTile::value_text() const {
    return value_->full();
}

QString StatusTile::sub_text() const {
    return sub_->full();
}

void StatusTile::set(const QString& value, const QString& sub, TileLevel level) {
    setToolTip((value + QLatin1Char('\n') + sub).trimmed());
    const QString& color = level_color(level);
    value_->set_full(value);
    value_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    sub_->set_full(sub);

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
