#pragma once
// Answers the application's modal ConfirmDialogs from inside their own event loops, and records
// what each one showed. Create it before the action that opens the dialogs.

#include <QString>
#include <QStringList>
#include <QTimer>
#include <optional>
#include <vector>

namespace halvex::test {

// What a modal dialog showed.
struct SeenDialog {
    QString title;
    QString heading;
    QString message;
    QString note;
    QString ok_text;
    QString cancel_text;
    QStringList labels;       // every label's text, in creation order
    QStringList plain_labels; // the same, only of labels that show plain text
    QString ok_role;          // the accept button's style role: "Danger" or "Primary"
    bool had_cancel = false;

    [[nodiscard]] bool shows(const QString& text) const { return labels.contains(text); }
};

class DialogAnswerer {
public:
    // Every dialog is accepted (or refused) alike; a notice, having no cancel button, is closed.
    explicit DialogAnswerer(bool accept);
    // The dialogs are answered in order; a dialog beyond the answers given is refused.
    explicit DialogAnswerer(std::vector<bool> answers);

    [[nodiscard]] const std::vector<SeenDialog>& seen() const { return seen_; }

private:
    void poll();
    [[nodiscard]] bool answer_for(std::size_t index) const;

    std::optional<bool> every_;
    std::vector<bool> answers_;
    QTimer timer_;
    std::vector<SeenDialog> seen_;
};

} // namespace halvex::test
