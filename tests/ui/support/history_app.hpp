#pragma once

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

namespace halvex::test {

// One QApplication for the whole test program; register it once per test file with
// ::testing::AddGlobalTestEnvironment.
class HistoryQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[8] = "halvex";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

} // namespace halvex::test
