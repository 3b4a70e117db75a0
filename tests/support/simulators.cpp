/*
 * Starts the server simulator as a child process and talks to it in lines over two pipes. The
 * constructor waits for the line announcing the port, after which command writes one line and
 * reads one back. Bytes read beyond a line stay in buffer_ for the next read.
 */
#include "simulators.hpp"

#include "child_process.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace halvex::test {

std::filesystem::path bin_dir() {
    const char* dir = std::getenv("HALVEX_BIN_DIR");
    if (dir == nullptr || *dir == '\0') {
        throw std::runtime_error("HALVEX_BIN_DIR is not set");
    }
    return dir;
}

ServerSim::ServerSim(const std::vector<std::string>& extra_arguments) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the child from inheriting the test's pipe ends. If it held the write end
    // of its own input, closing to_server_ would not bring end of input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Port 0 lets the system choose a free port.
    std::vector<std::string> args{(bin_dir() / "rdp-server-sim").string(), "--port", "0"};
    args.insert(args.end(), extra_arguments.begin(), extra_arguments.end());
    pid_ = spawn(std::move(args), in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    to_server_ = in[1];
    from_server_ = out[0];
    const auto first = read_line(10.0);
    if (!first || first->rfind("listening ", 0) != 0) {
        throw std::runtime_error("server simulator did not start");
    }
    // The port is the text after the last space, so "listening on 40123" gives 40123.
    port_ = std::stoi(first->substr(first->rfind(' ') + 1));
}

ServerSim::~ServerSim() {
    ::close(to_server_); // end of input ends the server
    // Allows about two seconds, 200 waits of 10 ms, before killing the process.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            ::close(from_server_);
            return;
        }
        ::usleep(10'000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(from_server_);
}

std::string ServerSim::command(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(to_server_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return {};
    }
    return read_line(10.0).value_or("");
}

std::optional<std::string> ServerSim::read_line(double timeout_s) {
    // The deadline is fixed once, so output arriving in pieces does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
    while (true) {
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            // With "ok\nne" buffered, "ok" is returned and "ne" is kept.
            buffer_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{from_server_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) {
            return std::nullopt;
        }
        char chunk[256];
        const auto got = ::read(from_server_, chunk, sizeof chunk);
        if (got <= 0) {
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

} // namespace halvex::test
