#pragma once

#include "core/models.hpp"
#include "storage/database.hpp"
#include "temp_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvex::test {

// A fresh history file whose action rows are stamped with `now`, and phase changes written as
// the engine writes them.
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

} // namespace halvex::test
