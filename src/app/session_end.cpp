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
        controller.shutdown();
    });
}

} // namespace halvex::app
