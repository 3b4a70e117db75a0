#include "platform/window.hpp"

#include "platform/standin/database.hpp"
#include "platform/standin/hooks.hpp"
#include "platform/standin/procfs.hpp"

#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>

namespace halvex::platform {
namespace {

struct WindowRow {
    std::uint32_t pid = 0;
    std::string window_class;
    std::string title;
    bool visible = false;
};

// The window, when it exists: a row whose owner no longer runs does not.
std::optional<WindowRow> find_window(sqlite::Connection& db, WindowHandle window) {
    auto statement = db.prepare("SELECT pid, class, title, visible FROM windows WHERE hwnd = ?1");
    statement.bind(1, static_cast<std::int64_t>(window));
    if (!statement.step()) {
        return std::nullopt;
    }
    WindowRow row{static_cast<std::uint32_t>(statement.column_int64(0)), statement.column_text(1),
                  statement.column_text(2), statement.column_int64(3) != 0};
    if (!standin::procfs::is_running(standin::procfs::PROC_ROOT, row.pid)) {
        return std::nullopt;
    }
    return row;
}

// How this process's tests show each window; absent means normal.
struct ShowStates {
    std::mutex mutex;
    std::map<WindowHandle, standin::WindowShowState> states;

    standin::WindowShowState get(WindowHandle window) {
        std::lock_guard lock(mutex);
        const auto found = states.find(window);
        return found == states.end() ? standin::WindowShowState::NORMAL : found->second;
    }
    void set(WindowHandle window, standin::WindowShowState state) {
        std::lock_guard lock(mutex);
        states[window] = state;
    }
};

ShowStates& show_states() {
    static ShowStates states;
    return states;
}

template <class T, class Read> Result<T> with_window(WindowHandle window, Read read) {
    try {
        auto db = standin::open_database();
        const auto row = find_window(db, window);
        if (!row) {
            return Failure{win_error::INVALID_WINDOW_HANDLE};
        }
        return read(*row);
    } catch (const sqlite::Error& e) {
        return Failure{standin::error_code_for(e.code())};
    }
}

} // namespace

namespace standin {

void set_window_show_state(WindowHandle window, WindowShowState state) {
    show_states().set(window, state);
}

WindowShowState window_show_state(WindowHandle window) {
    return show_states().get(window);
}

} // namespace standin

Result<std::vector<WindowHandle>> enum_windows() {
    try {
        auto db = standin::open_database();
        std::vector<WindowHandle> windows;
        std::vector<WindowHandle> dead;
        // Newest first, like the top of the z-order.
        auto statement = db.prepare("SELECT hwnd, pid FROM windows ORDER BY hwnd DESC");
        while (statement.step()) {
            const auto window = static_cast<WindowHandle>(statement.column_int64(0));
            const auto pid = static_cast<std::uint32_t>(statement.column_int64(1));
            if (standin::procfs::is_running(standin::procfs::PROC_ROOT, pid)) {
                windows.push_back(window);
            } else {
                dead.push_back(window);
            }
        }
        // Rows of ended programs are dropped so that a reused pid never revives them. The
        // enumeration stands whether or not that tidying succeeds.
        try {
            for (const auto window : dead) {
                db.prepare("DELETE FROM windows WHERE hwnd = ?1")
                    .bind(1, static_cast<std::int64_t>(window))
                    .run();
                db.prepare("DELETE FROM window_messages WHERE hwnd = ?1")
                    .bind(1, static_cast<std::int64_t>(window))
                    .run();
            }
        } catch (const sqlite::Error&) {
        }
        return windows;
    } catch (const sqlite::Error& e) {
        return Failure{standin::error_code_for(e.code())};
    }
}

bool is_window_minimized(WindowHandle window) {
    const auto exists = with_window<bool>(window, [](const WindowRow&) { return true; });
    return exists.ok() && show_states().get(window) == standin::WindowShowState::MINIMIZED;
}

bool is_window_visible(WindowHandle window) {
    const auto visible =
        with_window<bool>(window, [](const WindowRow& row) { return row.visible; });
    return visible.ok() && visible.value();
}

Result<std::string> get_class_name(WindowHandle window) {
    return with_window<std::string>(window, [](const WindowRow& row) { return row.window_class; });
}

Result<std::uint32_t> get_window_process_id(WindowHandle window) {
    return with_window<std::uint32_t>(window, [](const WindowRow& row) { return row.pid; });
}

Result<std::string> get_window_text(WindowHandle window) {
    return with_window<std::string>(window, [](const WindowRow& row) { return row.title; });
}

ErrorCode post_message(WindowHandle window, std::uint32_t message, std::uintptr_t, std::intptr_t) {
    try {
        auto db = standin::open_database();
        const auto row = find_window(db, window);
        if (!row) {
            return win_error::INVALID_WINDOW_HANDLE;
        }
        // The window of a program with more rights takes no message from this one, as UIPI
        // blocks it on Windows: one this process may not signal (another account's).
        if (::kill(static_cast<pid_t>(row->pid), 0) != 0 && errno == EPERM) {
            return win_error::ACCESS_DENIED;
        }
        // One statement: a window destroyed since the check above never receives a message
        // that a later window with the same handle would read.
        db.prepare("INSERT INTO window_messages(hwnd, msg) SELECT ?1, ?2 "
                   "WHERE EXISTS(SELECT 1 FROM windows WHERE hwnd = ?1)")
            .bind(1, static_cast<std::int64_t>(window))
            .bind(2, static_cast<std::int64_t>(message))
            .run();
        return db.changes() == 1 ? win_error::SUCCESS : win_error::INVALID_WINDOW_HANDLE;
    } catch (const sqlite::Error& e) {
        return standin::error_code_for(e.code());
    }
}

// Restoring changes only the show state kept for tests; focusing has nothing to act on. Both
// succeed for a window that exists.
ErrorCode restore_window(WindowHandle window) {
    const auto error = with_window<bool>(window, [](const WindowRow&) { return true; }).error();
    if (error == win_error::SUCCESS) {
        show_states().set(window, standin::WindowShowState::NORMAL);
    }
    return error;
}

ErrorCode set_foreground_window(WindowHandle window) {
    return with_window<bool>(window, [](const WindowRow&) { return true; }).error();
}

} // namespace halvex::platform
