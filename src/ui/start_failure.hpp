#pragma once
// Why an engine could not start, by the step that failed, so that the user is told what to look
// at instead of reading a start that failed as monitoring the user turned off. Pure.

#include <stdexcept>
#include <string>
#include <string_view>

namespace halvex::ui {

enum class StartStep {
    // The configuration cannot build an engine (validation, the retry policy).
    SETTINGS,
    // The list of client processes could not be read for the replay.
    PROCESS_LIST,
    // The client's event channel could not be read for the replay.
    EVENT_LOG,
    // Anything else that ended the engine before its first tick.
    ENGINE,
};

std::string_view to_text(StartStep step);

struct StartFailure {
    StartStep step = StartStep::ENGINE;
    // The error's own text, as it came.
    std::string error;

    bool operator==(const StartFailure&) const = default;
};

// An error marked with the step that raised it, by the adapters' wrappers of the controller.
class StartStepError : public std::runtime_error {
public:
    StartStepError(StartStep step, const std::string& what)
        : std::runtime_error(what), step_(step) {}
    [[nodiscard]] StartStep step() const { return step_; }

private:
    StartStep step_;
};

} // namespace halvex::ui
