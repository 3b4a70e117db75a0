/*
 * Runs a ConfirmDialog from the stack and blocks in exec() until the user answers; confirm reduces
 * the answer to a bool, while notify drops the cancel button and ignores the result.
 */
#include "ui/dialogs/dialogs.hpp"

namespace halvex::ui {

bool confirm(QWidget* parent, const QString& title, const QString& heading,
             const DialogOptions& options) {
    ConfirmDialog dialog(parent, title, heading, options);
    return dialog.exec() == QDialog::Accepted;
}

void notify(QWidget* parent, const QString& title, const QString& heading, const QString& message,
            DialogKind kind) {
    DialogOptions options;
    options.message = message;
    options.ok_text = QStringLiteral("Đóng");
    options.cancel_text = std::nullopt;
    options.kind = kind;
    ConfirmDialog dialog(parent, title, heading, options);
    dialog.exec();
}

} // namespace halvex::ui
