// Exercises the Windows backend of the platform layer on a real Windows API (Wine in CI).
// Prints one line per check and "N passed, N failed"; exits non-zero when a check failed.
//
// The same program is its own child process: "--echo-args …" exits 0 when it received exactly
// the expected arguments, "--sleep" waits to be terminated, "--window TITLE" shows a standard
// dialog-class window and exits 0 on WM_CLOSE, "--probe-mutex" reports whether the
// single-instance mutex is held by another process, "--utf8-args …" exits 0 when the
// platform's decoding of its own command line gives exactly the expected UTF-8 arguments.

#include "cli/interrupt.hpp"
#include "platform/console.hpp"
#include "platform/credentials.hpp"
#include "platform/event_log.hpp"
#include "platform/files.hpp"
#include "platform/name_lookup.hpp"
#include "platform/named_mutex.hpp"
#include "platform/network_adapters.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/result.hpp"
#include "platform/session.hpp"
#include "platform/system_info.hpp"
#include "platform/tcp_table.hpp"
#include "platform/win32/address_text.hpp"
#include "platform/win32/file_time.hpp"
#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows_api.hpp"
#include "platform/window.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <wincred.h>

namespace {

namespace platform = halvex::platform;
namespace win_error = halvex::platform::win_error;
namespace cli = halvex::cli;

// check_mutex and its "--probe-mutex" child both open this name, and the probe only makes sense
// when they agree. The first check there expects the name to be unused, so it fails while another
// running program holds the mutex.
constexpr const char* MUTEX_NAME = "Halvex.SingleInstance";
// This is the current user's real auto-start key. The checks write and delete one value under it,
// RUN_VALUE, and never the key itself.
constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Names of this program's own, so that a run on a real machine leaves the user's entries alone.
constexpr const char* RUN_VALUE = "Halvex.Check";
// The last part is a host with its port, under the reserved .invalid domain, so it cannot clash
// with the entry of a server someone really connects to.
constexpr const char* SERVER_KEY =
    "Software\\Microsoft\\Terminal Server Client\\Servers\\halvex-check.invalid:3390";
constexpr const char* RDP_CHANNEL = "Microsoft-Windows-TerminalServices-RDPClient/Operational";
// Arguments that only survive the trip when the command line is quoted correctly.
const std::vector<std::string> TRICKY_ARGUMENTS = {
    "/v:server.example:3390", "C:\\Users\\A B\\My Files\\x.rdp", "", "quote\"inside", "trailing\\",
    "spaced trailing\\",      "H\xC3\xA1lvex \xE2\x9C\x93"};
// A Vietnamese user's folder and .rdp file: letters outside every ANSI code page.
constexpr const char* VIETNAMESE_FOLDER = "Nguy\xE1\xBB\x85n V\xC4\x83n \xC4\x90\xE1\xBA\xA1t";
constexpr const char* VIETNAMESE_RDP = "m\xC3\xA1y ch\xE1\xBB\xA7 \xC6\xB0u ti\xC3\xAAn.rdp";
const std::vector<std::string> UTF8_ARGUMENTS = {
    "--rdp-file", "C:\\Users\\Nguy\xE1\xBB\x85n\\srv.rdp", "\xC4\x90\xC3\xA0 N\xE1\xBA\xB5ng"};
// The two answers of the probe child are kept apart from 0, 1 and 2, which the other modes return.
// A failed create in the child gives 2, and so cannot pass for either answer.
constexpr int EXIT_MUTEX_HELD = 3;
constexpr int EXIT_MUTEX_FREE = 4;

// Counts and prints the results of the whole run. A failed check neither throws nor stops
// anything: the calling function goes on, and has to return by itself when its later steps depend
// on the one that failed.
class Checks {
public:
    // The detail is printed only for a failure, yet callers build it in both cases, so its
    // expression is evaluated even when the check passes.
    void check(bool passed, const std::string& name, const std::string& detail = {}) {
        if (passed) {
            ++passed_;
            std::printf("ok   - %s\n", name.c_str());
        } else {
            ++failed_;
            std::printf("FAIL - %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ",
                        detail.c_str());
        }
        // Flushing after each line keeps the results so far readable when a later check crashes or
        // hangs.
        std::fflush(stdout);
    }

    // Reports something about the system that is neither right nor wrong, such as a feature this
    // Windows lacks. It leaves both counters alone, so a note cannot change the exit code.
    void note(const std::string& text) {
        std::printf("note - %s\n", text.c_str());
        std::fflush(stdout);
    }

    // Gives the program's exit code: 0 without failures, else 1, however many checks failed. Notes
    // do not show up in the totals.
    int finish() const {
        std::printf("%d passed, %d failed\n", passed_, failed_);
        return failed_ == 0 ? 0 : 1;
    }

private:
    int passed_ = 0;
    int failed_ = 0;
};

std::string code_text(platform::ErrorCode code) {
    return "error " + std::to_string(code) + " (" + platform::format_error(code) + ")";
}

// Seconds since 1970 with fractions, the same scale as to_unix_seconds and the process creation
// times, so the checks can compare them by plain subtraction. It follows the system clock;
// deadlines in this program use steady_clock instead.
double now_s() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The path of the running executable, which the checks pass to create_process to start this
// program again as a child.
std::string own_path() {
    // The buffer holds 32768 units, enough for the longest path Windows accepts. The call returns
    // the length without the terminator, so the resize leaves just the path; a failed call returns
    // 0 and gives an empty string.
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), 32768);
    path.resize(length);
    return platform::win32::to_utf8(path);
}

std::string file_name(const std::string& path) {
    // Both separators count, so "C:\a/b.exe" gives "b.exe". A path without any separator is
    // returned whole, and one that ends in a separator gives an empty name.
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The exit code of an ended child, read while its platform handle still pins the process object.
std::optional<DWORD> exit_code_of(platform::ProcessId pid) {
    // The process is opened by its id, which Windows may hand to a new process once the last
    // handle to the old one is closed. Callers therefore keep their ProcessHandle alive until this
    // has returned.
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return std::nullopt;
    }
    // The code of a process that is still running reads as STILL_ACTIVE (259), so callers test the
    // result of wait_for_process along with the code. An absent result compares unequal to every
    // number, and a check such as code == 0u then fails.
    DWORD code = 0;
    const BOOL read = ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return read ? std::optional<DWORD>(code) : std::nullopt;
}

// ---- child modes --------------------------------------------------------------------------

int child_echo_args(int argc, wchar_t** argv) {
    std::vector<std::string> received;
    // Starts at 2 to skip the program's path and the mode. With the seven tricky arguments argc is
    // 9, and comparing whole vectors also catches a dropped empty argument or one split at a
    // blank.
    for (int i = 2; i < argc; ++i) {
        received.push_back(platform::win32::to_utf8(argv[i]));
    }
    return received == TRICKY_ARGUMENTS ? 0 : 1;
}

// The arguments as the command line decodes them for the commands (argv itself is unused there).
int child_utf8_args() {
    const auto arguments = platform::program_arguments(0, nullptr);
    // The mode itself is expected as the first element and the program's path is not, so this also
    // pins down where program_arguments begins.
    std::vector<std::string> expected{"--utf8-args"};
    expected.insert(expected.end(), UTF8_ARGUMENTS.begin(), UTF8_ARGUMENTS.end());
    return arguments == expected ? 0 : 1;
}

