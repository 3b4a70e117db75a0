/*
 * Assembles a framed card from a header strip and a body layout stacked without a gap. The
 * constructor builds both, and owners then add to them through body() and add_header_widget(). The
 * two stored layouts belong to the panel's widget tree and live as long as it does.
 */
#include "ui/widgets/panel.hpp"

#include "ui/theme.hpp"
#include "ui/widgets/glyph_label.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QSizePolicy>
#include <QVBoxLayout>

namespace halvex::ui {

Panel::Panel(const QString& title, const QString& glyph, QWidget* parent) : QFrame(parent) {
    set_style_role(*this, u"Panel");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QFrame(this);
    set_style_role(*header, u"PanelHeader");
    // The strip keeps its height; a tall panel gives the extra to its body.
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    head_layout_ = new QHBoxLayout(header);
    head_layout_->setContentsMargins(12, 5, 8, 5);
    head_layout_->addWidget(glyph_label(glyph, 16, QStringLiteral("white"), header));
    auto* title_label = new QLabel(title, header);
    set_style_role(*title_label, u"PanelTitle");
    title_label->setTextFormat(Qt::PlainText);
    head_layout_->addWidget(title_label);
    // The stretch follows the title, so widgets added to the strip later end up at its right edge.
    head_layout_->addStretch(1);
    outer->addWidget(header);

    body_ = new QVBoxLayout();
    body_->setContentsMargins(12, 10, 12, 10);
    body_->setSpacing(6);
    outer->addLayout(body_, 1);
}

void Panel::add_header_widget(QWidget* widget) {
    head_layout_->addWidget(widget);
}

} // namespace halvex::ui
