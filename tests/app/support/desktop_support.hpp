#pragma once

// Shared by the desktop tests that run on the fixture's X display.

#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

class QWidget;

namespace halvex::test {

// Points DISPLAY at the fixture's display (HALVEX_TEST_DISPLAY_FILE) and TMPDIR at a folder of
// this test's own, so that local servers of parallel runs never meet. Call before QApplication.
void use_test_display();

// Processes Qt events until the condition holds or the time is up; answers the condition.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Processes Qt events for the given time.
void pump(std::chrono::milliseconds time);

// Writes a picture of the widget into build/test-shots/<name>.png (kept for review).
std::filesystem::path save_shot(QWidget& widget, const QString& name);
// Removes the pictures of an earlier run whose names start with the prefix.
void clear_shots(const std::string& prefix);

} // namespace halvex::test