// Exits with 0 after WM_CLOSE, 1 when none came in time and 2 when the window could not be
// created. The parent, check_windows, finds the window by process id and class, then compares its
// title with the one it passed.
int child_window(const std::wstring& title) {
    // "#32770" is the class Windows predefines for dialogs, so nothing has to be registered first.
    // WS_VISIBLE shows the window at once, which the parent checks with is_window_visible.
    const HWND window =
        ::CreateWindowExW(0, L"#32770", title.c_str(), WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 0,
                          0, 200, 100, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        return 2;
    }
    MSG message{};
    // Like the client, end when asked to close; give up after a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // Empties the queue before waiting again. WM_CLOSE is caught here, before it is
        // dispatched, which works because the parent posts it; a message that is sent goes
        // straight to the window procedure and is not returned by PeekMessageW. The 100 ms limit
        // on the wait below lets the outer loop look at its deadline even when no message arrives.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_CLOSE && message.hwnd == window) {
                ::DestroyWindow(window);
                return 0;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    return 1;
}

// Watches for Ctrl+C and the session's end as `halvex.com monitor` does, then takes a second
// to "stop cleanly" before it writes "stopped" into the file and lets the end go on.
int child_watch_session(const std::wstring& file) {
    // The watch is a local, so it lives until the function returns, after the file has been
    // written and closed. That order matters to check_session_end, which kills this process as
    // soon as WM_ENDSESSION has been answered and then expects the complete text.
    cli::InterruptWatch watch;
    if (!watch.wait(60.0)) {
        return 1;
    }
    ::Sleep(1000);
    // CREATE_ALWAYS empties a file left from before, and the share mode 0 keeps others out while
    // it is open. The file is closed before the return so that read_text in the parent can open
    // it.
    const HANDLE out = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        return 2;
    }
    DWORD written = 0;
    ::WriteFile(out, "stopped", 7, &written, nullptr);
    ::CloseHandle(out);
    return 0;
}

int child_probe_mutex() {
    // The local handle closes when the function returns, so the probe does not keep the name taken
    // once it has ended. check_mutex relies on this when it creates the mutex anew afterwards.
    auto mutex = platform::create_named_mutex(MUTEX_NAME);
    if (!mutex) {
        return 2;
    }
    return mutex.value().already_exists() ? EXIT_MUTEX_HELD : EXIT_MUTEX_FREE;
}

// ---- checks -------------------------------------------------------------------------------

void check_pure_helpers(Checks& checks) {
    struct Case {
        std::array<std::uint8_t, 16> bytes;
        const char* text;
    };
    // The cases cover the choices in shortening. In "2001:db8::1:0:0:1" two zero runs are equally
    // long and the first is shortened; in "1:0:0:2::3" the run of three groups beats the earlier
    // run of two. A single zero group stays "0", as in "2001:db8:0:1:1:1:1:1", and an IPv4-mapped
    // address keeps its dotted end.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{}, "::"},
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fe80::1"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},
        {{0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3}, "1:0:0:2::3"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}, "::ffff:192.0.2.1"},
        {{0x20, 0x01, 0x0d, 0xb8, 0xab, 0xcd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "2001:db8:abcd::"},
    };
    for (const auto& c : cases) {
        const auto text = platform::win32::ipv6_text(c.bytes);
        checks.check(text == c.text, std::string("ipv6 text ") + c.text, "got " + text);
    }
    checks.check(platform::win32::ipv4_text({127, 0, 0, 1}) == "127.0.0.1", "ipv4 text");

    // A FILETIME is a 64-bit count split into two 32-bit halves. Putting the epoch constant into
    // both halves must give exactly 0.0, which fails if the conversion swaps the halves or drops
    // the high one.
    FILETIME epoch{};
    epoch.dwLowDateTime = static_cast<DWORD>(platform::win32::UNIX_EPOCH_AS_FILETIME & 0xFFFFFFFF);
    epoch.dwHighDateTime = static_cast<DWORD>(platform::win32::UNIX_EPOCH_AS_FILETIME >> 32);
    checks.check(platform::win32::to_unix_seconds(epoch) == 0.0, "FILETIME of 1970 is 0 s");
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    // The epoch case alone would pass with a wrong unit, since zero stays zero in any scale. The
    // current time, compared with a second clock, checks the scale too; the 5 s leave room for the
    // moment between the two readings.
    checks.check(std::fabs(platform::win32::to_unix_seconds(now) - now_s()) < 5.0,
                 "FILETIME now matches the C++ clock");
}

void check_system_info(Checks& checks) {
    // The system's own message texts end in a line break, so the check wants it trimmed: code_text
    // puts the message inside parentheses on one line. The empty test comes first because back()
    // on an empty string is undefined.
    const std::string denied = platform::format_error(win_error::ACCESS_DENIED);
    checks.check(!denied.empty() && denied.back() != '\n' && denied.back() != '\r' &&
                     denied.find("Unknown error") == std::string::npos,
                 "format_error gives the system's text", denied);
    checks.check(!platform::windows_directory().empty(), "windows_directory",
                 platform::windows_directory());
    const auto user = platform::get_user_name();
    checks.check(user.ok() && !user.value().empty(), "get_user_name",
                 user.ok() ? user.value() : code_text(user.error()));
    const auto profile = platform::user_profile_directory();
    // An absent profile is turned into INVALID_FILE_ATTRIBUTES, the value Windows also gives for a
    // missing path. It has every bit set, the directory bit included, so it must be ruled out
    // before that bit is tested.
    const DWORD attributes = profile
                                 ? ::GetFileAttributesW(platform::win32::to_wide(*profile).c_str())
                                 : INVALID_FILE_ATTRIBUTES;
    checks.check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY),
                 "user_profile_directory is a folder", profile.value_or("absent"));
    const auto aumid = platform::set_app_user_model_id("Morvane.Halvex");
    checks.check(aumid == win_error::SUCCESS, "set_app_user_model_id", code_text(aumid));
}

// The process token's own record of the logon session, read another way than the backend.
std::optional<DWORD> token_session_id() {
    HANDLE token = nullptr;
    // TOKEN_QUERY is all that reading the session id needs. The token handle is closed before the
    // result is looked at, so it is released whether or not the read worked.
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return std::nullopt;
    }
    DWORD session = 0;
    DWORD size = 0;
    const BOOL read = ::GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size);
    ::CloseHandle(token);
    return read ? std::optional(session) : std::nullopt;
}

void check_session(Checks& checks) {
    const auto session = platform::current_session_id();
    const auto token = token_session_id();
    const std::string got = session.ok() ? session.value() : code_text(session.error());
    // std::all_of is true for an empty string, hence the separate test that the text is not empty.
    // ok() is tested first so that value() is read only when there is one.
    checks.check(session.ok() && !session.value().empty() &&
                     std::all_of(session.value().begin(), session.value().end(),
                                 [](unsigned char c) { return std::isdigit(c) != 0; }),
                 "current_session_id is a decimal number", got);
    checks.check(token.has_value() && session.ok() && session.value() == std::to_string(*token),
                 "current_session_id is the token's session",
                 got + " vs " + (token ? std::to_string(*token) : std::string("no token")));
    const auto allowed = platform::allow_set_foreground_window_any();
    // Refused only when this process may not take the foreground itself.
    checks.check(allowed == win_error::SUCCESS || allowed == win_error::ACCESS_DENIED,
                 "allow_set_foreground_window_any", code_text(allowed));
}

