#pragma once

#include "ui/dialogs/dialog_kind.hpp"

#include <QDialog>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace halvex::ui {

// Everything of a dialog apart from its owner, title and heading. Texts are shown as plain text.
struct DialogOptions {
    QString message{};                                  // empty: none
    std::vector<std::pair<QString, QString>> details{}; // (key, value) rows; empty: none
    QString note{};                                     // empty: none
    QString ok_text = QStringLiteral("Đồng ý");
    std::optional<QString> cancel_text = QStringLiteral("Hủy"); // absent: no cancel button
    DialogKind kind = DialogKind::QUESTION;
};

// The application's one question / notice dialog: always light, whatever the system scheme. Its
// parts are named: "dialog-icon", "dialog-heading", "dialog-message", "dialog-details" with
// "detail-key-N" and "detail-value-N" for row N, "dialog-note", "dialog-ok" and, with a cancel
// text, "dialog-cancel".
class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmDialog(QWidget* parent, const QString& title, const QString& heading,
                  const DialogOptions& options = {});

    // The height that the wrapped texts need at the dialog's width, so that exec() opens it
    // without blank space (the stock hint measures wrapped labels at a narrower width).
    [[nodiscard]] QSize sizeHint() const override;
};

} // namespace halvex::ui
