/*
 * Builds the XML of one event record by appending its elements in a fixed order, part constant
 * text and part values from the event. It touches no database and needs the record number up
 * front, which is why the code that stores events passes rendering along as a callback and runs it
 * once the number is known.
 */
#include "platform/standin/hooks.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace halvex::platform::standin {
namespace {

// Replaces the five characters XML reserves, so the result fits both element text and quoted
// attributes. Working through the input one character at a time keeps the "&" of an inserted
// entity from being escaped again: "a<b" becomes "a&lt;b".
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
std::string system_time(double seconds) {
    // Rounds to whole 100 ns ticks before splitting off the seconds, so that a carry reaches them:
    // 1.99999999 becomes 20000000 ticks, hence 2 seconds and fraction 0.
    const auto ticks = static_cast<long long>(std::llround(seconds * 1e7));
    long long whole = ticks / 10'000'000;
    long long fraction = ticks % 10'000'000;
    // Division truncates toward zero, so times before 1970 leave a negative fraction. For -0.5 the
    // fraction -5000000 becomes 5000000 and whole drops from 0 to -1, giving 23:59:59.5000000 on
    // 1969-12-31.
    if (fraction < 0) {
        fraction += 10'000'000;
        --whole;
    }
    const std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%07lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
    return buffer;
}

std::string upper(std::string text) {
    for (auto& c : text) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

std::string render_event_xml(const EventToWrite& event, std::uint64_t record_id) {
    std::string xml = "<Event xmlns=\"http://schemas.microsoft.com/win/2004/08/events/event\">";
    xml += "<System>";
    xml += "<Provider Name=\"Microsoft-Windows-TerminalServices-ClientActiveXCore\"/>";
    xml += "<EventID>" + std::to_string(event.event_id) + "</EventID>";
    xml += "<Version>0</Version><Level>4</Level><Task>0</Task><Opcode>0</Opcode>";
    xml += "<Keywords>0x4000000000000000</Keywords>";
    xml += "<TimeCreated SystemTime=\"" + system_time(event.time) + "\"/>";
    xml += "<EventRecordID>" + std::to_string(record_id) + "</EventRecordID>";
    // Upper-casing comes before escaping; the other way round would damage the entities, turning
    // "&amp;" into "&AMP;".
    if (event.activity_id) {
        xml += "<Correlation ActivityID=\"{" + escape(upper(*event.activity_id)) + "}\"/>";
    } else {
        xml += "<Correlation/>";
    }
    // The event carries no thread number, so the process id fills both attributes.
    xml += "<Execution ProcessID=\"" + std::to_string(event.pid) + "\" ThreadID=\"" +
           std::to_string(event.pid) + "\"/>";
    xml += "<Channel>" + escape(event.channel) + "</Channel>";
    xml += "<Computer>localhost</Computer>";
    xml += "<Security/>";
    xml += "</System>";
    if (event.data.empty()) {
        xml += "<EventData/>";
    } else {
        xml += "<EventData>";
        for (const auto& [name, value] : event.data) {
            xml += "<Data Name=\"" + escape(name) + "\">" + escape(value) + "</Data>";
        }
        xml += "</EventData>";
    }
    xml += "</Event>";
    return xml;
}

} // namespace halvex::platform::standin