// Takes values through their whole life in the current user's registry: create, set, query,
// delete, and query again. Each block opens its own handle and lets it go at the end of its scope,
// so the later blocks read what was stored and not the state of an earlier handle.
void check_registry(Checks& checks) {
    const auto missing =
        platform::reg_open_key("Software\\Halvex Check\\No Such Key", platform::RegAccess::READ);
    checks.check(!missing && missing.error() == win_error::FILE_NOT_FOUND,
                 "opening a missing key fails with FILE_NOT_FOUND", code_text(missing.error()));

    // The auto-start value: REG_SZ text with blanks, quotes and non-ASCII letters.
    const std::string command = "\"C:\\Program Files\\H\xC3\xA1lvex\\Halvex.exe\" --minimized";
    {
        auto created = platform::reg_create_key(RUN_KEY, platform::RegAccess::READ_WRITE);
        checks.check(created.ok(), "create the Run key", code_text(created.error()));
        // Without the key nothing below could work, so the function ends after this one failure
        // instead of reporting a row of others that follow from it.
        if (!created) {
            return;
        }
        const auto& key = created.value();
        const auto set = platform::reg_set_value(key, RUN_VALUE, platform::RegValue::text(command));
        checks.check(set == win_error::SUCCESS, "set the Run value", code_text(set));
        const auto read = platform::reg_query_value(key, RUN_VALUE);
        // The whole RegValue is compared, not just its text, so a value that comes back with the
        // right letters but another type fails as well.
        checks.check(read.ok() && read.value() == platform::RegValue::text(command),
                     "query the Run value as the same UTF-8 text",
                     read.ok() ? read.value().as_text() : code_text(read.error()));
        // As stored for other programs: UTF-16 with its terminator.
        wchar_t raw[256] = {};
        // The size goes in as the capacity of the buffer in bytes and comes back as the bytes
        // stored. The command has 48 UTF-16 units, so with its terminator it has to be (48 + 1) *
        // 2 = 98 bytes; in UTF-8 it would be 49, as the accented letter takes two.
        DWORD raw_size = sizeof raw;
        DWORD raw_type = 0;
        const LSTATUS raw_status = ::RegGetValueW(
            HKEY_CURRENT_USER, platform::win32::to_wide(RUN_KEY).c_str(),
            platform::win32::to_wide(RUN_VALUE).c_str(), RRF_RT_ANY, &raw_type, raw, &raw_size);
        checks.check(raw_status == ERROR_SUCCESS && raw_type == REG_SZ &&
                         std::wstring(raw) == platform::win32::to_wide(command) &&
                         raw_size == (std::wcslen(raw) + 1) * sizeof(wchar_t),
                     "the Run value is stored as terminated UTF-16 REG_SZ");
    }
    {
        auto reader = platform::reg_open_key(RUN_KEY, platform::RegAccess::READ);
        checks.check(reader.ok(), "open the Run key for reading", code_text(reader.error()));
        if (reader) {
            const auto read = platform::reg_query_value(reader.value(), RUN_VALUE);
            checks.check(read.ok() && read.value().type == platform::REG_TYPE_SZ &&
                             read.value().as_text() == command,
                         "query through a read handle");
            // The value exists and the same user may write it, so the refusal can only come from
            // the access the handle was opened with.
            const auto refused =
                platform::reg_set_value(reader.value(), RUN_VALUE, platform::RegValue::text("x"));
            checks.check(refused == win_error::ACCESS_DENIED,
                         "a write through a read handle is ACCESS_DENIED", code_text(refused));
        }
    }
    {
        auto writer = platform::reg_open_key(RUN_KEY, platform::RegAccess::WRITE);
        checks.check(writer.ok(), "open the Run key for writing", code_text(writer.error()));
        if (writer) {
            // Deleting through a handle opened for writing alone shows that WRITE is enough for
            // it. The second delete shows that a missing value is reported and not passed over as
            // success.
            const auto deleted = platform::reg_delete_value(writer.value(), RUN_VALUE);
            checks.check(deleted == win_error::SUCCESS, "delete the Run value", code_text(deleted));
            const auto again = platform::reg_delete_value(writer.value(), RUN_VALUE);
            checks.check(again == win_error::FILE_NOT_FOUND, "deleting it again is FILE_NOT_FOUND",
                         code_text(again));
        }
        auto reader = platform::reg_open_key(RUN_KEY, platform::RegAccess::READ);
        // A failed open is carried on as a failed query, so that the check below has one result to
        // look at. If the key itself could not be opened, its error appears there.
        const auto gone =
            reader ? platform::reg_query_value(reader.value(), RUN_VALUE)
                   : platform::Result<platform::RegValue>(platform::Failure{reader.error()});
        checks.check(!gone && gone.error() == win_error::FILE_NOT_FOUND,
                     "a deleted value is FILE_NOT_FOUND", code_text(gone.error()));
    }

    // The accepted-certificate hash: 32 bytes of REG_BINARY under a key created with its parents.
    std::vector<std::uint8_t> digest(32);
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // Gives 32 varied bytes, with the product wrapping at 256: index 6 gives 223, and index 7
        // gives 260, stored as 4. A shifted, shortened or reordered copy then differs from the
        // original.
        digest[i] = static_cast<std::uint8_t>(i * 37 + 1);
    }
    digest[5] = 0; // a zero byte ends nothing in binary data
    // The highest byte value comes last, where a lost final byte or a mistaken sign extension
    // would show.
    digest[31] = 0xFF;
    {
        auto key = platform::reg_create_key(SERVER_KEY, platform::RegAccess::READ_WRITE);
        checks.check(key.ok(), "create the server key and its parents", code_text(key.error()));
        if (!key) {
            return;
        }
        const auto set =
            platform::reg_set_value(key.value(), "CertHash", platform::RegValue::binary(digest));
        checks.check(set == win_error::SUCCESS, "set CertHash", code_text(set));
    }
    {
        auto key = platform::reg_open_key(SERVER_KEY, platform::RegAccess::READ);
        // The value was written as "CertHash" and is asked for in lower case, because registry
        // names do not depend on case. As above, a failed open becomes a failed query.
        const auto read =
            key ? platform::reg_query_value(key.value(), "certhash")
                : platform::Result<platform::RegValue>(platform::Failure{key.error()});
        checks.check(read.ok() && read.value().type == platform::REG_TYPE_BINARY &&
                         read.value().data == digest,
                     "query CertHash (any case) as the same 32 REG_BINARY bytes",
                     code_text(read.error()));
    }
    {
        auto key = platform::reg_open_key(SERVER_KEY, platform::RegAccess::READ_WRITE);
        if (key) {
            // Removes the value this program wrote, so that the next run starts without it, and
            // uses one read-write handle to confirm that it is gone.
            const auto deleted = platform::reg_delete_value(key.value(), "CertHash");
            checks.check(deleted == win_error::SUCCESS, "delete CertHash", code_text(deleted));
            const auto gone = platform::reg_query_value(key.value(), "CertHash");
            checks.check(!gone && gone.error() == win_error::FILE_NOT_FOUND,
                         "a deleted CertHash is FILE_NOT_FOUND", code_text(gone.error()));
        } else {
            checks.check(false, "reopen the server key", code_text(key.error()));
        }
    }
}

