// The ordinary engine tick of a healthy session with the stand-in's real adapters: the process
// listing on a machine of 100 or 400 more processes, the newest-record query of the client's
// channel, the interface read. The expensive checks (probe, TCP table) are kept from coming due,
// since they have their own, much longer interval. Each part is measured alone as well.
#include "adapters/launcher.hpp"
#include "adapters/network_probe.hpp"
#include "adapters/process_monitor.hpp"
#include "adapters/windows_events.hpp"
#include "config.hpp"
#include "core/engine.hpp"
#include "core/rdp_events.hpp"
#include "platform/standin/hooks.hpp"
#include "platform/standin/procfs.hpp"
#include "platform/standin/sock_diag.hpp"
#include "platform/tcp_table.hpp"

#include <arpa/inet.h>
#include <array>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace halvex {
namespace {

namespace fs = std::filesystem;
namespace standin = platform::standin;

// A scratch stand-in root, a loopback listener standing for the server, `count` sleeping child
// processes and one child named like the client holding a connection to the listener; all
// ended and removed on destruction (children also die with the benchmark).
class Machine {
public:
    explicit Machine(int count)
        : root_(fs::temp_directory_path() / ("hx-tick-" + std::to_string(::getpid()))) {
        fs::create_directories(root_);
        ::setenv("SystemRoot", root_.c_str(), 1);
        listen_();
        for (int i = 0; i < count; ++i) {
            children_.push_back(spawn_(nullptr));
        }
        client_ = spawn_("mstsc.exe");
        children_.push_back(client_);
        ::usleep(100'000); // the client has renamed itself and connected
        const std::string server = "127.0.0.1:" + std::to_string(port_);
        const double t = 1'700'000'000.0;
        const auto pid = static_cast<std::uint32_t>(client_);
        const std::string channel(CHANNEL);
        standin::write_event({channel, EVT_CONNECTING, t, pid, std::nullopt, {{"Value", server}}});
        standin::write_event({channel, EVT_TRANSPORT_CONNECTED, t + 1, pid, std::nullopt, {}});
        standin::write_event(
            {channel, EVT_SESSION_CONNECTED, t + 2, pid, std::nullopt, {{"SessionId", "2"}}});
    }
    ~Machine() {
        for (const pid_t child : children_) {
            ::kill(child, SIGKILL);
        }
        for (const pid_t child : children_) {
            ::waitpid(child, nullptr, 0);
        }
        ::close(listener_);
        ::unsetenv("SystemRoot");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    int port() const { return port_; }

private:
    void listen_() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
    }

    // A child that sleeps until killed; named `name` and connected to the listener when given.
    pid_t spawn_(const char* name) const {
        const pid_t pid = ::fork();
        if (pid != 0) {
            return pid;
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (name != nullptr) {
            ::prctl(PR_SET_NAME, name);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            [[maybe_unused]] const int connected =
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        while (true) {
            ::pause();
        }
    }

    fs::path root_;
    int listener_ = -1;
    int port_ = 0;
    pid_t client_ = -1;
    std::vector<pid_t> children_;
};

void BM_EngineTickStandin(benchmark::State& state) {
    spdlog::set_level(spdlog::level::off);
    const Machine machine(static_cast<int>(state.range(0)));
    AppConfig config;
    config.profile.host = "127.0.0.1";
    config.profile.port = machine.port();
    auto settings = config.engine_settings();
    settings.health_check_interval_s = 1e9; // probe and TCP check: the first tick only

    double now = 1'700'000'100.0;
    EngineClock clock{[&now] { return now; }, [&now] { return now; }};
    MonitorEngine engine(settings, std::make_shared<WindowsRdpEventSource>(),
                         std::make_shared<ProcessMonitor>(), std::make_shared<NetworkProbe>(),
                         std::make_shared<RdpLauncher>(true), nullptr, {}, clock);
    engine.bootstrap();
    engine.submit("start");
    engine.tick();
    for (auto _ : state) {
        now += 2.0;
        benchmark::DoNotOptimize(engine.tick());
    }
    if (engine.machine().phase() != Phase::MONITORING || engine.tracker().clients().size() != 1) {
        state.SkipWithError("the session did not stay healthy");
    }
}
BENCHMARK(BM_EngineTickStandin)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_ListClientsStandin(benchmark::State& state) {
    const Machine machine(static_cast<int>(state.range(0)));
    ProcessMonitor processes;
    for (auto _ : state) {
        const auto clients = processes.list_clients();
        if (clients.size() != 1) {
            state.SkipWithError("the client was not listed");
            break;
        }
    }
}
BENCHMARK(BM_ListClientsStandin)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_ReadNewNothingNew(benchmark::State& state) {
    spdlog::set_level(spdlog::level::off);
    const Machine machine(0);
    WindowsRdpEventSource events;
    events.read_all();
    for (auto _ : state) {
        benchmark::DoNotOptimize(events.read_new());
    }
}
BENCHMARK(BM_ReadNewNothingNew)->Unit(benchmark::kMicrosecond);

void BM_LocalNetworkUp(benchmark::State& state) {
    NetworkProbe network;
    for (auto _ : state) {
        benchmark::DoNotOptimize(network.local_network_up());
    }
}
BENCHMARK(BM_LocalNetworkUp)->Unit(benchmark::kMicrosecond);

// The TCP check's table as the engine reads it, on this machine's processes plus `count` more.
void BM_TcpTableStandin(benchmark::State& state) {
    const Machine machine(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto table = platform::get_tcp_table();
        if (!table.ok() || table.value().empty()) {
            state.SkipWithError("no TCP table");
            break;
        }
    }
}
BENCHMARK(BM_TcpTableStandin)->Arg(0)->Arg(400)->Unit(benchmark::kMicrosecond);

// The table from the /proc files, as read when the kernel offers no socket query: with nothing
// learnt yet (a fresh owner cache each time), and with the full walk of every fd folder.
void BM_TcpTableStandinCold(benchmark::State& state) {
    const Machine machine(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        standin::procfs::SocketOwnerCache owners(standin::procfs::PROC_ROOT);
        benchmark::DoNotOptimize(
            standin::procfs::read_tcp_table(standin::procfs::PROC_ROOT, owners));
    }
}
BENCHMARK(BM_TcpTableStandinCold)->Arg(0)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_TcpTableStandinFullWalk(benchmark::State& state) {
    const Machine machine(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(standin::procfs::read_tcp_table(standin::procfs::PROC_ROOT));
    }
}
BENCHMARK(BM_TcpTableStandinFullWalk)->Arg(0)->Arg(400)->Unit(benchmark::kMicrosecond);

// What no cache saves with the files: the kernel's text of /proc/net/tcp and tcp6, read and
// dropped; and the socket query that takes their place, rows without owners.
void BM_ProcNetTcpRead(benchmark::State& state) {
    std::array<char, 1 << 16> buffer{};
    for (auto _ : state) {
        for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) {
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_ProcNetTcpRead)->Unit(benchmark::kMicrosecond);

void BM_SocketQuery(benchmark::State& state) {
    for (auto _ : state) {
        const auto rows = standin::sock_diag::read_tcp_rows();
        if (!rows) {
            state.SkipWithError("the kernel offers no socket query");
            break;
        }
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_SocketQuery)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace halvex

BENCHMARK_MAIN();
