/*
 * Names a query direction; any value but FORWARD reads as REVERSE.
 */
#include "platform/event_log.hpp"

namespace halvex::platform {

std::string_view to_text(EvtDirection value) {
    return value == EvtDirection::FORWARD ? "FORWARD" : "REVERSE";
}

} // namespace halvex::platform
