// The client simulator on Windows: the same client as rdp_client.cpp with real windows (its main
// window of the client's class and, when it gives up, a standard dialog box), a Winsock
// connection to the server simulator, and WM_CLOSE read from its own message queue. Only the
// system's own client can write the client's event channel, so the events are not written here.
#include "rdp_client.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace halvex::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const wchar_t* MAIN_WINDOW_CLASS = L"TscShellContainerClass";
// The class Windows itself provides for dialog boxes, so it needs no registration here.
constexpr const wchar_t* DIALOG_CLASS = L"#32770";

// One client per process: its windows' procedures record a WM_CLOSE here.
bool g_close_posted = false;
// The dialog's original procedure, saved by open_dialog(). dialog_procedure() hands it everything
// except WM_CLOSE.
WNDPROC g_dialog_procedure = nullptr;

// Rounds to the nearest millisecond for positive times: 0.25 gives 250 and 0.0004 gives 0, which
// makes a poll return at once.
int milliseconds(double seconds) {
    return static_cast<int>(seconds * 1000.0 + 0.5);
}

std::wstring wide(const std::string& utf8) {
    // The first call only measures, in UTF-16 units, and the second fills the string. The length
    // is passed explicitly, so no terminator is counted: the four UTF-8 bytes of "Đà" give a size
    // of 2.
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                          size);
    return text;
}

LRESULT CALLBACK main_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_CLOSE) {
        // Only recorded here; close_requested() decides what it means. Passing the message on to
        // DefWindowProcW would destroy the window even when the client is set to ignore a close.
        g_close_posted = true;
        return 0; // the client ends, and its windows with it
    }
    return ::DefWindowProcW(window, message, w, l);
}

LRESULT CALLBACK dialog_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_CLOSE) {
        g_close_posted = true;
        return 0;
    }
    // A procedure obtained from SetWindowLongPtrW has to be called through CallWindowProcW, since
    // the value may be a handle rather than a plain function address.
    return ::CallWindowProcW(g_dialog_procedure, window, message, w, l);
}

// The window belongs to the calling thread, so the same thread must later run close_requested(),
// which pumps its messages. A null result makes run() end with exit code 1.
HWND open_main_window(const std::string& title) {
    WNDCLASSW type{};
    type.lpfnWndProc = main_window_procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = MAIN_WINDOW_CLASS;
    ::RegisterClassW(&type);
    return ::CreateWindowExW(0, MAIN_WINDOW_CLASS, wide(title).c_str(),
                             WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, 640,
                             480, nullptr, nullptr, type.hInstance, nullptr);
}

HWND open_dialog() {
    const HWND dialog = ::CreateWindowExW(0, DIALOG_CLASS, L"Remote Desktop Connection",
                                          WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                                          CW_USEDEFAULT, CW_USEDEFAULT, 360, 160, nullptr, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr);
    if (dialog != nullptr) {
        // The dialog's class belongs to the system, so its procedure is swapped on this one window
        // after creation. The call returns the previous procedure, which dialog_procedure() needs
        // for ordinary drawing and input.
        g_dialog_procedure = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
            dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(dialog_procedure)));
    }
    return dialog;
}

// Winsock for the life of the process.
void start_winsock() {
    // The static initializer runs on the first call only, so repeated connection attempts do not
    // start Winsock again. If the start fails, getaddrinfo() fails too and the caller gets a
    // closed connection.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// Connects to one of the host's addresses within the time limit.
Connection connect_to(const std::string& host, int port, double timeout_s) {
    start_winsock();
    addrinfo hints{};
    // Asks for IPv4 and IPv6 addresses alike; the loop below tries them in the order returned and
    // stops at the first that connects.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return {};
    }
    Connection result;
    for (const addrinfo* a = found; a != nullptr && !result.is_open(); a = a->ai_next) {
        const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            continue;
        }
        // Socket handles are small kernel handles; the connection keeps them as an int.
        Connection candidate(static_cast<int>(s));
        // Non-blocking mode lets WSAPoll enforce the time limit, which a blocking connect would
        // not honour. The candidate already owns the socket, so each continue below closes it.
        u_long non_blocking = 1;
        ::ioctlsocket(s, FIONBIO, &non_blocking);
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            // WSAEWOULDBLOCK means that the attempt is under way; any other error rules this
            // address out.
            if (::WSAGetLastError() != WSAEWOULDBLOCK) {
                continue;
            }
            // The poll ending does not yet mean success, so SO_ERROR is read for the result of the
            // attempt. The limit applies to each address: two silent ones at 5 seconds take about
            // 10.
            WSAPOLLFD p{s, POLLWRNORM, 0};
            int error = 0;
            int size = sizeof error;
            if (::WSAPoll(&p, 1, milliseconds(timeout_s)) != 1 ||
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) !=
                    0 ||
                error != 0) {
                continue;
            }
        }
        // Back to blocking mode, which the later send and recv calls rely on: a blocking send
        // takes the whole logon line.
        non_blocking = 0;
        ::ioctlsocket(s, FIONBIO, &non_blocking);
        // The move leaves the candidate at -1, so its destructor does not close the socket just
        // handed over.
        result = std::move(candidate);
    }
    ::freeaddrinfo(found);
    return result;
}

bool readable(const Connection& connection, double timeout_s) {
    WSAPOLLFD p{static_cast<SOCKET>(connection.fd()), POLLRDNORM, 0};
    // A hang-up or socket error also ends the poll with 1, so the caller's recv gets to report it.
    // A time-out or a failed poll counts as not readable.
    return ::WSAPoll(&p, 1, milliseconds(timeout_s)) == 1;
}

