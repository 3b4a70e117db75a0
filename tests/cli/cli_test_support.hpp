#pragma once

// Helpers for running the command line in-process: a stream that the monitor thread may write
// while the test reads it, a scratch data folder and stand-in root per test, and fake clients.
#include "child_process.hpp"
#include "cli/app.hpp"
#include "eventually.hpp"
#include "temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace halvex::test {

// A stream buffer safe to read while another thread writes.
class LockedBuffer : public std::streambuf {
public:
    std::string text() const {
        std::lock_guard lock(mutex_);
        return data_;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            std::lock_guard lock(mutex_);
            data_.push_back(static_cast<char>(c));
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        data_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::string data_;
};

inline double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each test gets its own data folder (LOCALAPPDATA) and stand-in root (SystemRoot), and reads
// times in UTC so that printed dates are known.
class CliFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("LOCALAPPDATA", local_.path().c_str(), 1);
        ::setenv("SystemRoot", root_.path().c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        std::filesystem::create_directories(root_.path() / "System32");
    }
    void TearDown() override {
        ::unsetenv("LOCALAPPDATA");
        ::unsetenv("SystemRoot");
    }

    struct Run {
        int code = -1;
        std::string out;
        std::string err;
    };
    Run run(const std::vector<std::string>& args) {
        std::ostringstream out;
        std::ostringstream err;
        cli::CliContext ctx{out, err, nullptr};
        Run result;
        result.code = cli::run_cli(args, ctx);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    std::filesystem::path data_dir() const { return local_.path() / "Halvex"; }
    const std::filesystem::path& root() const { return root_.path(); }

    // Writes config.json with the given members of "settings" (JSON text without braces).
    void write_config(const std::string& host, int port, const std::string& settings = "") {
        std::filesystem::create_directories(data_dir());
        std::ofstream(data_dir() / "config.json")
            << "{\"profile\": {\"host\": \"" << host << "\", \"port\": " << port
            << "}, \"settings\": {" << settings << "}}";
    }

    // A process whose image name is mstsc.exe that does nothing (a copy of sleep).
    std::unique_ptr<ChildProcess> fake_client() {
        const auto program = local_.path() / "mstsc.exe";
        if (!std::filesystem::exists(program)) {
            std::filesystem::copy_file("/bin/sleep", program);
        }
        auto child = std::make_unique<ChildProcess>(std::vector<std::string>{program, "300"});
        // Listed once exec has replaced the forked copy of the test.
        eventually([&] {
            std::ifstream comm("/proc/" + std::to_string(child->pid()) + "/comm");
            std::string name;
            return std::getline(comm, name) && name == "mstsc.exe";
        });
        return child;
    }

private:
    TempDir local_;
    TempDir root_;
};

} // namespace halvex::test
