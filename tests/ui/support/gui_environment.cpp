/*
 * Hands gtest a global environment that creates one QApplication with its fonts and style sheet
 * before the tests and destroys it after them.
 */
#include "support/gui_environment.hpp"

#include "ui/fonts.hpp"
#include "ui/theme.hpp"

#include <QApplication>
#include <memory>

namespace halvex::test {
namespace {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        app_ = std::make_unique<QApplication>(argc_, argv_);
        ui::install_fonts();
        app_->setStyleSheet(ui::STYLESHEET);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[15] = "halvex-ui-test";
    // Points into name_. QApplication keeps using argc_ and argv_, so they are declared before
    // app_ and outlive it.
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

} // namespace

::testing::Environment* gui_environment() {
    // gtest owns what it is given.
    static ::testing::Environment* const environment =
        ::testing::AddGlobalTestEnvironment(new GuiEnvironment);
    return environment;
}

} // namespace halvex::test
