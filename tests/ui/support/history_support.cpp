/*
 * Writes history rows at times the test chooses and answers modal dialogs from a timer. Single
 * phase changes and actions go through the test's Database, while batches go through a second
 * connection to the same file. The answerer works inside the dialog's own event loop, so it must
 * exist before the call that opens the dialog.
 */
#include "support/history_support.hpp"

#include "storage/sqlite.hpp"
#include "ui/dialogs/confirm_dialog.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

namespace halvex::test {

// The clock lambda reads `now` through this at each call, so later changes count and the object
// must keep its address.
HistoryFile::HistoryFile()
    : db_(std::make_unique<Database>(dir_.path() / "history.db", [this] { return now; })) {}

void HistoryFile::phase_change(double time, Phase from, Phase to, const std::string& reason) {
    db_->add_transition("home", Transition{time, from, to, reason}, "UNKNOWN", std::nullopt,
                        std::nullopt);
}

void HistoryFile::phase_changes(const std::vector<std::pair<double, Phase>>& changes,
                                Phase first_from) {
    sqlite::Connection raw(file(), 5000);
    sqlite::Transaction transaction(raw);
    auto insert = raw.prepare("INSERT INTO transitions(profile, time, old_phase, new_phase, health,"
                              " reason) VALUES('home', ?, ?, ?, 'UNKNOWN', 'reason')");
    Phase from = first_from;
    // From first_from A, the pairs (1, B) and (2, C) become the rows A to B and B to C.
    for (const auto& [time, to] : changes) {
        insert.bind(1, time).bind(2, to_text(from)).bind(3, to_text(to)).run();
        // SQLite takes new bindings only on a statement that has been reset.
        insert.reset();
        from = to;
    }
    transaction.commit();
}

void HistoryFile::action(double time, std::string_view kind, std::optional<std::int64_t> pid,
                         std::optional<std::int64_t> incident, std::string_view result,
                         std::string_view message) {
    const double kept = now;
    now = time;
    db_->add_action("home", kind, pid, incident, result, message);
    now = kept;
}

namespace {

QString label_text(const QWidget& dialog, const char* name) {
    const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

} // namespace

DialogAnswerer::DialogAnswerer(bool accept) : accept_(accept) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &DialogAnswerer::_poll);
    timer_.start();
}

void DialogAnswerer::_poll() {
    auto* dialog = qobject_cast<ui::ConfirmDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
        return;
    }
    ShownDialog seen{dialog->windowTitle(),
                     label_text(*dialog, "DlgHeading"),
                     label_text(*dialog, "DlgMessage"),
                     label_text(*dialog, "DlgNote"),
                     dialog->ok_button()->text(),
                     dialog->cancel_button() ? dialog->cancel_button()->text() : QString()};
    // Recorded before the click, which can close the dialog.
    shown.push_back(seen);
    // Without a cancel button, OK is pressed even when accept_ is false.
    if (accept_ || dialog->cancel_button() == nullptr) {
        dialog->ok_button()->click();
    } else {
        dialog->cancel_button()->click();
    }
}

} // namespace halvex::test
