#include "cli/interrupt.hpp"

#include <atomic>
#include <stdexcept>
#include <string>
#include <windows.h>

namespace halvex::cli {
namespace {

std::atomic<HANDLE> g_event{nullptr};

// Runs on a thread the console starts for the event; TRUE keeps the program alive.
BOOL WINAPI on_control(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    if (const HANDLE event = g_event.load()) {
        ::SetEvent(event);
    }
    return TRUE;
}

} // namespace

struct InterruptWatch::State {
    HANDLE event = nullptr;

    ~State() {
        if (event != nullptr) {
            ::CloseHandle(event);
        }
    }
};

// A manual-reset event: set, it ends every wait until `wait` resets it.
struct InterruptWatch::Wake {
    HANDLE event = nullptr;

    Wake() : event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (event == nullptr) {
            throw std::runtime_error("cannot create the wake-up event");
        }
    }
    ~Wake() { ::CloseHandle(event); }
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;
};

InterruptWatch::InterruptWatch()
    : state_(std::make_unique<State>()), wake_(std::make_shared<Wake>()) {
    state_->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state_->event == nullptr) {
        throw std::runtime_error("cannot create the interrupt event");
    }
    g_event = state_->event;
    if (!::SetConsoleCtrlHandler(on_control, TRUE)) {
        g_event = nullptr;
        throw std::runtime_error("cannot handle Ctrl+C");
    }
}

InterruptWatch::~InterruptWatch() {
    ::SetConsoleCtrlHandler(on_control, FALSE);
    g_event = nullptr;
}

bool InterruptWatch::wait(double seconds) {
    if (!interrupted_) {
        const DWORD ms = seconds > 0 ? static_cast<DWORD>(seconds * 1000.0) : 0;
        interrupted_ = ::WaitForSingleObject(state_->event, ms) == WAIT_OBJECT_0;
    }
    return interrupted_;
}

bool InterruptWatch::wait() {
    if (!interrupted_) {
        const HANDLE watched[2] = {state_->event, wake_->event};
        const DWORD which = ::WaitForMultipleObjects(2, watched, FALSE, INFINITE);
        ::ResetEvent(wake_->event);
        interrupted_ =
            which == WAIT_OBJECT_0 || ::WaitForSingleObject(state_->event, 0) == WAIT_OBJECT_0;
    }
    return interrupted_;
}

std::function<void()> InterruptWatch::waker() const {
    return [wake = wake_] { ::SetEvent(wake->event); };
}

void set_current_thread_name(const char* name) {
    // SetThreadDescription exists from Windows 10 1607 on; older systems go without a name.
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto describe = kernel != nullptr ? reinterpret_cast<Describe>(reinterpret_cast<void*>(
                                                  ::GetProcAddress(kernel, "SetThreadDescription")))
                                            : nullptr;
    if (describe != nullptr) {
        const std::string text(name);
        describe(::GetCurrentThread(), std::wstring(text.begin(), text.end()).c_str());
    }
}

} // namespace halvex::cli
