// The end of the Windows session as Qt reports it (aboutToQuit from inside the running event
// loop, after which Windows may end the process at any moment): the engine has stopped and the
// history is closed by the time the signal returns.
#include "app/session_end.hpp"
#include "storage/database.hpp"
#include "support/gui_environment.hpp"
#include "temp_dir.hpp"
#include "ui/controller.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>

namespace halvex::test {
namespace {

const auto* const qt_environment = gui_environment();

TEST(SessionEnd, TheEngineStopsAndTheHistoryClosesWhileTheLoopStillRuns) {
    const TempDir local;
    const TempDir root;
    ::setenv("LOCALAPPDATA", local.path().c_str(), 1);
    ::setenv("SystemRoot", root.path().c_str(), 1);
    std::filesystem::create_directories(root.path() / "System32");
    AppConfig config;
    config.profile.host = "127.0.0.1";
    config.profile.port = 1;
    config.settings.tick_interval_s = 0.5;
    config.settings.safe_mode = true;

    ui::EngineController controller(config);
    app::shut_down_at_session_end(*QCoreApplication::instance(), controller);
    controller.start_engine(true);
    ASSERT_TRUE(controller.running());

    bool running_after = true;
    bool history_usable_after = true;
    QTimer::singleShot(0, [&] {
        // What Qt does on WM_ENDSESSION, inside the loop's message handling.
        QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit",
                                  Qt::DirectConnection);
        running_after = controller.running();
        try {
            controller.db()->recent_transitions(1);
        } catch (const std::exception&) {
            history_usable_after = false;
        }
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();

    EXPECT_FALSE(running_after);
    EXPECT_FALSE(history_usable_after) << "the history is closed";
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("SystemRoot");
}

} // namespace
} // namespace halvex::test
