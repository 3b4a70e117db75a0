#include "at_once.hpp"
#include "platform/registry.hpp"
#include "standin_root.hpp"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace halvex::platform {
namespace {

// The application, the client simulators and a test all reach the stand-in's file; on a new root
// the first of them create it together, and none may fail while another sets it up.
TEST(StandinDatabase, ANewRootSetUpBySeveralProcessesAtOnce) {
    constexpr int PROCESSES = 6;
    const std::string servers = "Software\\Microsoft\\Terminal Server Client\\Servers";
    for (int round = 0; round < 30; ++round) {
        test::StandinRoot root;
        const auto codes = test::run_at_once(PROCESSES, [&] {
            auto key = reg_create_key(servers + "\\srv" + std::to_string(::getpid()),
                                      RegAccess::READ_WRITE);
            if (!key.ok()) {
                throw std::runtime_error("reg_create_key: " + std::to_string(key.error()));
            }
            if (reg_set_value(key.value(), "UsernameHint", RegValue::text("an")) !=
                win_error::SUCCESS) {
                throw std::runtime_error("reg_set_value failed");
            }
        });
        ASSERT_EQ(codes, std::vector<int>(PROCESSES, 0)) << "round " << round;
    }
}

} // namespace
} // namespace halvex::platform
