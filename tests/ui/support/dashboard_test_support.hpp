#pragma once
// Helpers of the dashboard and connections page tests: a stand-in Windows folder per test,
// waiting on the event loop, and answering the modal dialogs a page opens.

#include "platform/path_text.hpp"
#include "support/dialog_answerer.hpp"
#include "temp_dir.hpp"
#include "ui/dialogs/confirm_dialog.hpp"
#include "ui/theme.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvex::test {

// Runs the event loop until the condition holds or the time limit passes.
inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout_ms) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A stand-in Windows folder (registry, credentials, event channel) of the test's own; SystemRoot
// points at it while the object lives. Only set while no worker thread runs.
class StandinRoot {
public:
    StandinRoot() {
        if (const char* old = std::getenv("SystemRoot")) {
            old_ = old;
        }
        std::filesystem::create_directories(dir_.path() / "System32");
        ::setenv("SystemRoot", platform::path_to_utf8(dir_.path()).c_str(), 1);
    }
    ~StandinRoot() {
        if (old_) {
            ::setenv("SystemRoot", old_->c_str(), 1);
        } else {
            ::unsetenv("SystemRoot");
        }
    }
    StandinRoot(const StandinRoot&) = delete;
    StandinRoot& operator=(const StandinRoot&) = delete;

    [[nodiscard]] std::filesystem::path database() const { return dir_.path() / "standin.db"; }

private:
    TempDir dir_;
    std::optional<std::string> old_;
};

} // namespace halvex::test