void check_credentials(Checks& checks) {
    const std::string target = "TERMSRV/halvex-check-absent.invalid";
    // cred_read returns only an error code, so a caller learns whether an entry exists and nothing
    // of what it contains.
    const auto absent = platform::cred_read(target, platform::CREDENTIAL_TYPE_DOMAIN_PASSWORD);
    checks.check(absent == win_error::NOT_FOUND, "cred_read of an absent target is NOT_FOUND",
                 code_text(absent));

    // A saved entry, written the way the client saves one, is found without reading its secret.
    const std::wstring saved_target = L"TERMSRV/halvex-check-saved.invalid";
    std::wstring user = L"check-user";
    // Everything not set below stays zero, the credential blob included, so the entry is saved
    // without any secret.
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_DOMAIN_PASSWORD;
    // The structure declares its names as writable pointers although CredWriteW only reads them.
    // Both strings are locals of this function and so outlive the call.
    credential.TargetName = const_cast<wchar_t*>(saved_target.c_str());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user.data();
    // Where entries of this kind cannot be stored, the rest is left out with a note and not a
    // failure, since the platform layer is not what refused. Past this point the entry exists and
    // has to be deleted at the end of the function.
    if (!::CredWriteW(&credential, 0)) {
        checks.note("CredWriteW is not available here (" + std::to_string(::GetLastError()) +
                    "); the found case is not run");
        return;
    }
    const auto found = platform::cred_read(platform::win32::to_utf8(saved_target),
                                           platform::CREDENTIAL_TYPE_DOMAIN_PASSWORD);
    checks.check(found == win_error::SUCCESS, "cred_read finds a saved entry", code_text(found));
    // Windows identifies an entry by target name and type together, so the same name asked for as
    // a generic credential must not match the domain password saved above.
    const auto other_type = platform::cred_read(platform::win32::to_utf8(saved_target),
                                                platform::CREDENTIAL_TYPE_GENERIC);
    checks.check(other_type == win_error::NOT_FOUND, "an entry of another type is not found",
                 code_text(other_type));
    ::CredDeleteW(saved_target.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0);
}

// Starts this program as a child with the given mode; absent when it could not be started.
std::optional<platform::ProcessHandle> start_child(Checks& checks, const std::string& self,
                                                   std::vector<std::string> arguments) {
    auto child = platform::create_process(self, arguments);
    // The mode, which is the first argument, names the check, so the list must not be empty. The
    // start is recorded here whether it worked or not, and callers need not report an absent child
    // again.
    checks.check(child.ok(), "create_process " + arguments.front(), code_text(child.error()));
    if (!child) {
        return std::nullopt;
    }
    // Moves the process handle out of the result. The caller then owns it and must keep it while
    // it waits for the child or reads its exit code.
    return std::move(child).value();
}

// Checks that already_exists follows the life of the handles: new, then taken both in this process
// and in another, then new again. Each step depends on the handles that are open at that moment,
// so their scopes are part of the test.
void check_mutex(Checks& checks, const std::string& self) {
    auto first = platform::create_named_mutex(MUTEX_NAME);
    checks.check(first.ok() && !first.value().already_exists(),
                 "the first create of the mutex is new", code_text(first.error()));
    {
        // This second handle closes at the end of the block. If it stayed open, the name would
        // still be taken when the last create expects it to be free.
        auto second = platform::create_named_mutex(MUTEX_NAME);
        checks.check(second.ok() && second.value().already_exists(),
                     "the second create reports already exists", code_text(second.error()));
    }
    if (auto child = start_child(checks, self, {"--probe-mutex"})) {
        // The child must have ended before the first handle is closed below, because its own
        // handle would keep the mutex alive too.
        const auto ended = platform::wait_for_process(*child, 30.0);
        const auto code = exit_code_of(child->pid());
        checks.check(ended.ok() && ended.value() && code == EXIT_MUTEX_HELD,
                     "another process sees the mutex as already existing",
                     code ? "exit " + std::to_string(*code) : "no exit code");
    }
    first = platform::Failure{win_error::INVALID_HANDLE}; // closes the first handle
    auto again = platform::create_named_mutex(MUTEX_NAME);
    checks.check(again.ok() && !again.value().already_exists(),
                 "once every handle is closed the name is free again");
    const auto empty = platform::create_named_mutex("");
    checks.check(!empty && empty.error() == win_error::INVALID_PARAMETER,
                 "an empty mutex name is INVALID_PARAMETER");
}

void check_processes(Checks& checks, const std::string& self) {
    const auto own_pid = static_cast<platform::ProcessId>(::GetCurrentProcessId());
    // Taken before the list is read, as the reference for creation times: this program must have
    // started before it, and the child started further down at about this time or later.
    const double started_check = now_s();
    const auto processes = platform::list_processes();
    checks.check(processes.ok(), "list_processes", code_text(processes.error()));
    if (!processes) {
        return;
    }
    // The iterator points into processes, which therefore has to stay unchanged until the end of
    // the function, where the list by name is compared with this entry.
    const auto me = std::find_if(processes.value().begin(), processes.value().end(),
                                 [&](const auto& p) { return p.pid == own_pid; });
    checks.check(me != processes.value().end(), "the process list holds this program");
    if (me == processes.value().end()) {
        return;
    }
    checks.check(lower(me->image_name) == lower(file_name(self)), "its image name is the file name",
                 me->image_name);
    // The creation time is optional and is tested before it is used. It may lie up to an hour
    // back, which still rules out a wrong epoch or unit; the extra second allows for small
    // differences between the clocks.
    checks.check(me->create_time && *me->create_time <= started_check + 1.0 &&
                     *me->create_time > started_check - 3600.0,
                 "its creation time is plausible",
                 me->create_time ? std::to_string(*me->create_time) : "absent");

    auto opened = platform::open_process(own_pid);
    checks.check(opened.ok() && opened.value().pid() == own_pid, "open_process of this program",
                 code_text(opened.error()));
    if (opened) {
        const auto name = platform::process_image_name(opened.value());
        checks.check(name.ok() && lower(name.value()) == lower(file_name(self)),
                     "process_image_name", name.ok() ? name.value() : code_text(name.error()));
        const auto created = platform::process_create_time(opened.value());
        checks.check(created.ok() && me->create_time &&
                         std::fabs(created.value() - *me->create_time) < 0.001,
                     "process_create_time agrees with the list");
        // A wait that runs out of time is a success holding false, not an error. This program is
        // plainly still running, so 0.05 s are enough to see that.
        const auto running = platform::wait_for_process(opened.value(), 0.05);
        checks.check(running.ok() && !running.value(), "a running process does not end a wait");
    }

    // Arguments reach the child exactly, blanks, quotes and backslashes included.
    std::vector<std::string> echo{"--echo-args"};
    echo.insert(echo.end(), TRICKY_ARGUMENTS.begin(), TRICKY_ARGUMENTS.end());
    if (auto child = start_child(checks, self, echo)) {
        const auto ended = platform::wait_for_process(*child, 30.0);
        const auto code = exit_code_of(child->pid());
        checks.check(ended.ok() && ended.value() && code == 0u,
                     "the child received every argument unchanged",
                     code ? "exit " + std::to_string(*code) : "no exit code");
    }

    // A child that does not end by itself is found, timed, terminated and waited for.
    if (auto child = start_child(checks, self, {"--sleep"})) {
        const auto pid = child->pid();
        const auto listed = platform::list_processes();
        // When the listing failed, entry is a default iterator that must not be compared or read.
        // in_list tests listed first, and each later use of entry tests in_list first.
        const auto entry = listed ? std::find_if(listed.value().begin(), listed.value().end(),
                                                 [&](const auto& p) { return p.pid == pid; })
                                  : std::vector<platform::ProcessEntry>::const_iterator{};
        const bool in_list = listed && entry != listed.value().end();
        checks.check(in_list && lower(entry->image_name) == lower(file_name(self)),
                     "the child is in the process list");
        const auto created = platform::process_create_time(*child);
        // The bounds leave two seconds on either side for clock differences. The list and the
        // handle describe the same process, so their times must agree to within a millisecond.
        checks.check(created.ok() && created.value() >= started_check - 2.0 &&
                         created.value() <= now_s() + 2.0 && in_list && entry->create_time &&
                         std::fabs(*entry->create_time - created.value()) < 0.001,
                     "the child's creation time is now and matches the list");
        const auto reopened = platform::open_process(pid);
        checks.check(reopened.ok() && reopened.value().pid() == pid, "open_process of the child",
                     code_text(reopened.error()));
        const auto early = platform::wait_for_process(*child, 0.2);
        checks.check(early.ok() && !early.value(), "a wait on the running child times out");
        // Uses the handle from open_process when there is one, which also shows that such a handle
        // carries the right to terminate. The code 7 is one the child never returns by itself:
        // left alone, "--sleep" ends with 1.
        const auto terminated =
            platform::terminate_process(reopened ? reopened.value() : *child, 7);
        checks.check(terminated == win_error::SUCCESS, "terminate_process", code_text(terminated));
        const auto ended = platform::wait_for_process(*child, 10.0);
        checks.check(ended.ok() && ended.value(), "the terminated child has ended");
        const auto code = exit_code_of(pid);
        checks.check(code == 7u, "it ended with the exit code given",
                     code ? std::to_string(*code) : "none");
        // Like a Windows handle, it still stands for the process it was opened on.
        const auto time_after = platform::process_create_time(*child);
        // The times are compared for exact equality, as both come from the same handle through the
        // same call. The child variable is still in scope, so its process object is still there to
        // ask.
        checks.check(time_after.ok() && created.ok() && time_after.value() == created.value(),
                     "the handle still gives the ended process's creation time");
    }

    if (const auto profile = platform::user_profile_directory()) {
        // The folder is given twice: as an argument telling the child what to expect, and as the
        // working folder it should start in. The child compares the two itself and answers with
        // its exit code.
        auto child = platform::create_process(self, {"--cwd", *profile}, *profile);
        checks.check(child.ok(), "create_process in a working folder", code_text(child.error()));
        if (child) {
            const auto ended = platform::wait_for_process(child.value(), 20.0);
            const auto code = exit_code_of(child.value().pid());
            checks.check(ended.ok() && ended.value() && code == 0u,
                         "the child starts in the working folder given",
                         code ? "exit " + std::to_string(*code) : "no exit code");
        }
    }
    // Both failures must come from create_process itself, with no child left behind. Here the
    // program exists and only the folder is missing, while in the next case the program is
    // missing, and the two have to give different errors.
    const auto no_folder = platform::create_process(self, {"--sleep"}, "C:\\no such folder");
    checks.check(!no_folder && no_folder.error() == win_error::DIRECTORY,
                 "create_process in a missing folder is DIRECTORY", code_text(no_folder.error()));
    const auto missing = platform::create_process(
        platform::windows_directory() + "\\System32\\halvex-no-such-program.exe", {"/v:x"});
    checks.check(!missing && missing.error() == win_error::FILE_NOT_FOUND,
                 "create_process of a missing program is FILE_NOT_FOUND",
                 code_text(missing.error()));

    // Only the processes of one image name, found without regard to case, each timed.
    const auto named = platform::list_processes_named(lower(file_name(self)));
    checks.check(named.ok() && !named.value().empty() &&
                     std::all_of(named.value().begin(), named.value().end(),
                                 [&](const auto& p) {
                                     return lower(p.image_name) == lower(file_name(self));
                                 }) &&
                     std::any_of(named.value().begin(), named.value().end(),
                                 [&](const auto& p) {
                                     return p.pid == own_pid && p.create_time == me->create_time;
                                 }),
                 "list_processes_named finds this program, and only its image");
    const auto none = platform::list_processes_named("halvex-no-such-image.exe");
    checks.check(none.ok() && none.value().empty(), "list_processes_named of an unknown image");
}

