/*
 * Turns a start step into its constant English name, with ENGINE also covering a value outside the
 * enumerators.
 */
#include "ui/start_failure.hpp"

namespace halvex::ui {

std::string_view to_text(StartStep step) {
    switch (step) {
    case StartStep::SETTINGS:
        return "SETTINGS";
    case StartStep::PROCESS_LIST:
        return "PROCESS_LIST";
    case StartStep::EVENT_LOG:
        return "EVENT_LOG";
    case StartStep::ENGINE:
        break;
    }
    return "ENGINE";
}

} // namespace halvex::ui
