/*
 * Stacks a glyph, a large number and a caption in a centred column. The number starts at "0" and
 * is the one part kept in a member, since owners change it later through number().
 */
#include "ui/widgets/stat_box.hpp"

#include "ui/theme.hpp"
#include "ui/widgets/glyph_label.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace halvex::ui {

StatBox::StatBox(const QString& caption, const QString& glyph, const QString& color,
                 QWidget* parent)
    : QFrame(parent) {
    set_style_role(*this, u"Card");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(0);
    layout->addWidget(glyph_label(glyph, 16, color, this));

    number_ = new QLabel(QStringLiteral("0"), this);
    set_style_role(*number_, u"StatNumber");
    number_->setTextFormat(Qt::PlainText);
    number_->setAlignment(Qt::AlignCenter);
    // The number takes the glyph's colour through its own style sheet, so owners can replace the
    // text without setting the colour again.
    number_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    layout->addWidget(number_);

    auto* caption_label = new QLabel(caption, this);
    set_style_role(*caption_label, u"Muted");
    caption_label->setTextFormat(Qt::PlainText);
    caption_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(caption_label);
}

} // namespace halvex::ui