// Drives a window of another process through the platform calls: find it, read it, minimise and
// restore it, close it, then use the dead handle. The child must still be running for all but the
// last steps, so paths that give up after the search or the final wait terminate it.
void check_windows(Checks& checks, const std::string& self) {
    const std::string title = "Halvex check \xE2\x80\x94 H\xC3\xA1lvex";
    auto child = start_child(checks, self, {"--window", title});
    if (!child) {
        return;
    }
    const auto pid = child->pid();
    std::optional<platform::WindowHandle> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The child needs a moment to create its window, so the list is read again every 100 ms for up
    // to 20 s. Start-up time varies, and one fixed pause would be either too short or wasted.
    while (!found && std::chrono::steady_clock::now() < deadline) {
        const auto windows = platform::enum_windows();
        if (!windows) {
            checks.check(false, "enum_windows", code_text(windows.error()));
            return;
        }
        for (const auto window : windows.value()) {
            const auto owner = platform::get_window_process_id(window);
            // A window can vanish between the listing and this call, so a failed query just passes
            // over that one. Matching the process id first keeps the dialogs of other programs
            // out, since they share the same window class.
            if (owner.ok() && owner.value() == pid) {
                const auto name = platform::get_class_name(window);
                if (name.ok() && name.value() == platform::DIALOG_CLASS) {
                    found = window;
                }
            }
        }
        if (!found) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    checks.check(found.has_value(), "enum_windows finds the child's standard dialog window");
    if (!found) {
        (void)platform::terminate_process(*child, 1);
        return;
    }
    checks.check(platform::is_window_visible(*found), "is_window_visible");
    const auto text = platform::get_window_text(*found);
    checks.check(text.ok() && text.value() == title, "get_window_text as UTF-8",
                 text.ok() ? text.value() : code_text(text.error()));
    checks.check(!platform::is_window_minimized(*found), "a shown window is not minimised");
    ::ShowWindow(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(*found)), SW_MINIMIZE);
    // The child goes on handling messages until it is asked to close, and so can act on the
    // minimise here and on the restore below.
    checks.check(platform::is_window_minimized(*found), "is_window_minimized after SW_MINIMIZE");
    const auto restored = platform::restore_window(*found);
    checks.check(restored == win_error::SUCCESS, "restore_window", code_text(restored));
    checks.check(!platform::is_window_minimized(*found), "restore_window un-minimises");
    // Windows decides which process may take the foreground, so the outcome depends on the desktop
    // this runs on. It is noted and not checked.
    const auto foreground = platform::set_foreground_window(*found);
    checks.note("set_foreground_window gave " + code_text(foreground) +
                " (the foreground lock may refuse it)");
    // Posting returns as soon as the message is queued, so success here does not yet mean that the
    // child has acted on it. The wait that follows shows that.
    const auto posted = platform::post_message(*found, platform::MESSAGE_CLOSE);
    checks.check(posted == win_error::SUCCESS, "post_message WM_CLOSE", code_text(posted));
    const auto ended = platform::wait_for_process(*child, 20.0);
    const auto code = exit_code_of(pid);
    checks.check(ended.ok() && ended.value() && code == 0u, "the child received WM_CLOSE and ended",
                 code ? "exit " + std::to_string(*code) : "no exit code");
    if (!ended.ok() || !ended.value()) {
        (void)platform::terminate_process(*child, 1);
        return;
    }
    // The owner has ended, so its window is gone and the handle is stale. Each call must report
    // that through its result; the visibility query has no error to return and answers false.
    checks.check(!platform::is_window_visible(*found), "a destroyed window is not visible");
    const auto gone_class = platform::get_class_name(*found);
    checks.check(!gone_class, "get_class_name of a destroyed window fails",
                 code_text(gone_class.error()));
    const auto gone_post = platform::post_message(*found, platform::MESSAGE_CLOSE);
    checks.check(gone_post == win_error::INVALID_WINDOW_HANDLE,
                 "post_message to a destroyed window is INVALID_WINDOW_HANDLE",
                 code_text(gone_post));
}

