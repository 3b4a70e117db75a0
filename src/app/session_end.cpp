#include "app/session_end.hpp"

#include "core/log.hpp"
#include "ui/controller.hpp"

#include <QCoreApplication>

namespace halvex::app {

void shut_down_at_session_end(const QCoreApplication& application,
                              ui::EngineController& controller) {
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &controller, [&controller] {
        // After a quit from the window or the tray the engine has stopped already.
        if (controller.running()) {
            Logger("halvex").info("session ending: stopping the engine");
        }
        // Within the time Windows allows before it reports Halvex as holding up the sign-out.
        controller.shutdown(ui::EngineController::SESSION_END_STOP_TIMEOUT_S);
    });
}

} // namespace halvex::app
