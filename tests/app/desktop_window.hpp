#pragma once

// A main window over a real controller, in a data folder and stand-in root of its own, for the
// tests on the fixture's display.
#include "config.hpp"
#include "core/log.hpp"
#include "desktop_support.hpp"
#include "temp_dir.hpp"
#include "ui/controller.hpp"
#include "ui/main_window.hpp"
#include "ui/named_child.hpp"
#include "ui/tray_icon.hpp"

#include <QAction>
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace halvex::test {

// The colour at the centre of the icon's status dot, drawn at 64 pixels.
QColor dot_color(const QIcon& icon);

// The texts of a modal dialog that was open during an action.
struct SeenDialog {
    QString title;
    QStringList labels; // every label's text, in creation order
};

// Runs `action`, which may open modal dialogs; each is read and closed. Answers what was seen.
std::vector<SeenDialog> closing_dialogs(const std::function<void()>& action);

// Tray balloons (Qt's own message tips) currently shown, as their texts.
QStringList balloon_texts();
// Closes every balloon that is shown.
void close_balloons();

class DesktopWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The controller with that configuration, and the window over it (hidden, as built).
    void make(const AppConfig& config = {});
    // The same with other adapters for the engines.
    void make(const AppConfig& config, ui::AdapterFactory adapters);
    // A configuration naming a server (no engine is started by make).
    static AppConfig configured(const std::string& name = "Văn phòng");

    // The live log's rows, newest first: (title, detail), as the user sees them: the window is
    // shown first (a hidden window draws no line).
    std::vector<std::pair<QString, QString>> log_rows() const;
    // The rows already drawn, without showing the window.
    std::vector<std::pair<QString, QString>> drawn_rows() const;
    // A part of the window by its object name.
    template <class T = QWidget> T* part(const char* name) const {
        return ui::named_child<T>(*window, QString::fromLatin1(name));
    }
    // The tray icon, and the sidebar's monitoring pill and auto-start note, which most tests read.
    ui::TrayIcon* tray() const { return part<ui::TrayIcon>("tray"); }
    QLabel* side_monitor() const { return part<QLabel>("side-monitor"); }
    QLabel* side_autostart() const { return part<QLabel>("side-autostart"); }
    // One of the tray menu's entries by its object name ("tray-open", "tray-pause", …).
    QAction* tray_action(const char* name) const;

    const std::filesystem::path& data_root() const { return data_.path(); }
    const std::filesystem::path& root() const { return root_.path(); }

    TempDir data_;
    TempDir root_;
    std::unique_ptr<ui::EngineController> controller;
    std::unique_ptr<ui::MainWindow> window;
};

} // namespace halvex::test
