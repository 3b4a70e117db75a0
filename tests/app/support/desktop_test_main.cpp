// The main of every desktop test: GoogleTest over one QApplication on the fixture's display,
// with the fonts and the style sheet the application itself installs.
#include "desktop_support.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    halvex::test::use_test_display();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    halvex::ui::install_fonts();
    application.setStyleSheet(halvex::ui::STYLESHEET);
    return RUN_ALL_TESTS();
}
