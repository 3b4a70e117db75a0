// The client's system on Windows: real windows (its main window of the client's class and,
// when it gives up, a standard dialog box), each painted with its title, WM_CLOSE read from its
// own message queue, and Winsock. Only the system's own client can write the client's event
// channel; under the Windows tests it writes into the event log file that they name
// (HALVEX_TEST_EVENT_LOG), which their wevtapi.dll reads.
#include "event_table/event_table.hpp"
#include "rdp_client.hpp"
#include "sqlite/connection.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace halvex::sim {
namespace {

constexpr const wchar_t* MAIN_WINDOW_CLASS = L"TscShellContainerClass";
constexpr const wchar_t* DIALOG_CLASS = L"#32770";
constexpr int BUSY_TIMEOUT_MS = 5000;

// One client per process: its windows' procedures record a WM_CLOSE here.
bool g_close_posted = false;
WNDPROC g_dialog_procedure = nullptr;

int milliseconds(double seconds) {
    return static_cast<int>(seconds * 1000.0 + 0.5);
}

std::wstring wide(const std::string& utf8) {
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                          size);
    return text;
}

std::string utf8(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

std::optional<std::wstring> environment(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

// The window's title, centred on its background, so that a screenshot tells what it is.
void paint_title(HWND window) {
    PAINTSTRUCT paint{};
    const HDC dc = ::BeginPaint(window, &paint);
    RECT area{};
    ::GetClientRect(window, &area);
    ::FillRect(dc, &area, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    wchar_t title[256] = {};
    ::GetWindowTextW(window, title, 256);
    ::SetBkMode(dc, TRANSPARENT);
    ::DrawTextW(dc, title, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    ::EndPaint(window, &paint);
}

LRESULT CALLBACK main_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_CLOSE) {
        g_close_posted = true;
        return 0; // the client ends, and its windows with it
    }
    if (message == WM_PAINT) {
        paint_title(window);
        return 0;
    }
    return ::DefWindowProcW(window, message, w, l);
}

LRESULT CALLBACK dialog_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_CLOSE) {
        g_close_posted = true;
        return 0;
    }
    if (message == WM_PAINT) {
        paint_title(window);
        return 0;
    }
    return ::CallWindowProcW(g_dialog_procedure, window, message, w, l);
}

// Winsock for the life of the process.
void start_winsock() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// An open socket; closed on destruction.
class Socket {
public:
    Socket() = default;
    explicit Socket(SOCKET s) : socket_(s) {}
    Socket(Socket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            close();
            socket_ = std::exchange(other.socket_, INVALID_SOCKET);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    SOCKET get() const { return socket_; }
    bool is_open() const { return socket_ != INVALID_SOCKET; }
    void close() {
        if (socket_ != INVALID_SOCKET) {
            ::closesocket(socket_);
            socket_ = INVALID_SOCKET;
        }
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
};

// Connects to one of the host's addresses within the time limit.
Socket connect_to(const std::string& host, int port, double timeout_s) {
    start_winsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return {};
    }
    Socket result;
    for (const addrinfo* a = found; a != nullptr && !result.is_open(); a = a->ai_next) {
        Socket candidate(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (!candidate.is_open()) {
            continue;
        }
        u_long non_blocking = 1;
        ::ioctlsocket(candidate.get(), FIONBIO, &non_blocking);
        if (::connect(candidate.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            if (::WSAGetLastError() != WSAEWOULDBLOCK) {
                continue;
            }
            WSAPOLLFD p{candidate.get(), POLLWRNORM, 0};
            int error = 0;
            int size = sizeof error;
            if (::WSAPoll(&p, 1, milliseconds(timeout_s)) != 1 ||
                ::getsockopt(candidate.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                             &size) != 0 ||
                error != 0) {
                continue;
            }
        }
        non_blocking = 0;
        ::ioctlsocket(candidate.get(), FIONBIO, &non_blocking);
        result = std::move(candidate);
    }
    ::freeaddrinfo(found);
    return result;
}

class Win32System final : public ClientSystem {
public:
    // The windows end with the process, as Windows destroys the windows of a program that ends.
    // Destroying them first costs 2 s each under Wine without a window manager, which waits
    // that long for each to be withdrawn, and would pass for a slow close of the client.
    ~Win32System() override = default;

    std::uint32_t pid() const override {
        return static_cast<std::uint32_t>(::GetCurrentProcessId());
    }

    std::string user_name() const override {
        const auto user = environment(L"USERNAME");
        return user ? utf8(*user) : "user";
    }

    bool open_main_window(const std::string& title) override {
        WNDCLASSW type{};
        type.lpfnWndProc = main_window_procedure;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        type.lpszClassName = MAIN_WINDOW_CLASS;
        ::RegisterClassW(&type);
        main_window_ = ::CreateWindowExW(
            0, MAIN_WINDOW_CLASS, wide(title).c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
            CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr, nullptr, type.hInstance, nullptr);
        return main_window_ != nullptr;
    }

    void open_dialog(const std::string& title) override {
        dialog_ = ::CreateWindowExW(0, DIALOG_CLASS, wide(title).c_str(),
                                    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, CW_USEDEFAULT,
                                    CW_USEDEFAULT, 360, 160, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
        if (dialog_ != nullptr) {
            g_dialog_procedure = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
                dialog_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(dialog_procedure)));
            ::InvalidateRect(dialog_, nullptr, TRUE);
        }
    }

    bool close_posted() override {
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        return std::exchange(g_close_posted, false);
    }

    void wait(double seconds) override {
        // Wakes early when a message arrives.
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(milliseconds(seconds)),
                                    QS_ALLINPUT);
    }

    void write_event(const event_table::EventToWrite& event) override {
        if (!log_file_) {
            return;
        }
        if (!log_) {
            // Kept only once set up, so that a failed set-up is tried again at the next event.
            sqlite::Connection db(utf8(*log_file_), BUSY_TIMEOUT_MS);
            db.use_wal_journal();
            db.exec(event_table::SCHEMA);
            log_.emplace(std::move(db));
        }
        event_table::append_event(*log_, event);
    }

    bool connect(const std::string& host, int port, double timeout_s) override {
        socket_ = connect_to(host, port, timeout_s);
        return socket_.is_open();
    }

    std::string peer_address() const override {
        sockaddr_storage peer{};
        int size = sizeof peer;
        char host[NI_MAXHOST] = {};
        if (::getpeername(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
            ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), size, host, sizeof host, nullptr, 0,
                          NI_NUMERICHOST) != 0) {
            return {};
        }
        return host;
    }

    bool send(const std::string& text) override {
        return ::send(socket_.get(), text.data(), static_cast<int>(text.size()), 0) ==
               static_cast<int>(text.size());
    }

    bool readable(double timeout_s) override {
        WSAPOLLFD p{socket_.get(), POLLRDNORM, 0};
        return ::WSAPoll(&p, 1, milliseconds(timeout_s)) == 1;
    }

    long receive(char* buffer, std::size_t size) override {
        return ::recv(socket_.get(), buffer, static_cast<int>(size), 0);
    }

    void disconnect() override { socket_.close(); }

private:
    HWND main_window_ = nullptr;
    HWND dialog_ = nullptr;
    Socket socket_;
    // Named by the Windows tests only; opened at the first event.
    std::optional<std::wstring> log_file_ = environment(L"HALVEX_TEST_EVENT_LOG");
    std::optional<sqlite::Connection> log_;
};

} // namespace

std::unique_ptr<ClientSystem> make_client_system() {
    return std::make_unique<Win32System>();
}

} // namespace halvex::sim
