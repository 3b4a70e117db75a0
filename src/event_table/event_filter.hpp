#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvex::event_table {

// The filter forms the event table can run: "*", "*[System[(EventID=a or EventID=b …)]]" and
// the same with " and EventRecordID > N" after the closing parenthesis.
struct EventFilter {
    // Empty: every event id.
    std::vector<std::int64_t> event_ids;
    std::optional<std::int64_t> above_record;

    bool operator==(const EventFilter&) const = default;
};

// Absent for any other form.
std::optional<EventFilter> parse_event_filter(const std::string& xpath);

} // namespace halvex::event_table
