#pragma once

#include <gtest/gtest.h>

namespace halvex::test {

// The application every ui test program runs in: one QApplication, made before the first test
// and gone before static destruction, with the application's fonts and style sheet. The first
// call registers it with gtest; later calls return the same environment.
::testing::Environment* gui_environment();

} // namespace halvex::test
