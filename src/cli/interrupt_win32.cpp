#include "cli/interrupt.hpp"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <windows.h>

namespace halvex::cli {
namespace {

// How long the end of the console or of the session is held off for the main thread to stop
// cleanly. Windows ends the process once the handler returns, and on its own about 5 s after a
// console's close (the least it allows for a sign-out or a shutdown too).
constexpr DWORD ENDING_WAIT_MS = 4500;

// Process-wide and never closed: the console's handler thread and the session window's thread
// may still wait on them while a watch goes away.
struct Signals {
    HANDLE interrupt = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); // Ctrl+C or an end came
    HANDLE released = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);  // the watch is gone
};

const Signals& signals() {
    static const Signals instance;
    return instance;
}

std::atomic<bool> g_watching{false};

// The console or the session ends: the stop begins, and the process is kept until the watch is
// gone (the engine joined, the last line logged, the history closed) or the time is nearly up.
void hold_for_clean_stop() {
    ::SetEvent(signals().interrupt);
    ::WaitForSingleObject(signals().released, ENDING_WAIT_MS);
}

// Runs on a thread the console starts for the event; TRUE: no other handler runs. For a close,
// a sign-out or a shutdown Windows then ends the process, so it returns only when done.
BOOL WINAPI on_control(DWORD type) {
    if (!g_watching) {
        return FALSE;
    }
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        ::SetEvent(signals().interrupt);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        hold_for_clean_stop();
        return TRUE;
    default:
        return FALSE;
    }
}

// The watch's own request to its window to go.
constexpr UINT WM_CLOSE_SESSION_WINDOW = WM_APP + 1;

// A program that has user32 loaded (this one lists windows) gets no CTRL_LOGOFF_EVENT or
// CTRL_SHUTDOWN_EVENT; the end of the session comes to its top-level windows instead. A hidden
// one (a message-only window gets no broadcasts) stands for the program.
LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (wparam != FALSE && g_watching) {
            hold_for_clean_stop();
        }
        return 0;
    case WM_CLOSE:
        // A polite request to end the program (taskkill without /F): a stop, as Ctrl+C is.
        if (g_watching) {
            ::SetEvent(signals().interrupt);
        }
        return 0;
    case WM_CLOSE_SESSION_WINDOW:
        ::DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

constexpr const wchar_t* SESSION_WINDOW_CLASS = L"Halvex.MonitorSession";

} // namespace

struct InterruptWatch::State {
    std::thread session_thread;
    std::atomic<HWND> session_window{nullptr};

    // The hidden window and its message loop, on a thread of their own; best effort.
    void watch_session() {
        std::atomic<bool> ready{false};
        session_thread = std::thread([this, &ready] {
            const HINSTANCE module = ::GetModuleHandleW(nullptr);
            WNDCLASSW window_class{};
            window_class.lpfnWndProc = on_session_message;
            window_class.hInstance = module;
            window_class.lpszClassName = SESSION_WINDOW_CLASS;
            ::RegisterClassW(&window_class); // a second watch finds it registered
            const HWND window = ::CreateWindowExW(0, SESSION_WINDOW_CLASS, L"", WS_OVERLAPPED, 0, 0,
                                                  0, 0, nullptr, nullptr, module, nullptr);
            session_window = window;
            ready = true;
            if (window == nullptr) {
                return;
            }
            MSG message;
            while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        });
        while (!ready) {
            std::this_thread::yield();
        }
    }

    ~State() {
        if (const HWND window = session_window.load()) {
            ::PostMessageW(window, WM_CLOSE_SESSION_WINDOW, 0, 0);
        }
        if (session_thread.joinable()) {
            session_thread.join();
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
    if (signals().interrupt == nullptr || signals().released == nullptr) {
        throw std::runtime_error("cannot create the interrupt event");
    }
    ::ResetEvent(signals().interrupt);
    ::ResetEvent(signals().released);
    g_watching = true;
    if (!::SetConsoleCtrlHandler(on_control, TRUE)) {
        g_watching = false;
        throw std::runtime_error("cannot handle Ctrl+C");
    }
    state_->watch_session();
}

InterruptWatch::~InterruptWatch() {
    // A close, sign-out or shutdown held off until now may go on: the stop is complete.
    g_watching = false;
    ::SetEvent(signals().released);
    ::SetConsoleCtrlHandler(on_control, FALSE);
}

bool InterruptWatch::wait(double seconds) {
    if (!interrupted_) {
        const DWORD ms = seconds > 0 ? static_cast<DWORD>(seconds * 1000.0) : 0;
        interrupted_ = ::WaitForSingleObject(signals().interrupt, ms) == WAIT_OBJECT_0;
    }
    return interrupted_;
}

bool InterruptWatch::wait() {
    if (!interrupted_) {
        const HANDLE watched[2] = {signals().interrupt, wake_->event};
        const DWORD which = ::WaitForMultipleObjects(2, watched, FALSE, INFINITE);
        ::ResetEvent(wake_->event);
        interrupted_ = which == WAIT_OBJECT_0 ||
                       ::WaitForSingleObject(signals().interrupt, 0) == WAIT_OBJECT_0;
    }
    return interrupted_;
}

std::function<void()> InterruptWatch::waker() const {
    return [wake = wake_] { ::SetEvent(wake->event); };
}

void accept_ctrl_c() {
    ::SetConsoleCtrlHandler(nullptr, FALSE);
}

void set_current_thread_name(const char* name) {
    // SetThreadDescription exists from Windows 10 1607 on; older systems go without a name.
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    // Looked up at run time, because a direct import would keep the program from starting where
    // the function is absent.
    const auto describe = kernel != nullptr ? reinterpret_cast<Describe>(reinterpret_cast<void*>(
                                                  ::GetProcAddress(kernel, "SetThreadDescription")))
                                            : nullptr;
    if (describe != nullptr) {
        const std::string text(name);
        // Widens char by char without decoding, which suits ASCII names.
        describe(::GetCurrentThread(), std::wstring(text.begin(), text.end()).c_str());
    }
}

} // namespace halvex::cli
