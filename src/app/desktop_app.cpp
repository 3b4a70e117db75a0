#include "app/desktop_app.hpp"

#include "app/app_options.hpp"
#include "app/quit_signal.hpp"
#include "app/session_end.hpp"
#include "app/single_instance.hpp"
#include "config.hpp"
#include "core/log.hpp"
#include "logging/setup.hpp"
#include "platform/named_mutex.hpp"
#include "platform/system_info.hpp"
#include "ui/controller.hpp"
#include "ui/fonts.hpp"
#include "ui/main_window.hpp"
#include "ui/theme.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>

namespace halvex::app {
namespace {

// A warning box whose text is shown as written, never as markup.
void warn(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(APP_NAME), text, QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Defaults, with the warning box, when the file cannot be read; the file is left as it is.
AppConfig load_config(const Logger& log) {
    try {
        return AppConfig::load();
    } catch (const std::exception& error) {
        log.failure(spdlog::level::err, error, "config load failed");
        warn(nullptr, QStringLiteral("Settings file could not be read and defaults are used:\n") +
                          QString::fromUtf8(error.what()));
        return AppConfig{};
    }
}

// Ends logging when the application ends, so the file is flushed and closed.
struct LoggingSession {
    explicit LoggingSession(bool verbose) {
        try {
            setup_logging(data_dir(), verbose);
        } catch (const std::exception& error) {
            // The application still works without its log file.
            std::cerr << "Halvex: logging unavailable: " << error.what() << std::endl;
        }
    }
    ~LoggingSession() { shutdown_logging(); }
    LoggingSession(const LoggingSession&) = delete;
    LoggingSession& operator=(const LoggingSession&) = delete;
};

// Everything after the Qt application exists: configuration, controller, window, local server,
// engine, event loop; the exit code of the event loop.
int run_application(const AppOptions& options, const Logger& log) {
    const AppConfig config = load_config(log);
    ui::EngineController controller(config);
    shut_down_at_session_end(*QCoreApplication::instance(), controller);
    ui::MainWindow window(controller);

    // Ctrl+C or a termination request ends the application as its tray menu does.
    QuitSignal quit_signal;
    QObject::connect(&quit_signal, &QuitSignal::requested, &window, &ui::MainWindow::quit);

    InstanceServer instances;
    QObject::connect(&instances, &InstanceServer::show_requested, &window,
                     &ui::MainWindow::show_window);
    QObject::connect(&instances, &InstanceServer::quit_requested, &window, &ui::MainWindow::quit);
    if (!instances.listen(local_server_name())) {
        log.warning("single-instance server not listening");
    }
    // Closed first at a quit: a start during the quit waits for this process to end instead of
    // being answered by a window that is going away.
    QObject::connect(&window, &ui::MainWindow::quitting, &instances, &InstanceServer::close);

    bool engine_failed = false;
    if (controller.configured()) {
        try {
            controller.start_engine(config.profile.monitoring_enabled);
        } catch (const std::exception& error) {
            engine_failed = true;
            warn(&window, QStringLiteral("Invalid settings: ") + QString::fromUtf8(error.what()));
        }
    }

    // A start without a server, without a tray, or with settings to correct shows the window.
    if (options.minimized && controller.configured() && !engine_failed &&
        QSystemTrayIcon::isSystemTrayAvailable()) {
        log.info("started minimized to tray");
    } else {
        window.show_initial();
    }

    const int code = QApplication::exec();
    controller.shutdown();
    if (controller.threads_left()) {
        // An engine thread still inside its tick uses the adapters, the logger and Qt: end here,
        // as the command line does, without destroying any of them under it.
        log.warning("engine thread still busy at quit; ending the process");
        shutdown_logging(); // closes, and so flushes, the log file
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

// A start that found another instance it could not bring forward says so, in a box of its
// own (this process has no application yet); exit code 0 as for any second start.
int tell_not_started(const char* program, InstanceClaim claim) {
    const QString text = instance_message(claim);
    if (!text.isEmpty()) {
        int qt_argc = 1;
        char* qt_argv[] = {const_cast<char*>(program), nullptr};
        QApplication application(qt_argc, qt_argv);
        ui::install_fonts();
        QApplication::setWindowIcon(ui::app_icon());
        application.setStyleSheet(ui::STYLESHEET);
        warn(nullptr, text);
    }
    return 0;
}

} // namespace

int run_desktop(const char* program, const std::vector<std::string>& args) {
    const ParsedOptions parsed = parse_app_options(args);
    if (parsed.exit_code) {
        return *parsed.exit_code;
    }
    const AppOptions& options = parsed.options;

    // One instance per user session; a later start only brings the first one forward and ends
    // without logging anything, or says why it cannot.
    const InstanceCheck instance = claim_instance(
        [] { return platform::create_named_mutex(SINGLE_INSTANCE_MUTEX); }, local_server_name());
    if (instance.claim != InstanceClaim::FIRST) {
        return tell_not_started(program, instance.claim);
    }

    const LoggingSession logging(options.verbose);
    const Logger log("halvex");
    platform::set_app_user_model_id(APP_USER_MODEL_ID); // a failure is harmless

    // Qt sees the program's path only: the options are ours.
    int qt_argc = 1;
    char* qt_argv[] = {const_cast<char*>(program), nullptr};
    QApplication application(qt_argc, qt_argv);
    QApplication::setApplicationName(QString::fromUtf8(APP_NAME));
    QApplication::setOrganizationName(QString::fromUtf8(ORGANIZATION_NAME));
    QApplication::setApplicationVersion(QString::fromUtf8(APP_VERSION));
    QApplication::setQuitOnLastWindowClosed(false); // it lives on in the tray
    ui::install_fonts();
    QApplication::setWindowIcon(ui::app_icon());
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // A dark system theme must not darken the interface.
    QGuiApplication::styleHints()->setColorScheme(Qt::ColorScheme::Light);
#endif
    application.setStyleSheet(ui::STYLESHEET);

    try {
        return run_application(options, log);
    } catch (const std::exception& error) {
        // For instance a history database that cannot be opened: say so instead of vanishing.
        log.failure(spdlog::level::critical, error, "desktop start failed");
        warn(nullptr,
             QStringLiteral("Halvex could not start:\n") + QString::fromUtf8(error.what()));
        return 1;
    }
}

} // namespace halvex::app