// A listening socket and a connection to it on a loopback address; closed on destruction.
class LoopbackPair {
public:
    // Winsock must have been started before this runs. Any step that fails returns early and
    // leaves connected_ false, with the sockets opened so far kept for the destructor to close.
    explicit LoopbackPair(int family) {
        listener_ = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
        client_ = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
        if (listener_ == INVALID_SOCKET || client_ == INVALID_SOCKET) {
            return;
        }
        // The storage starts as zeros, so the port is 0 and the system picks a free one.
        // getsockname then writes the chosen port into the same structure, which is why connect
        // can use it straight away.
        sockaddr_storage address{};
        int length = 0;
        if (family == AF_INET) {
            auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
            ipv4->sin_family = AF_INET;
            ipv4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        } else {
            auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
            ipv6->sin6_family = AF_INET6;
            // With the other 15 bytes zero, setting the last one to 1 makes the address ::1.
            ipv6->sin6_addr.s6_addr[15] = 1;
            length = sizeof(sockaddr_in6);
        }
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        // The order is needed: the port is known only after bind, and connect succeeds only on a
        // listening socket. A backlog of 1 is enough, because the system completes the single
        // connection before accept takes it from the queue.
        if (::bind(listener_, generic, length) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, generic, &length) != 0 ||
            ::connect(client_, generic, length) != 0) {
            return;
        }
        server_port_ =
            ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        accepted_ = ::accept(listener_, nullptr, nullptr);
        sockaddr_storage local{};
        int local_length = sizeof local;
        // The port of the client's end was chosen by the system during connect, so it is asked for
        // here. Together with the server port it identifies this one connection in the TCP table.
        if (accepted_ == INVALID_SOCKET ||
            ::getsockname(client_, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
            return;
        }
        client_port_ =
            ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&local)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
        // Set last, so that true means both ports are known and all three sockets are open.
        connected_ = true;
    }
    // The object owns its sockets; a copy would close them a second time.
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;
    ~LoopbackPair() {
        // Sockets that were never opened still hold INVALID_SOCKET and are skipped, so a pair that
        // failed halfway cleans up correctly. This has to run before WSACleanup, which is why
        // check_network keeps each pair in a block of its own.
        for (const SOCKET s : {accepted_, client_, listener_}) {
            if (s != INVALID_SOCKET) {
                ::closesocket(s);
            }
        }
    }

    bool connected() const { return connected_; }
    std::uint16_t server_port() const { return server_port_; }
    std::uint16_t client_port() const { return client_port_; }

private:
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET client_ = INVALID_SOCKET;
    SOCKET accepted_ = INVALID_SOCKET;
    std::uint16_t server_port_ = 0;
    std::uint16_t client_port_ = 0;
    bool connected_ = false;
};

void check_tcp_family(Checks& checks, const LoopbackPair& pair, platform::AddressFamily family,
                      const std::string& loopback, const std::string& label) {
    const auto own_pid = static_cast<std::uint32_t>(::GetCurrentProcessId());
    const auto table = platform::get_tcp_table();
    checks.check(table.ok(), "get_tcp_table (" + label + ")", code_text(table.error()));
    if (!table) {
        return;
    }
    // The rows of this program's two sockets, whoever the table says owns them.
    const platform::TcpConnection* outgoing = nullptr;
    const platform::TcpConnection* listening = nullptr;
    bool any_owner = false;
    for (const auto& c : table.value()) {
        // Looks at rows of both families, before the filter below. A single owner other than 0 in
        // any row shows that the system reports owners, and the pids are then checked strictly.
        any_owner = any_owner || c.owning_pid != 0;
        if (c.family != family) {
            continue;
        }
        // All four parts of the address pair are compared. The accepted socket is also ESTABLISHED
        // between the same two ports, but with local and remote swapped, so it does not match as
        // the outgoing side.
        if (c.state == platform::TcpState::ESTABLISHED && c.local_address == loopback &&
            c.local_port == pair.client_port() && c.remote_address == loopback &&
            c.remote_port == pair.server_port()) {
            outgoing = &c;
        }
        if (c.state == platform::TcpState::LISTEN && c.local_address == loopback &&
            c.local_port == pair.server_port()) {
            listening = &c;
        }
    }
    checks.check(outgoing != nullptr,
                 "the table holds this program's ESTABLISHED " + label + " connection");
    checks.check(listening != nullptr, "the table holds this program's " + label + " listener");
    if (any_owner) {
        checks.check(outgoing != nullptr && outgoing->owning_pid == own_pid,
                     "the " + label + " connection is owned by this program's pid");
        checks.check(listening != nullptr && listening->owning_pid == own_pid,
                     "the " + label + " listener is owned by this program's pid");
    } else {
        // Wine keeps sockets in its server process, so it reports no owner (0) for any row.
        checks.note("this system reports no owner for any " + label +
                    " row; the owning pid is not checked");
    }
    // Prints the whole table only when the connection was not found, so that a wrong address
    // format, state or port can be read from the output.
    if (outgoing == nullptr) {
        for (const auto& c : table.value()) {
            std::printf("     %s %s:%u -> %s:%u pid %u\n", std::string(to_text(c.state)).c_str(),
                        c.local_address.c_str(), c.local_port, c.remote_address.c_str(),
                        c.remote_port, c.owning_pid);
        }
    }
}

void check_network(Checks& checks) {
    // Interfaces are read before any socket call, since nothing here may need WSAStartup.
    const auto adapters = platform::get_adapters_addresses();
    checks.check(adapters.ok() && !adapters.value().empty(), "get_adapters_addresses",
                 code_text(adapters.error()));
    if (adapters) {
        bool loopback = false;
        for (const auto& adapter : adapters.value()) {
            std::string line = adapter.name + (adapter.up ? " up:" : " down:");
            for (const auto& address : adapter.addresses) {
                line += " " + address;
                loopback = loopback || address == "127.0.0.1";
            }
            checks.note("interface " + line);
        }
        checks.check(loopback, "an interface carries 127.0.0.1");
    }

    // The resolver takes Winsock itself: nothing here has called WSAStartup yet.
    const auto literal = platform::lookup_host("127.0.0.1");
    checks.check(literal.ok() && literal.value() == std::vector<std::string>{"127.0.0.1"},
                 "lookup_host of an address literal gives it", code_text(literal.error()));
    const auto local = platform::lookup_host("localhost");
    checks.check(local.ok() && std::any_of(local.value().begin(), local.value().end(),
                                           [](const std::string& address) {
                                               return address == "127.0.0.1" || address == "::1";
                                           }),
                 "lookup_host(localhost) gives a loopback address", code_text(local.error()));

    WSADATA data{};
    // The steps above must work without this call, so it stays after them: an earlier start of
    // Winsock would hide a resolver that forgets its own. Here it serves LoopbackPair, which uses
    // sockets directly.
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        checks.check(false, "WSAStartup");
        return;
    }
    {
        LoopbackPair ipv4(AF_INET);
        checks.check(ipv4.connected(), "connect to a listener on 127.0.0.1");
        if (ipv4.connected()) {
            check_tcp_family(checks, ipv4, platform::AddressFamily::IPV4, "127.0.0.1", "IPv4");
        }
    }
    {
        LoopbackPair ipv6(AF_INET6);
        // A machine may have IPv6 turned off, so a missing pair is only noted. For IPv4 the same
        // case counts as a failure.
        if (ipv6.connected()) {
            check_tcp_family(checks, ipv6, platform::AddressFamily::IPV6, "::1", "IPv6");
        } else {
            checks.note("no IPv6 loopback here; the IPv6 rows are not checked");
        }
    }
    ::WSACleanup();
}

