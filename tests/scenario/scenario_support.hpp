#pragma once

// Whole recoveries: the real `halvex monitor --live` against the client and server simulators,
// each test in a data folder and stand-in root of its own.
#include "child_process.hpp"
#include "eventually.hpp"
#include "simulators.hpp"
#include "storage/database.hpp"
#include "temp_dir.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace halvex::test {

// The `halvex` binary with its standard output and error read into memory as it runs.
class HalvexProcess {
public:
    explicit HalvexProcess(const std::vector<std::string>& arguments);
    ~HalvexProcess();
    HalvexProcess(const HalvexProcess&) = delete;
    HalvexProcess& operator=(const HalvexProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const;
    std::vector<std::string> lines() const;
    // How often `text` occurs in the output so far.
    std::size_t count(const std::string& text) const;
    // Waits until `text` has occurred at least `times` times.
    bool wait_for(const std::string& text, std::size_t times = 1, double timeout_s = 30.0) const;
    // Sends Ctrl+C (SIGINT) and waits for the end; the exit code, or -1 when it did not end
    // normally within `timeout_s`.
    int interrupt(double timeout_s = 30.0);

private:
    pid_t pid_ = -1;
    int from_child_ = -1;
    bool reaped_ = false;
    mutable std::mutex mutex_;
    std::string output_;
    std::thread reader_;
};

// Client simulators started with this stand-in root (SystemRoot), whoever started them.
std::vector<pid_t> clients_of_root(const std::filesystem::path& root);

// The fixture: data folder, stand-in root with the client simulator as System32\mstsc.exe, a
// server simulator, and small timings.
class Scenario : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // config.json for the server simulator, with small timings; `extra` adds or overrides
    // members of "settings" (JSON text, e.g. "\"native_grace_s\": 30.0").
    void write_config(const std::string& extra = "", const std::string& host = "127.0.0.1");
    // How the client simulator reconnects by itself after a lost connection.
    void client_reconnects(int attempts);
    // Starts a client of the server (a child of the test) and waits for its logon; `address` is
    // what it is given after "/v:" (default: the server simulator's).
    std::unique_ptr<ChildProcess> start_client(bool wait_for_logon = true,
                                               const std::string& address = "");
    // Starts `halvex monitor --live` and waits for its first status line.
    std::unique_ptr<HalvexProcess> start_monitor();
    // Posts WM_CLOSE to every visible window of the process, as a user closing it.
    void close_windows_of(pid_t pid);
    // The history the monitor wrote.
    std::vector<TransitionRow> transitions();
    std::vector<RecoveryRow> actions();

    std::filesystem::path data_dir() const { return data_.path() / "Halvex"; }
    const std::filesystem::path& root() const { return root_.path(); }

    TempDir data_;
    TempDir root_;
    std::unique_ptr<ServerSim> server;
};

} // namespace halvex::test
