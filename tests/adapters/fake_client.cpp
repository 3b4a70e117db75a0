// A tiny stand-in client for the adapter tests, installed as <root>/System32/mstsc.exe.
// It opens a visible session window (and, when asked, a visible dialog box and a hidden
// window), records what it was started with and the messages its windows get, and ends on
// WM_CLOSE unless told to ignore it.
//
//   HALVEX_FAKE_ARGS_FILE      its arguments, one per line
//   HALVEX_FAKE_CWD_FILE       the folder it was started in
//   HALVEX_FAKE_READY_FILE     created once its windows exist
//   HALVEX_FAKE_MESSAGES_FILE  "<window> <message>" per message received
//   HALVEX_FAKE_DIALOG=1       also a visible "#32770" dialog and a hidden window
//   HALVEX_FAKE_IGNORE_CLOSE=1 stays on WM_CLOSE (to be terminated)
#include "platform/standin/hooks.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace standin = halvex::platform::standin;

namespace {

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (const char* path = env("HALVEX_FAKE_ARGS_FILE")) {
        std::ofstream out(path);
        for (int i = 1; i < argc; ++i) {
            out << argv[i] << '\n';
        }
    }
    if (const char* path = env("HALVEX_FAKE_CWD_FILE")) {
        std::ofstream(path) << std::filesystem::current_path().native() << '\n';
    }
    const auto pid = static_cast<std::uint32_t>(::getpid());
    std::vector<std::pair<std::string, halvex::platform::WindowHandle>> windows{
        {"main", standin::create_window(pid, "TscShellContainerClass", "Remote Desktop")}};
    if (env("HALVEX_FAKE_DIALOG") != nullptr) {
        windows.emplace_back("dialog", standin::create_window(pid, "#32770", "Remote Desktop"));
        windows.emplace_back("hidden", standin::create_window(pid, "IHWindowClass", "", false));
    }
    if (const char* path = env("HALVEX_FAKE_READY_FILE")) {
        std::ofstream(path) << pid << '\n';
    }
    const bool ignore_close = env("HALVEX_FAKE_IGNORE_CLOSE") != nullptr;
    const char* messages_file = env("HALVEX_FAKE_MESSAGES_FILE");
    // Never outlives a test run by much, whatever happens to the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        bool close = false;
        for (const auto& [name, window] : windows) {
            for (const auto message : standin::take_posted_messages(window)) {
                if (messages_file != nullptr) {
                    std::ofstream(messages_file, std::ios::app) << name << ' ' << message << '\n';
                }
                close = close || message == halvex::platform::MESSAGE_CLOSE;
            }
        }
        if (close && !ignore_close) {
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
