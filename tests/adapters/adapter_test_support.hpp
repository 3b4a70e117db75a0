/*
 * Gives adapter tests a controlled environment and ways to observe what happens in it. Scoped
 * objects change process-wide state, namely environment variables and a logger's sinks, and undo
 * those changes when they end, so they must outlive the code that relies on them. The free
 * functions install the fake client, wait for its files, read them back and check whether a
 * process still runs.
 */
#pragma once

#include "child_process.hpp"
#include "temp_dir.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halvex::test {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            // Copied before setenv, which may invalidate the pointer from getenv.
            old_ = old;
        }
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    // Nested scopes for the same name unwind correctly because the last one made is destroyed
    // first.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    // A copy would restore the variable a second time, possibly after someone else had changed it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    // Empty when the variable was unset, which differs from being set to an empty string.
    std::optional<std::string> old_;
};

// A stand-in Windows folder of the test's own: SystemRoot points at it while the object lives.
class StandinRootDir {
public:
    StandinRootDir() : env_("SystemRoot", dir_.path().string()) {
        std::filesystem::create_directories(system32());
    }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path system32() const { return dir_.path() / "System32"; }

private:
    // Must stay declared before `env_`: members are built in this order, and `env_` needs the
    // folder's path. Destruction runs in reverse, so SystemRoot is restored before the folder
    // object goes.
    TempDir dir_;
    ScopedEnv env_;
};

// The fake client built next to the tests (HALVEX_FAKE_CLIENT), copied to `to`.
inline void install_fake_client(const std::filesystem::path& to) {
    const char* fake = std::getenv("HALVEX_FAKE_CLIENT");
    if (fake == nullptr) {
        throw std::runtime_error("HALVEX_FAKE_CLIENT is not set");
    }
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(fake, to, std::filesystem::copy_options::overwrite_existing);
    // Owner read, write and execute, so that the copy can be started.
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

// Waits (for synchronisation only) until the file exists.
inline bool wait_for_file(const std::filesystem::path& path, double limit_s = 15.0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(limit_s * 1000));
    // The file is looked for before the clock, so even a limit of zero checks once. True means
    // that the file exists, not that its writer has finished.
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A file that cannot be opened gives an empty list, just as an empty file does.
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself contain a closing one, so the last is
    // taken. In "4120 (a) b) S 1" the state letter S is two characters after it. A missing process
    // gives empty text and so false; zombies (Z) and dead entries (X) also count as not alive.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
           text[close + 2] != 'X';
}

// Collects what one logger writes while the object lives.
class LogCapture {
public:
    explicit LogCapture(const std::string& logger_name)
        : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
        logger_ = spdlog::get(logger_name);
        if (!logger_) {
            // Registered under the name, so code that looks the logger up later gets this one and
            // its output is captured.
            logger_ = std::make_shared<spdlog::logger>(logger_name);
            spdlog::register_logger(logger_);
        }
        // Level, then message, as in "warning some text".
        sink_->set_pattern("%l %v");
        logger_->set_level(spdlog::level::debug);
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        std::erase(sinks, sink_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    // Counts matching lines; a line holding the text twice adds one.
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& line : lines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    std::string all() const {
        std::ostringstream out;
        for (const auto& line : lines()) {
            // No separator is added, since the formatted lines already end with a line break.
            out << line;
        }
        return out.str();
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace halvex::test
