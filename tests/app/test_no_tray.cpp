// The main window on a desktop without a tray host: nothing could bring a hidden window back.
#include "desktop_window.hpp"
#include "storage/database.hpp"
#include "ui/tray_icon.hpp"

#include <QSystemTrayIcon>
#include <gtest/gtest.h>

namespace halvex::test {
namespace {

using namespace std::chrono_literals;
using NoTrayTest = DesktopWindowTest;

TEST_F(NoTrayTest, ClosingLeavesTheWindowReachable) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the display has no tray host";
    AppConfig config = configured();
    // With this setting on, closing would normally mean going to the tray, which is the case that
    // has to be overridden here.
    ASSERT_TRUE(config.settings.minimize_to_tray);
    make(config);
    EXPECT_FALSE(tray()->docked()) << "shown, but nothing shows it";
    window->show_initial();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));

    // The second round closes a window that has already been minimised and restored, so the
    // fallback has to work more than once.
    for (int close = 0; close < 2; ++close) {
        window->close();
        // A fixed wait, because the checks below are about things that must not happen, and no
        // condition could signal their absence.
        pump(200ms);
        EXPECT_TRUE(window->isVisible()) << "never hidden";
        EXPECT_TRUE(window->isMinimized()) << "minimised to the task bar";
        EXPECT_TRUE(controller->db()) << "still monitoring";
        EXPECT_NO_THROW(controller->db()->day_stats(0.0)) << "the history is open";
        EXPECT_FALSE(window->tray_hint_shown()) << "no hint about a tray that is not there";
        EXPECT_TRUE(balloon_texts().isEmpty());
        window->show_window();
        // Must hold before the next round, or its isMinimized check could pass on the state left
        // by this one.
        ASSERT_TRUE(wait_until([&] { return !window->isMinimized(); }));
    }
}

TEST_F(NoTrayTest, NotificationsShowNoBalloon) {
    make(configured());
    Q_EMIT controller->notify("Remote Desktop disconnected: connection lost (2308)");
    pump(300ms);
    EXPECT_TRUE(balloon_texts().isEmpty());
    // Without this check, an empty balloon list could also mean that the notification never
    // arrived.
    EXPECT_FALSE(log_rows().empty()) << "the live log still has it";
}

} // namespace
} // namespace halvex::test