// The hidden top-level window of a watching child; null when none came within 20 s.
HWND session_window_of(std::uint32_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Passing the last window found makes the search continue behind it, so all top-level
        // windows of the class are visited. The owner is compared because another running monitor
        // may have a window of the same class.
        for (HWND each = ::FindWindowExW(nullptr, nullptr, L"Halvex.MonitorSession", nullptr);
             each != nullptr;
             each = ::FindWindowExW(nullptr, each, L"Halvex.MonitorSession", nullptr)) {
            DWORD owner = 0;
            ::GetWindowThreadProcessId(each, &owner);
            if (owner == pid) {
                return each;
            }
        }
        ::Sleep(50);
    }
    return nullptr;
}

std::string read_text(const std::wstring& file) {
    const HANDLE in = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Reads at most 15 bytes, more than the 7 of "stopped", so a file with extra text compares as
    // different. A missing or locked file leaves got at 0 and gives an empty string.
    char text[16] = {};
    DWORD got = 0;
    if (in != INVALID_HANDLE_VALUE) {
        ::ReadFile(in, text, sizeof text - 1, &got, nullptr);
        ::CloseHandle(in);
    }
    return std::string(text, got);
}

// A sign-out as Windows delivers it to a console program that has user32 loaded: to its
// top-level windows (WM_QUERYENDSESSION, then WM_ENDSESSION), ending the program as soon as the
// last answer came. The watch holds that answer back until the program has stopped cleanly.
// A WM_CLOSE (taskkill without /F) asks for the same stop.
void check_session_end(Checks& checks, const std::string& self) {
    std::wstring folder(MAX_PATH + 1, L'\0');
    // The call is given the full size and returns the length without the terminator, so the resize
    // cuts the buffer to the path. That path ends in a backslash, and the file name can be added
    // directly.
    folder.resize(::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data()));
    const std::wstring file = folder + L"halvex-session-end.txt";
    ::DeleteFileW(file.c_str());
    auto child = start_child(checks, self, {"--watch-session", platform::win32::to_utf8(file)});
    if (!child) {
        return;
    }
    HWND window = session_window_of(child->pid());
    checks.check(window != nullptr, "the watching program has a top-level window for the session");
    if (window == nullptr) {
        platform::terminate_process(*child, 1);
        return;
    }
    checks.check(!::IsWindowVisible(window), "that window is hidden");
    // Starts as 0, so a query that times out or is never answered counts as a refusal and fails
    // the check below.
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                          &answer);
    checks.check(answer == TRUE, "it lets the session end");
    // Measures how long the child holds back its answer. It pauses for one second before it writes
    // the file, so about a second is expected here; the send gives up after 10 s.
    const auto sent = std::chrono::steady_clock::now();
    ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000,
                          &answer);
    const double held =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    // The kill follows the answer at once, leaving the child no time to finish anything. The file
    // can hold the text only if it was written before the answer, so it is read after this line
    // and not before.
    platform::terminate_process(*child, 1); // what Windows does once the answer came
    checks.check(read_text(file) == "stopped",
                 "the program stopped cleanly before its end was let go on",
                 "held " + std::to_string(held) + " s");
    checks.check(held < 4.9, "within the few seconds Windows gives", std::to_string(held) + " s");
    ::DeleteFileW(file.c_str());

    auto closed = start_child(checks, self, {"--watch-session", platform::win32::to_utf8(file)});
    if (!closed) {
        return;
    }
    window = session_window_of(closed->pid());
    // The message is posted and this program does not wait for an answer, as it does for the
    // sign-out. Nothing kills the child this time: it has to end by itself with exit code 0.
    checks.check(window != nullptr && ::PostMessageW(window, WM_CLOSE, 0, 0),
                 "WM_CLOSE reaches the watching program");
    const auto ended = platform::wait_for_process(*closed, 20.0);
    const auto code = exit_code_of(closed->pid());
    checks.check(ended.ok() && ended.value() && code == 0 && read_text(file) == "stopped",
                 "WM_CLOSE stops it cleanly", code ? "exit " + std::to_string(*code) : "running");
    if (!ended.ok() || !ended.value()) {
        platform::terminate_process(*closed, 1);
    }
    ::DeleteFileW(file.c_str());
}

// Paths under a Vietnamese name: the helper finds them, where a path made from the narrow
// string (decoded with the ANSI code page) does not.
void check_paths(Checks& checks) {
    // Builds folder and file from wide strings and creates them with the Windows API directly, so
    // the test data does not depend on the helpers under test.
    std::wstring temp(MAX_PATH + 1, L'\0');
    temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
    const std::wstring base = temp + L"halvex-check-paths";
    const std::wstring folder = base + L"\\" + platform::win32::to_wide(VIETNAMESE_FOLDER);
    const std::wstring rdp = folder + L"\\" + platform::win32::to_wide(VIETNAMESE_RDP);
    ::CreateDirectoryW(base.c_str(), nullptr);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const HANDLE file = ::CreateFileW(rdp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    checks.check(file != INVALID_HANDLE_VALUE, "create the .rdp file under a Vietnamese name");
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    ::CloseHandle(file);
    const std::string rdp_utf8 = platform::win32::to_utf8(rdp);
    const std::string folder_utf8 = platform::win32::to_utf8(folder);

    // native() is the wide string the path holds on Windows, so it is compared unit by unit with
    // the name the file was created under.
    checks.check(platform::path_from_utf8(rdp_utf8).native() == rdp,
                 "path_from_utf8 keeps every letter");
    checks.check(platform::path_to_utf8(std::filesystem::path(rdp)) == rdp_utf8,
                 "path_to_utf8 gives the UTF-8 text back");
    checks.check(platform::is_regular_file(rdp_utf8), "the launcher's file check finds the .rdp",
                 rdp_utf8);
    // The folder exists but is not a regular file, and the other path does not exist at all. Both
    // must simply give false.
    checks.check(!platform::is_regular_file(folder_utf8) &&
                     !platform::is_regular_file(folder_utf8 + "\\missing.rdp"),
                 "a folder or a missing file is not an .rdp file");
    // With an error_code the filesystem calls report trouble through it and do not throw, which
    // would end the whole run. Only their return values are used here.
    std::error_code error;
    checks.check(std::filesystem::is_directory(platform::path_from_utf8(folder_utf8), error),
                 "the data folder under the Vietnamese name is found");
    // The fault mended: a path built from the narrow string goes through the ANSI code page.
    const bool narrow_finds =
        std::filesystem::is_regular_file(std::filesystem::path(rdp_utf8), error);
    // Which of the two happens depends on the code page the process runs with, so this is
    // information about the machine and not a check.
    checks.note(std::string("a path from the narrow string ") +
                (narrow_finds ? "finds the file (UTF-8 code page)" : "misses the file (ANSI)"));

    ::SetEnvironmentVariableW(L"HALVEX_CHECK_FOLDER", folder.c_str());
    // The variable was set through the wide API, so a correct result means that the helper reads
    // it as wide text too and converts it itself.
    const auto variable = platform::environment_variable("HALVEX_CHECK_FOLDER");
    checks.check(variable && *variable == folder_utf8, "environment_variable is UTF-8",
                 variable.value_or("absent"));
    checks.check(!platform::environment_variable("HALVEX_CHECK_UNSET"),
                 "an unset variable is absent");
    ::SetEnvironmentVariableW(L"HALVEX_CHECK_FOLDER", nullptr);

    // The log file: open and shared, it can still be renamed (rotated) by someone else; held by
    // another program without delete sharing, it cannot, and says so.
    const std::filesystem::path log = std::filesystem::path(folder) / L"halvex.log";
    const std::filesystem::path backup = std::filesystem::path(folder) / L"halvex.log.1";
    {
        // The handle stays open while the file is moved, and that is the point: Windows allows it
        // only if the file was opened with delete sharing. The line is flushed first, so the log
        // already has content when it is renamed.
        auto handle = platform::open_shared_for_append(log);
        checks.check(handle != nullptr, "open_shared_for_append under the Vietnamese name");
        if (handle) {
            std::fputs("line\r\n", handle.get());
            std::fflush(handle.get());
            const auto moved = platform::move_file(log, backup);
            checks.check(moved == win_error::SUCCESS, "an open shared log can be rotated",
                         code_text(moved));
        }
    }
    {
        // The move above took the log away, so opening it again creates a new one. The handle is
        // closed at once, so that the one opened next is the only one and alone decides whether
        // the move can work.
        platform::FileHandle again = platform::open_shared_for_append(log);
        again.reset();
        const HANDLE holder =
            ::CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const auto blocked = platform::move_file(log, backup);
        checks.check(blocked == win_error::SHARING_VIOLATION,
                     "a log held without delete sharing cannot move", code_text(blocked));
        // The log cannot be deleted while this handle lacks delete sharing, so it is closed before
        // the two deletes that follow. The second of them finds nothing, and must say so.
        if (holder != INVALID_HANDLE_VALUE) {
            ::CloseHandle(holder);
        }
        checks.check(platform::delete_file(log) == win_error::SUCCESS &&
                         platform::delete_file(log) == win_error::FILE_NOT_FOUND,
                     "delete_file, then FILE_NOT_FOUND");
    }
    // RemoveDirectoryW removes only empty folders, so the files go first and then the folders from
    // the inside out.
    platform::delete_file(backup);
    platform::delete_file(std::filesystem::path(rdp));
    ::RemoveDirectoryW(folder.c_str());
    ::RemoveDirectoryW(base.c_str());
}

// Standard output redirected to a file gets the UTF-8 bytes as they are, also when a letter's
// bytes arrive in two writes. (A console gets UTF-16 through WriteConsoleW; Wine here has none.)
void check_standard_output(Checks& checks) {
    std::wstring temp(MAX_PATH + 1, L'\0');
    temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
    const std::wstring name = temp + L"halvex-check-stdout.txt";
    const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        checks.check(false, "create the file standing for standard output");
        return;
    }
    // Kept so that the real standard output can be put back after the test. The result is reported
    // only after that.
    const HANDLE previous = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, file);
    const std::string text = "Nguy\xE1\xBB\x85n \xC4\x90\xC3\xA0 N\xE1\xBA\xB5ng\n";
    {
        // The inner block destroys the buffer while the file is still open and still set as
        // standard output, so whatever the buffer does at its end goes to the same place.
        const auto buffer = platform::standard_stream_buffer(platform::StandardStream::OUTPUT);
        if (buffer) {
            buffer->sputn(text.data(), 5); // "Nguy" and the first byte of "ễ"
            // Syncing here puts a break in the middle of a three-byte letter. A buffer that
            // converts or replaces incomplete text at this point would damage the letter.
            buffer->pubsync();
            buffer->sputn(text.data() + 5, static_cast<std::streamsize>(text.size() - 5));
            buffer->pubsync();
        }
    }
    ::SetStdHandle(STD_OUTPUT_HANDLE, previous);
    // The text is 21 bytes long, so 64 leave room for surplus bytes to be seen. The file position
    // stands at the end after the writes and is moved back before reading, and the resize then
    // keeps just what was read.
    std::string written(64, '\0');
    DWORD read = 0;
    ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ::ReadFile(file, written.data(), static_cast<DWORD>(written.size()), &read, nullptr);
    written.resize(read);
    ::CloseHandle(file);
    ::DeleteFileW(name.c_str());
    checks.check(written == text, "redirected standard output keeps the UTF-8 bytes", written);
}

