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

inline constexpr const char* PROVIDER_NAME = "Microsoft-Windows-TerminalServices-ClientActiveXCore";
inline constexpr const char* PROVIDER_GUID = "{28AA95BB-D444-4719-A36F-40462168127E}";
inline constexpr const char* COMPUTER_NAME = "HALVEX-DESKTOP";
inline constexpr const char* USER_SID = "S-1-5-21-3623811015-3361044348-30300820-1013";

// The record as Windows renders it as XML, with the given record number.
std::string render_event_xml(const EventToWrite& event, std::uint64_t record_id);

} // namespace halvex::event_table
