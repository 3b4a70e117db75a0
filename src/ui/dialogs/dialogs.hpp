#pragma once

#include "ui/dialogs/confirm_dialog.hpp"

#include <QString>

class QWidget;

namespace halvex::ui {

// Asks a yes/no question; true only when the accept button was pressed (cancel, Escape and the
// window's close button all answer false).
bool confirm(QWidget* parent, const QString& title, const QString& heading,
             const DialogOptions& options = {});

// Shows a notice with one "Đóng" button and returns when it is closed.
void notify(QWidget* parent, const QString& title, const QString& heading,
            const QString& message = {}, DialogKind kind = DialogKind::WARNING);

} // namespace halvex::ui
