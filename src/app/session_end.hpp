#pragma once

class QCoreApplication;

namespace halvex::ui {
class EngineController;
}

namespace halvex::app {

// Windows ends a program soon after telling it that the session ends (WM_ENDSESSION), whether
// or not its event loop has returned; Qt reports that moment as aboutToQuit, from inside the
// running loop. The engine stops right there, within the 4.5 s that the command line's stop
// takes at most too, and the history is closed, so that nothing is launched or written while
// Windows closes the session's programs. A later shutdown (the loop's end) then does nothing.
void shut_down_at_session_end(const QCoreApplication& application,
                              ui::EngineController& controller);

} // namespace halvex::app
