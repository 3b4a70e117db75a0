// The end of the Windows session as Qt reports it (aboutToQuit from inside the running event
// loop, after which Windows may end the process at any moment): the engine has stopped and the
// history is closed by the time the signal returns.
#include "app/session_end.hpp"
#include "engine_fakes.hpp"
#include "eventually.hpp"
#include "storage/database.hpp"
#include "support/gui_environment.hpp"
#include "temp_dir.hpp"
#include "ui/controller.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <string>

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

// A tick that does not end (a probe or a lookup that ignores the stop): the session's end waits
// for it no longer than Windows allows a program at a sign-out, as the command line does.
TEST(SessionEnd, TheStopWaitsNoLongerThanWindowsAllows) {
    const TempDir local;
    ::setenv("LOCALAPPDATA", local.path().c_str(), 1);
    const char* const logger_name = "halvex.ui.controller";
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(50);
    spdlog::drop(logger_name);
    spdlog::register_logger(std::make_shared<spdlog::logger>(logger_name, sink));

    auto entered = std::make_shared<StopFlag>();
    auto release = std::make_shared<StopFlag>();
    auto factory = [entered, release](const AppConfig&) {
        auto events = std::make_shared<FakeEventSource>();
        events->on_read_new = [entered, release] {
            entered->set();
            release->wait_for(60.0);
        };
        return ui::EngineAdapters{events,
                                  std::make_shared<FakeProcesses>(),
                                  std::make_shared<FakeNetwork>(),
                                  std::make_shared<FakeLauncher>(),
                                  {}};
    };
    AppConfig config;
    config.profile.host = "127.0.0.1";
    config.profile.port = 1;
    ui::EngineController controller(config, factory);
    app::shut_down_at_session_end(*QCoreApplication::instance(), controller);
    controller.start_engine(true);
    ASSERT_TRUE(entered->wait_for(15.0));

    QTimer::singleShot(0, [] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit",
                                  Qt::DirectConnection);
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    EXPECT_TRUE(controller.threads_left());
    const auto lines = sink->last_formatted();
    const auto said = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    EXPECT_TRUE(said("engine thread still busy after 4.5 s")) << testing::PrintToString(lines);

    release->set();
    EXPECT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return !controller.threads_left();
    }));
    spdlog::drop(logger_name);
    ::unsetenv("LOCALAPPDATA");
}

} // namespace
} // namespace halvex::test
