#pragma once

#include <functional>
#include <memory>

namespace halvex::cli {

// Catches Ctrl+C for as long as it exists, instead of letting it end the program, and restores
// the previous handling afterwards; `wait` wakes up at once when it comes. The console closing
// and the session ending (a sign-out, a shutdown) count as Ctrl+C too, so that the program
// stops cleanly before it is ended: on Windows the end is held off until the watch is gone, for
// at most the few seconds Windows allows. One instance at a time. interrupt_posix.cpp catches
// SIGINT, SIGHUP and SIGTERM through the platform's signal pipe; interrupt_win32.cpp installs
// the console's control handler and a hidden window for the session's end, which takes a
// WM_CLOSE (taskkill without /F) for Ctrl+C too.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Waits up to `seconds`; true when Ctrl+C came (now or earlier).
    bool wait(double seconds);
    // Waits for Ctrl+C or a call of a waker, however long that takes; true when Ctrl+C came.
    bool wait();

    // Ends a running or the next `wait()`, from any thread and even after the watch is gone:
    // how a worker that ends tells a waiting main thread without it waking up meanwhile.
    std::function<void()> waker() const;

private:
    struct State;
    struct Wake;
    std::unique_ptr<State> state_;
    std::shared_ptr<Wake> wake_;
    bool interrupted_ = false;
};

// Called first thing: Ctrl+C reaches this program however it was started. A program started in
// a new process group (CREATE_NEW_PROCESS_GROUP, `start /b`) inherits "ignore Ctrl+C", which
// would keep the console's Ctrl+C from ever calling a handler (SetConsoleCtrlHandler(nullptr,
// FALSE) clears it). Nothing to do elsewhere: the watch's signal handlers replace an ignored
// SIGINT.
void accept_ctrl_c();

// Names the calling thread (shown by debuggers and process tools); best effort.
void set_current_thread_name(const char* name);

} // namespace halvex::cli
