#pragma once

#include "core/models.hpp"

#include <string>

namespace halvex {

// The stored text of an event's data items: a one-line JSON object in the event's order, every
// value a string, ", " and ": " as separators and non-ASCII characters as lower-case \u escapes.
// The activity log reads details back by this exact form, so it must not change.
std::string event_data_json(const EventData& data);

} // namespace halvex
