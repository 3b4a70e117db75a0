#pragma once
// Fixtures of the history and settings page tests: a history file with a settable clock, phase
// changes written as the engine writes them, and an answerer for the application's modal
// dialogs.

#include "core/models.hpp"
#include "storage/database.hpp"
#include "temp_dir.hpp"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

namespace halvex::test {

// A fresh history file whose action rows are stamped with `now`.
class HistoryFile {
public:
    HistoryFile();

    Database& db() { return *db_; }
    std::filesystem::path file() const { return dir_.path() / "history.db"; }

    double now = 1'800'000'000.0;

    void phase_change(double time, Phase from, Phase to, const std::string& reason = "reason");
    // Many phase changes in one transaction, through a second connection as another process
    // would write: (time, new phase) pairs, each leaving the phase before it.
    void phase_changes(const std::vector<std::pair<double, Phase>>& changes, Phase first_from);
    // An action row written at `time` (the clock is moved there for the write).
    void action(double time, std::string_view kind, std::optional<std::int64_t> pid,
                std::optional<std::int64_t> incident, std::string_view result,
                std::string_view message);

private:
    TempDir dir_;
    std::unique_ptr<Database> db_;
};

// What a modal dialog showed.
struct ShownDialog {
    QString title;
    QString heading;
    QString message;
    QString note;
    QString ok_text;
    QString cancel_text;
};

// Answers every modal dialog that opens while it lives: records what it showed, then presses
// the accept button when `accept` is true, else the cancel button (or closes a notice).
class DialogAnswerer : public QObject {
public:
    explicit DialogAnswerer(bool accept);

    QList<ShownDialog> shown;

private:
    void _poll();

    bool accept_;
    QTimer timer_;
};

} // namespace halvex::test
