// mstsc.exe: a stand-in for the Remote Desktop client (see --help).
#include "client_options.hpp"
#include "rdp_client.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Turns the command line and the environment into a single client run, whose result becomes the
// exit code. A request for help is answered before anything else is parsed. SIGTERM and SIGINT do
// no more than set this flag, which is handed to the client so that it can end in its own order.
std::atomic<bool> stop_requested = false;

extern "C" void on_signal(int) {
    // A handler may interrupt any code, so it does nothing beyond this atomic store; printing or
    // allocating here could deadlock.
    stop_requested = true;
}

constexpr const char* HELP = R"(Usage: mstsc.exe /v:host[:port] | file.rdp

A stand-in for the Remote Desktop client. It opens a window, writes the client's events to the
stand-in event channel (1024 connecting, 1028, 1025 transport up, 1027 logged on, 1026 with a
reason code, 226 when the TCP connection cannot be opened), logs on to the server simulator and
holds the connection. When the connection is lost it writes 1026 and tries again by itself; when
it gives up, or the logon is refused (1026 with 2055), it shows a standard dialog box (#32770).
It ends on WM_CLOSE to any of its windows, writing 1026 with reason 1 when a session was open.

Environment:
  HALVEX_SIM_RECONNECT_ATTEMPTS    attempts after a lost connection (default 3)
  HALVEX_SIM_RECONNECT_INTERVAL_S  seconds before each attempt (default 5)
  HALVEX_SIM_CONNECT_TIMEOUT_S     limit of one connection and logon (default 5)
  HALVEX_SIM_POLL_S                how often window messages are read (default 0.1)
  HALVEX_SIM_LOSS_REASON           reason code written for a lost connection (default 2308)
  HALVEX_SIM_IGNORE_CLOSE          1: ignore WM_CLOSE like a hung client (default 0)
  SystemRoot                       the stand-in root (default $HOME/.halvex/Windows)
)";

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Help wins wherever it stands: "/v:srv01 /?" prints the text and connects to nothing.
    for (const auto& a : arguments) {
        if (a == "--help" || a == "/?") {
            std::fputs(HELP, stdout);
            return 0;
        }
    }
#ifdef _WIN32
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
#else
    struct sigaction action {};
    // The zeroed structure leaves SA_RESTART unset, so a blocking call such as recv returns with
    // EINTR on a signal instead of resuming.
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
#endif
    try {
        halvex::sim::RdpClient client(halvex::sim::make_client_system(),
                                      halvex::sim::parse_command_line(arguments),
                                      halvex::sim::timings_from_environment(), stop_requested);
        return client.run();
    } catch (const std::invalid_argument& e) {
        // Both the command line and the timings report bad input this way; a malformed
        // HALVEX_SIM_POLL_S, for example, prints its message and exits with 2 before the client
        // runs.
        std::fprintf(stderr, "mstsc.exe: %s\n", e.what());
        return 2;
    }
}
