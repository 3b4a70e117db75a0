#pragma once

#include "core/models.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace halvex {

// The namespace Windows puts on the Event element of a rendered record; only elements in it
// are read.
inline constexpr std::string_view EVENT_NAMESPACE =
    "http://schemas.microsoft.com/win/2004/08/events/event";

// A rendered record that cannot be turned into an RdpEvent.
class EventParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One record as EvtRender(EvtRenderEventXml) gives it → RdpEvent. Throws EventParseError on
// malformed XML, a record without System, a number that is not decimal or a time that does not
// parse.
RdpEvent parse_event_xml(std::string_view xml);

// A SystemTime text ("2025-03-01T08:15:42.1234567Z") → seconds since the Unix epoch. Fractions
// are cut to microseconds; a text without an offset is UTC. Throws EventParseError.
// Internal to the event source; declared here for its tests.
double parse_system_time(std::string_view text);

} // namespace halvex
