/*
 * Polls every 10 ms for an active modal ConfirmDialog, records its texts and then presses one of
 * its buttons. The timer fires inside the dialog's own event loop, so a click that blocks on the
 * dialog still gets its answer. The number of dialogs recorded so far is the index of the next
 * answer, which is why the answer is picked before the record is appended.
 */
#include "support/dialog_answerer.hpp"

#include "ui/dialogs/confirm_dialog.hpp"
#include "ui/named_child.hpp"
#include "ui/theme.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <stdexcept>
#include <utility>

namespace halvex::test {

namespace {

// A missing label and a label without text both give an empty string.
QString label_text(const QWidget& dialog, const char* name) {
    const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr ? label->text() : QString();
}

} // namespace

// every_ is set after the timer has started, which is in time because no tick runs before control
// returns to an event loop.
DialogAnswerer::DialogAnswerer(bool accept) : DialogAnswerer(std::vector<bool>{}) {
    every_ = accept;
}

DialogAnswerer::DialogAnswerer(std::vector<bool> answers) : answers_(std::move(answers)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { poll(); });
    timer_.start();
}

bool DialogAnswerer::answer_for(std::size_t index) const {
    if (every_) {
        return *every_;
    }
    return index < answers_.size() && answers_[index];
}

void DialogAnswerer::poll() {
    auto* dialog = qobject_cast<ui::ConfirmDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || dialog->property("answered").toBool()) {
        return;
    }
    // A later tick may still find this dialog active; the mark keeps it from being recorded and
    // answered twice.
    dialog->setProperty("answered", true);
    SeenDialog seen;
    seen.title = dialog->windowTitle();
    seen.heading = label_text(*dialog, "dialog-heading");
    seen.message = label_text(*dialog, "dialog-message");
    seen.note = label_text(*dialog, "dialog-note");
    QPushButton* ok = nullptr;
    try {
        ok = ui::named_child<QPushButton>(*dialog, QStringLiteral("dialog-ok"));
    } catch (const std::logic_error& missing) {
        // Thrown on from here it would end the event loop, not the test.
        ADD_FAILURE() << missing.what();
        // Closes the dialog so that its loop ends; nothing is recorded, so the next dialog gets
        // this one's answer.
        dialog->reject();
        return;
    }
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("dialog-cancel"));
    seen.ok_text = ok->text();
    seen.had_cancel = cancel != nullptr;
    seen.cancel_text = seen.had_cancel ? cancel->text() : QString();
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        seen.labels.append(label->text());
        if (label->textFormat() == Qt::PlainText) {
            seen.plain_labels.append(label->text());
        }
    }
    seen.ok_role = ui::style_role(*ok);
    // With answers {true} the first dialog has index 0 and is accepted; a second has index 1, past
    // the end, and is refused.
    const bool accept = answer_for(seen_.size());
    seen_.push_back(seen);
    if (accept) {
        ok->click();
    } else if (cancel != nullptr) {
        cancel->click();
    } else {
        dialog->reject();
    }
}

} // namespace halvex::test
