#include "ui/dialogs/confirm_dialog.hpp"

#include "ui/theme.hpp"
#include "ui/widgets/glyph_label.hpp"

#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace halvex::ui {

namespace {

// Scoped by style role so that the dialog stays light whatever the system colour scheme. The
// label rules name the dialog as well, so that each outranks '[role="Dialog"] QLabel'.
const QString DIALOG_STYLE = QStringLiteral(
    R"(QDialog[role="Dialog"] { background: white; })"
    R"([role="Dialog"] QLabel { color: #0f172a; background: transparent; })"
    R"([role="Dialog"] QLabel[role="DlgHeading"] { font-size: 14pt; font-weight: 700; })"
    R"([role="Dialog"] QLabel[role="DlgMessage"] { font-size: 10.5pt; color: #334155; })"
    R"([role="Dialog"] QFrame[role="DlgDetails"] { background: #f1f5f9; border: 1px solid #e2e8f0;)"
    R"( border-radius: 8px; })"
    R"([role="Dialog"] QLabel[role="DlgKey"] { color: #64748b; })"
    R"([role="Dialog"] QLabel[role="DlgValue"] { font-weight: 600; })"
    R"([role="Dialog"] QLabel[role="DlgNote"] { border-radius: 8px; padding: 10px; })");

QLabel* text_label(const QString& text, QStringView role, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    set_style_role(*label, role);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

ConfirmDialog::ConfirmDialog(QWidget* parent, const QString& title, const QString& heading,
                             const DialogOptions& options)
    : QDialog(parent) {
    setWindowTitle(title);
    setModal(true);
    setMinimumWidth(560);
    set_style_role(*this, u"Dialog");
    setStyleSheet(DIALOG_STYLE);

    const DialogLook look = dialog_look(options.kind);
    const QString tinted = tint(look.accent);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 22, 24, 18);
    outer->setSpacing(14);

    auto* head = new QHBoxLayout();
    head->setSpacing(14);
    QLabel* icon = glyph_label(look.glyph, 30, look.accent, this);
    icon->setObjectName(QStringLiteral("dialog-icon"));
    icon->setFixedSize(52, 52);
    icon->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 26px; "
                                       "font-family: '%3'; font-size: 30px;")
                            .arg(look.accent, tinted, icon_font(30).family()));
    head->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    QLabel* heading_label =
        text_label(heading, u"DlgHeading", QStringLiteral("dialog-heading"), this);
    heading_label->setWordWrap(true);
    column->addWidget(heading_label);
    if (!options.message.isEmpty()) {
        QLabel* message =
            text_label(options.message, u"DlgMessage", QStringLiteral("dialog-message"), this);
        message->setWordWrap(true);
        column->addWidget(message);
    }
    column->addStretch(1);
    head->addLayout(column, 1);
    outer->addLayout(head);

    if (!options.details.empty()) {
        auto* box = new QFrame(this);
        set_style_role(*box, u"DlgDetails");
        box->setObjectName(QStringLiteral("dialog-details"));
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(14, 10, 14, 10);
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(6);
        int row = 0;
        for (const auto& [key, value] : options.details) {
            grid->addWidget(
                text_label(key, u"DlgKey", QStringLiteral("detail-key-%1").arg(row), box), row, 0,
                Qt::AlignTop);
            QLabel* value_label =
                text_label(value, u"DlgValue", QStringLiteral("detail-value-%1").arg(row), box);
            value_label->setWordWrap(true);
            value_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            grid->addWidget(value_label, row, 1);
            ++row;
        }
        grid->setColumnStretch(1, 1);
        outer->addWidget(box);
    }

    if (!options.note.isEmpty()) {
        QLabel* note = text_label(options.note, u"DlgNote", QStringLiteral("dialog-note"), this);
        note->setWordWrap(true);
        note->setStyleSheet(QStringLiteral("background: %1; color: #0f172a;").arg(tinted));
        outer->addWidget(note);
    }

    // Height beyond what the texts need goes below them, never between their lines.
    outer->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    if (options.cancel_text) {
        auto* cancel = new QPushButton(*options.cancel_text, this);
        cancel->setObjectName(QStringLiteral("dialog-cancel"));
        cancel->setMinimumSize(110, 36);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        buttons->addWidget(cancel);
    }
    auto* ok = new QPushButton(options.ok_text, this);
    ok->setObjectName(QStringLiteral("dialog-ok"));
    set_style_role(*ok, options.kind == DialogKind::DANGER ? u"Danger" : u"Primary");
    ok->setMinimumSize(130, 36);
    ok->setDefault(true);
    // Enter answers with the button that has the focus, as everywhere else; the dialog opens with
    // it on the accept button (selectable detail values would otherwise hand it to "cancel").
    ok->setFocus();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
    outer->addLayout(buttons);
}

// The texts are measured at no less than the 560 pixel minimum: a stock hint 400 wide is measured
// again at 560, where the labels wrap into fewer lines. The stock height stands when the layout's
// height does not depend on its width.
QSize ConfirmDialog::sizeHint() const {
    const QSize hint = QDialog::sizeHint();
    const int width = std::max(hint.width(), minimumWidth());
    const QLayout* outer = layout();
    return {width, outer != nullptr && outer->hasHeightForWidth()
                       ? outer->totalHeightForWidth(width)
                       : hint.height()};
}

} // namespace halvex::ui