// One line from the server within the time limit; absent on a closed connection or time-out.
std::optional<std::string> read_line(const Connection& connection, double timeout_s) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout_s));
    while (line.size() < 256) {
        const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
        // Each wait gets only what is left of the limit, so the bytes of one line share a single
        // deadline.
        if (left <= 0 || !readable(connection, left)) {
            return std::nullopt;
        }
        char c = 0;
        // Reading one byte at a time leaves whatever follows the newline in the socket for
        // hold_session().
        if (::recv(static_cast<SOCKET>(connection.fd()), &c, 1, 0) != 1) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
    return std::nullopt;
}

} // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this check, assigning a connection to itself would close its own socket. Otherwise
    // the old socket is closed before the new one is taken over.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Connection::~Connection() {
    close();
}

void Connection::close() {
    // -1 stands for no socket, so closing twice or closing a moved-from connection does nothing.
    if (fd_ >= 0) {
        ::closesocket(static_cast<SOCKET>(fd_));
        fd_ = -1;
    }
}

RdpClient::RdpClient(ClientTarget target, ClientTimings timings, const std::atomic<bool>& stop)
    : target_(std::move(target)), timings_(timings), stop_(stop),
      pid_(static_cast<std::uint32_t>(::GetCurrentProcessId())) {}

// Windows lets only the thread that created a window destroy it, so the client must be destroyed
// on the thread that called run().
RdpClient::~RdpClient() {
    for (const auto& window : {main_window_, dialog_}) {
        if (window) {
            ::DestroyWindow(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(*window)));
        }
    }
}

bool RdpClient::close_requested() {
    MSG message{};
    // Dispatching runs the window procedures above, which set g_close_posted; the flag is
    // therefore read only after the queue is empty.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    const bool closed = g_close_posted && !timings_.ignores_close;
    // Cleared even when the close is ignored, so each request counts once. stop_ ends the client
    // regardless of ignores_close.
    g_close_posted = false;
    return stop_ || closed;
}

bool RdpClient::pause(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    while (true) {
        // Empties the message queue before each wait, because MsgWaitForMultipleObjects does not
        // wake for messages already seen. The wait is capped at the poll interval since setting
        // stop_ posts no message.
        if (close_requested()) {
            return false;
        }
        const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) {
            return true;
        }
        // Wakes early when a message arrives.
        ::MsgWaitForMultipleObjects(
            0, nullptr, FALSE,
            static_cast<DWORD>(milliseconds(std::min(left, timings_.poll_interval_s))),
            QS_ALLINPUT);
    }
}

RdpClient::Outcome RdpClient::connect_once() {
    // Assigning closes the socket of an earlier attempt, if one is still open.
    connection_ = connect_to(target_.host, target_.port, timings_.connect_timeout_s);
    if (!connection_.is_open()) {
        return Outcome::FAILED;
    }
    // The logon line needs a name, so "user" stands in when the variable is not set.
    const char* user = std::getenv("USERNAME");
    const std::string logon = std::string("LOGON ") + (user != nullptr ? user : "user") + "\n";
    if (::send(static_cast<SOCKET>(connection_.fd()), logon.data(), static_cast<int>(logon.size()),
               0) != static_cast<int>(logon.size())) {
        connection_.close();
        return Outcome::FAILED;
    }
    const auto answer = read_line(connection_, timings_.connect_timeout_s);
    if (answer && answer->rfind("OK ", 0) == 0) {
        return Outcome::LOGGED_ON;
    }
    connection_.close();
    // Reached for every answer without the "OK " prefix, after the socket is closed. Only an
    // accepted logon leaves the connection open for hold_session().
    return answer && *answer == "DENIED" ? Outcome::DENIED : Outcome::FAILED;
}

RdpClient::Outcome RdpClient::hold_session() {
    while (true) {
        if (close_requested()) {
            connection_.close();
            return Outcome::CLOSED;
        }
        if (readable(connection_, timings_.poll_interval_s)) {
            char buffer[256];
            // Data from the server is discarded; 0 means that it closed the connection and a
            // negative value is an error.
            if (::recv(static_cast<SOCKET>(connection_.fd()), buffer, sizeof buffer, 0) <= 0) {
                connection_.close();
                return Outcome::FAILED;
            }
        }
    }
}

void RdpClient::give_up() {
    // If the dialog cannot be created the client still waits, and a WM_CLOSE to the main window
    // can end it.
    if (const HWND dialog = open_dialog()) {
        dialog_ = reinterpret_cast<std::uintptr_t>(dialog);
    }
    while (pause(3600.0)) {
    }
}

int RdpClient::run() {
    const HWND window = open_main_window(target_.address + " - Remote Desktop Connection");
    if (window == nullptr) {
        return 1;
    }
    // Stored so that the destructor destroys the window on whichever path run() returns.
    main_window_ = reinterpret_cast<std::uintptr_t>(window);
    Outcome outcome = connect_once();
    while (true) {
        // A first attempt that fails goes straight to the dialog; automatic retries follow only a
        // session that was established and then lost.
        if (outcome == Outcome::DENIED || outcome == Outcome::FAILED) {
            give_up();
            return 0;
        }
        if (hold_session() == Outcome::CLOSED) {
            return 0;
        }
        outcome = Outcome::FAILED;
        for (int attempt = 0; attempt < timings_.reconnect_attempts; ++attempt) {
            // A close during the wait ends the client before another connection attempt is made.
            if (!pause(timings_.reconnect_interval_s)) {
                return 0;
            }
            outcome = connect_once();
            if (outcome != Outcome::FAILED) {
                break;
            }
        }
    }
}

} // namespace halvex::sim
