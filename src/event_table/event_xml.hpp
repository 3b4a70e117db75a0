#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvex::event_table {

// One event as the Remote Desktop client writes it into its channel.
struct EventToWrite {
    std::string channel;
    int event_id = 0;
    // Seconds since the Unix epoch.
    double time = 0.0;
    std::uint32_t pid = 0;
    // Without braces; written in braces and upper case. Absent: no ActivityID attribute.
    std::optional<std::string> activity_id;
    // Named Data items of EventData, in order.
    std::vector<std::pair<std::string, std::string>> data;
};

// The record as Windows renders it as XML, with the given record number.
std::string render_event_xml(const EventToWrite& event, std::uint64_t record_id);

} // namespace halvex::event_table
