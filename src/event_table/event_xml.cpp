#include "event_table/event_xml.hpp"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace halvex::event_table {
namespace {

std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// UTC with seven fractional digits and "Z", as Windows writes SystemTime.
std::string system_time(double epoch_seconds) {
    using namespace std::chrono;
    const auto ticks = static_cast<long long>(std::llround(epoch_seconds * 1e7));
    long long whole = ticks / 10'000'000;
    long long fraction = ticks % 10'000'000;
    if (fraction < 0) {
        fraction += 10'000'000;
        --whole;
    }
    // Calendar arithmetic rather than gmtime_r, which the Windows runtime does not have.
    const sys_seconds instant{seconds(whole)};
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss time{instant - day};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%07lldZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long long>(time.hours().count()),
                  static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()), fraction);
    return buffer;
}

std::string upper(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

struct EventKind {
    int level = 4; // informational
    int task = 0;
    int opcode = 0;
};

// The client's provider files its events under tasks and opcodes of its own; a published
// sample of its log shows 1024 as task 101, opcode 10, and 226 as a warning of task 104, opcode
// 19. The rest follow that numbering.
EventKind kind_of(int event_id) {
    switch (event_id) {
    case 1024:
        return {4, 101, 10};
    case 1025:
        return {4, 101, 12};
    case 1026:
        return {4, 101, 13};
    case 1027:
        return {4, 101, 11};
    case 1028:
        return {4, 101, 14};
    case 1102:
        return {4, 101, 15};
    case 1103:
        return {4, 101, 16};
    case 1105:
        return {4, 101, 17};
    case 226:
        return {3, 104, 19};
    default:
        return {4, 0, 0};
    }
}

} // namespace

std::string render_event_xml(const EventToWrite& event, std::uint64_t record_id) {
    // As EvtRender writes it: attributes in single quotes, the provider's GUID, the event's own
    // task and opcode, and the user the client runs as.
    const auto kind = kind_of(event.event_id);
    std::string xml = "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'>";
    xml += "<System>";
    xml += "<Provider Name='" + std::string(PROVIDER_NAME) + "' Guid='" +
           std::string(PROVIDER_GUID) + "'/>";
    xml += "<EventID>" + std::to_string(event.event_id) + "</EventID>";
    xml += "<Version>0</Version>";
    xml += "<Level>" + std::to_string(kind.level) + "</Level>";
    xml += "<Task>" + std::to_string(kind.task) + "</Task>";
    xml += "<Opcode>" + std::to_string(kind.opcode) + "</Opcode>";
    xml += "<Keywords>0x4000000000000000</Keywords>";
    xml += "<TimeCreated SystemTime='" + system_time(event.time) + "'/>";
    xml += "<EventRecordID>" + std::to_string(record_id) + "</EventRecordID>";
    if (event.activity_id) {
        xml += "<Correlation ActivityID='{" + escape(upper(*event.activity_id)) + "}'/>";
    } else {
        xml += "<Correlation/>";
    }
    xml += "<Execution ProcessID='" + std::to_string(event.pid) + "' ThreadID='" +
           std::to_string(event.pid + 4) + "'/>";
    xml += "<Channel>" + escape(event.channel) + "</Channel>";
    xml += "<Computer>" + std::string(COMPUTER_NAME) + "</Computer>";
    xml += "<Security UserID='" + std::string(USER_SID) + "'/>";
    xml += "</System>";
    if (event.data.empty()) {
        xml += "<EventData/>";
    } else {
        xml += "<EventData>";
        for (const auto& [name, value] : event.data) {
            xml += "<Data Name='" + escape(name) + "'>" + escape(value) + "</Data>";
        }
        xml += "</EventData>";
    }
    xml += "</Event>";
    return xml;
}

} // namespace halvex::event_table
