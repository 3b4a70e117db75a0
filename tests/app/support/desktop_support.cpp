/*
 * Prepares the process for GUI tests, keeps Qt's events running while a test waits, and stores
 * screenshots. The display must be chosen before the QApplication is created, because Qt connects
 * to it at that point. The waiting helpers run on the calling thread, so handlers may fire inside
 * them.
 */
#include "desktop_support.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace halvex::test {

void use_test_display() {
    const char* file = std::getenv("HALVEX_TEST_DISPLAY_FILE");
    // Without a file name, DISPLAY stays as the caller set it.
    if (file != nullptr && *file != '\0') {
        std::ifstream in(file);
        std::string display;
        if (!std::getline(in, display) || display.empty()) {
            throw std::runtime_error(std::string("no test display in ") + file +
                                     " (run through ctest so that the fixture starts one)");
        }
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    const char* home = std::getenv("HOME");
    const auto tmp = std::filesystem::path(home != nullptr ? home : "/tmp") / "tmp";
    std::filesystem::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout.count()) {
            // One last check, in case the condition became true during the final round of events.
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Runs for the full time whatever happens, which suits checks that something does not occur.
void pump(std::chrono::milliseconds time) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

namespace {
std::filesystem::path shots_folder() {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    // The folder sits beside the binary folder: build/bin gives build/test-shots.
    return (bin != nullptr ? std::filesystem::path(bin).parent_path()
                           : std::filesystem::path(".")) /
           "test-shots";
}
} // namespace

void clear_shots(const std::string& prefix) {
    std::error_code error;
    // With an error code, a missing folder gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(shots_folder(), error)) {
        // Searching backwards from position 0 can match only at the start, so an empty prefix
        // selects every entry.
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

std::filesystem::path save_shot(QWidget& widget, const QString& name) {
    const auto folder = shots_folder();
    std::filesystem::create_directories(folder);
    const auto path = folder / (name.toStdString() + ".png");
    // An existing picture with the same name is overwritten.
    widget.grab().save(QString::fromStdString(path.string()));
    return path;
}

} // namespace halvex::test
