/*
 * Writes test history by two routes into one file: single rows go through the Database object,
 * while bulk phase changes go by raw SQL on a second connection.
 */
#include "history_file.hpp"

#include "platform/path_text.hpp"
#include "sqlite/connection.hpp"

namespace halvex::test {

// The clock lambda captures this and reads `now` afresh at each call. dir_ is declared before db_,
// so the folder outlives the open database.
HistoryFile::HistoryFile()
    : db_(std::make_unique<Database>(dir_.path() / "history.db", [this] { return now; })) {}

void HistoryFile::phase_change(double time, Phase from, Phase to, const std::string& reason) {
    db_->add_transition("home", Transition{time, from, to, reason}, "UNKNOWN", std::nullopt,
                        std::nullopt);
}

void HistoryFile::phase_changes(const std::vector<std::pair<double, Phase>>& changes,
                                Phase first_from) {
    sqlite::Connection raw(platform::path_to_utf8(file()), 5000);
    sqlite::Transaction transaction(raw);
    auto insert = raw.prepare("INSERT INTO transitions(profile, time, old_phase, new_phase, health,"
                              " reason) VALUES('home', ?, ?, ?, 'UNKNOWN', 'reason')");
    Phase from = first_from;
    // With first_from A and changes (1, B), (2, C) the rows are A to B and B to C.
    for (const auto& [time, to] : changes) {
        insert.bind(1, time).bind(2, to_text(from)).bind(3, to_text(to)).run();
        insert.reset();
        from = to;
    }
    transaction.commit();
}

void HistoryFile::action(double time, std::string_view kind, std::optional<std::int64_t> pid,
                         std::optional<std::int64_t> incident, std::string_view result,
                         std::string_view message) {
    // add_action takes no time, so the row's stamp can only come from the clock.
    const double kept = now;
    now = time;
    db_->add_action("home", kind, pid, incident, result, message);
    now = kept;
}

} // namespace halvex::test
