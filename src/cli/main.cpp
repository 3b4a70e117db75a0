// halvex: the headless command line.
#include "cli/app.hpp"
#include "cli/interrupt.hpp"
#include "logging/setup.hpp"
#include "platform/console.hpp"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

// Points a standard stream at the platform's UTF-8 writer for as long as it lives.
class StreamRedirect {
public:
    StreamRedirect(std::ostream& stream, halvex::platform::StandardStream which)
        : stream_(stream), buffer_(halvex::platform::standard_stream_buffer(which)) {
        if (buffer_) {
            previous_ = stream_.rdbuf(buffer_.get());
        }
    }
    ~StreamRedirect() {
        if (buffer_) {
            stream_.flush();
            stream_.rdbuf(previous_);
        }
    }
    StreamRedirect(const StreamRedirect&) = delete;
    StreamRedirect& operator=(const StreamRedirect&) = delete;

private:
    std::ostream& stream_;
    std::unique_ptr<std::streambuf> buffer_;
    std::streambuf* previous_ = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    halvex::cli::accept_ctrl_c();
    const StreamRedirect out(std::cout, halvex::platform::StandardStream::OUTPUT);
    const StreamRedirect err(std::cerr, halvex::platform::StandardStream::ERROR_OUTPUT);
    // Qt Network's name resolution and sockets expect an application object.
    QCoreApplication application(argc, argv);
    halvex::cli::CliContext ctx{std::cout, std::cerr, nullptr};
    ctx.leave_abandoned = [](int code) {
        std::cout.flush();
        std::cerr.flush();
        halvex::shutdown_logging(); // closes, and so flushes, the log file
        std::fflush(nullptr);
        std::_Exit(code);
    };
    return halvex::cli::run_cli(halvex::platform::program_arguments(argc, argv), ctx);
}