void check_program_arguments(Checks& checks, const std::string& self) {
    // Builds the same list that child_utf8_args expects, mode included. The two have to be changed
    // together.
    std::vector<std::string> arguments{"--utf8-args"};
    arguments.insert(arguments.end(), UTF8_ARGUMENTS.begin(), UTF8_ARGUMENTS.end());
    if (auto child = start_child(checks, self, arguments)) {
        const auto ended = platform::wait_for_process(*child, 30.0);
        const auto code = exit_code_of(child->pid());
        checks.check(ended.ok() && ended.value() && code == 0u,
                     "program_arguments decodes the wide command line as UTF-8",
                     code ? "exit " + std::to_string(*code) : "no exit code");
    }
}

void check_event_log(Checks& checks) {
    // Run where the system has the log; elsewhere (Wine) it is only built. A failed query
    // reports its own error, never one an earlier call left behind.
    ::SetLastError(ERROR_NO_MORE_FILES);
    // The error code set above is one a failed query would not give by itself. If it comes back in
    // query.error(), the backend has passed on a stale value in place of its own.
    auto query = platform::evt_query(RDP_CHANNEL, "*", platform::EvtDirection::REVERSE);
    if (!query) {
        checks.check(query.error() != ERROR_NO_MORE_FILES,
                     "a failed evt_query reports its own error", code_text(query.error()));
        checks.note("evt_query is not available here: " + code_text(query.error()));
        return;
    }
    auto next = platform::evt_next(query.value(), 1);
    // Having no record to return says nothing about the backend, so it is noted and ends the
    // function. At most one record is asked for, enough to try the rendering.
    if (!next) {
        checks.note("evt_next failed: " + code_text(next.error()));
        return;
    }
    checks.note("evt_next returned " + std::to_string(next.value().size()) + " record(s)");
    for (const auto& record : next.value()) {
        const auto xml = platform::evt_render_xml(record);
        checks.check(xml.ok() && xml.value().find("<Event") != std::string::npos,
                     "evt_render_xml renders XML", code_text(xml.error()));
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // Called without arguments, the program runs all checks. A mode that no branch below accepts,
    // such as "--window" without a title, does so too, so a new child mode needs its branch before
    // the Checks object; otherwise the child would run the whole series and start children of its
    // own.
    const std::string mode = argc > 1 ? halvex::platform::win32::to_utf8(argv[1]) : "";
    if (mode == "--echo-args") {
        return child_echo_args(argc, argv);
    }
    if (mode == "--sleep") {
        ::Sleep(60000);
        return 1;
    }
    if (mode == "--window" && argc > 2) {
        return child_window(argv[2]);
    }
    if (mode == "--watch-session" && argc > 2) {
        return child_watch_session(argv[2]);
    }
    if (mode == "--probe-mutex") {
        return child_probe_mutex();
    }
    if (mode == "--utf8-args") {
        return child_utf8_args();
    }
    if (mode == "--cwd" && argc > 2) {
        // Exits 0 when it was started in the folder named.
        wchar_t folder[MAX_PATH + 1] = {};
        const DWORD length = ::GetCurrentDirectoryW(MAX_PATH + 1, folder);
        // The comparison ignores case, as Windows does for folder names, so a different spelling
        // of the same folder still matches. A length of 0 means the call failed and gives 1.
        return length > 0 && ::lstrcmpiW(folder, argv[2]) == 0 ? 0 : 1;
    }

    // The checks run one after another on one Checks object. Those that need a child are given
    // self, and check_network must remain the first to start Winsock in this process, because its
    // first half tests the calls made without it.
    Checks checks;
    const std::string self = own_path();
    check_pure_helpers(checks);
    check_system_info(checks);
    check_session(checks);
    check_registry(checks);
    check_credentials(checks);
    check_mutex(checks, self);
    check_processes(checks, self);
    check_paths(checks);
    check_program_arguments(checks, self);
    check_standard_output(checks);
    check_windows(checks, self);
    check_network(checks);
    check_session_end(checks, self);
    check_event_log(checks);
    return checks.finish();
}
