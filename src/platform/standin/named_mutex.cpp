#include "platform/named_mutex.hpp"

#include "platform/session.hpp"
#include "platform/standin/root.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace halvex::platform {

// A lock file under <root>/mutexes/session-<id>, held with flock while the handle is open.
struct NamedMutex::Impl {
    int fd = -1;
    ~Impl() {
        if (fd >= 0) {
            ::close(fd); // releases the lock
        }
    }
};

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl, bool already_exists)
    : impl_(std::move(impl)), already_exists_(already_exists) {}
// Defaulted here rather than in the class, because unique_ptr needs the complete Impl to destroy
// it.
NamedMutex::NamedMutex(NamedMutex&&) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&&) noexcept = default;
NamedMutex::~NamedMutex() = default;

namespace {

// Any name becomes one safe file name: letters, digits, '-' and '_' stay, the rest is %XX.
std::string file_name_for(const std::string& name) {
    std::string result;
    for (const unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_') {
            result.push_back(static_cast<char>(c));
        } else {
            // Room for "%", two hex digits and the terminator. "%" is itself escaped, so an escape
            // cannot be confused with a literal one: "Local\app" becomes "Local%5Capp.lock".
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            result += buffer;
        }
    }
    return result + ".lock";
}

} // namespace

Result<NamedMutex> create_named_mutex(const std::string& name) {
    if (name.empty()) {
        return Failure{win_error::INVALID_PARAMETER};
    }
    // Per logon session, as a mutex without a namespace prefix is on Windows.
    const auto session = current_session_id();
    const auto folder = standin::root() / "mutexes" / ("session-" + session.value());
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    auto impl = std::make_unique<NamedMutex::Impl>();
    impl->fd = ::open((folder / file_name_for(name)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (impl->fd < 0) {
        return Failure{errno == EACCES ? win_error::ACCESS_DENIED : win_error::FILE_NOT_FOUND};
    }
    if (::flock(impl->fd, LOCK_EX | LOCK_NB) == 0) {
        return NamedMutex(std::move(impl), false);
    }
    if (errno == EWOULDBLOCK) {
        return NamedMutex(std::move(impl), true);
    }
    return Failure{win_error::ACCESS_DENIED};
}

} // namespace halvex::platform
